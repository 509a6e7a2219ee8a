// Runs in the page: marks when the element `id` is written. `written` turns true at the first
// change of its content after the call, its old text written again included; `observer` stops
// the watch. Self-contained, so that a test can hand it to the page as it stands.
export function watchWrites(id) {
  const e = document.getElementById(id);
  if (!e) throw new Error('no element #' + id);
  const mark = { written: false };
  mark.observer = new MutationObserver(() => { mark.written = true; });
  mark.observer.observe(e, { childList: true, characterData: true, subtree: true });
  return mark;
}

// Runs in the page: records the line each write of the log element `id` adds, from the call on.
// The log is written whole, newest line first, so each write's first line is the one it added.
// `lines` holds them in order; `observer` stops the watch. Self-contained.
export function watchLines(id) {
  const e = document.getElementById(id);
  if (!e) throw new Error('no element #' + id);
  const mark = { lines: [] };
  mark.observer = new MutationObserver((records) => {
    for (const r of records) for (const n of r.addedNodes) mark.lines.push(String(n.textContent).split('\n')[0]);
  });
  mark.observer.observe(e, { childList: true });
  return mark;
}

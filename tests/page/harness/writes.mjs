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

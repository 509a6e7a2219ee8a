// Runs in the page (hand it to page.evaluateHandle): records, from the call on, the timers armed
// with one of `delays` ms and the page's requests, so that a test can tell when the page has
// nothing left under way and whether a loop still has a pass to come. `watch` is the list of
// delays, or {delays, shownIds}.
//   events   in order, "timer MS" for every such delay armed, "fetch URL" for every request and
//            "click ID" for every click, written before the clicked element's own handlers run
//   armed    each such timer as {ms, shown}: `shown` the texts of the elements `shownIds` names
//            as it was armed (what a loop's status said of the pass that armed it)
//   pending  such timers armed and neither run nor cleared yet
//   open     requests begun and not yet read; it drops in a task of its own after the reply's
//            body is read (or the request fails), so every step that reply runs has run by then
// Self-contained, so that a test can hand it to the page as it stands.
export function watchActivity(watch) {
  const { delays, shownIds = [] } = Array.isArray(watch) ? { delays: watch } : watch;
  const log = { events: [], armed: [], pending: 0, open: 0 };
  const arm = window.setTimeout;
  const disarm = window.clearTimeout;
  const send = window.fetch;
  const tracked = new Set();
  const done = () => { arm(() => { log.open -= 1; }, 0); };
  const settle = (id) => { if (tracked.delete(id)) log.pending -= 1; };
  document.addEventListener('click', (e) => { log.events.push('click ' + (e.target && e.target.id)); }, true);
  window.setTimeout = function (fn, ms, ...rest) {
    if (!delays.includes(ms)) return arm(fn, ms, ...rest);
    log.events.push('timer ' + ms);
    log.armed.push({ ms, shown: shownIds.map((id) => { const e = document.getElementById(id); return e ? e.textContent : null; }) });
    log.pending += 1;
    const id = arm(() => { settle(id); fn(...rest); }, ms);
    tracked.add(id);
    return id;
  };
  window.clearTimeout = function (id) {
    settle(id);
    return disarm(id);
  };
  window.fetch = function (input, init) {
    log.open += 1;
    log.events.push('fetch ' + String(input && input.url ? input.url : input));
    return send(input, init).then((r) => {
      for (const read of ['json', 'text', 'arrayBuffer', 'blob']) {
        const own = r[read].bind(r);
        r[read] = () => { const p = own(); p.then(done, done); return p; };
      }
      return r;
    }, (e) => { done(); throw e; });
  };
  return log;
}

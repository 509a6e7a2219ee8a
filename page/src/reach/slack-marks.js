// Where a Slack run stands in each direct-message channel, by Slack's own clock: `since`, the
// mark of each channel the run has marked (the `ts` after which a message is new), and
// `floor`, for a channel not marked yet, the last message a replaced pass of the same app
// handled there, below which the run's first mark never falls. A running channel keeps its
// marks in local storage by app (`app`, the app's user id), so that the run that resumes it
// after a reload reads on from them; a Stop drops them.

const KEPT = 'kvd.slack.marks.';

// A time stamp in Slack's form for a time on this machine's clock (ms since the epoch).
export function slackTs(ms) {
  const t = Math.floor(Number(ms));
  return Math.floor(t / 1000) + '.' + String((t % 1000) * 1000).padStart(6, '0');
}

// The marks the app's last run kept: none when there are none or they cannot be read.
export function marksKept(app) {
  try {
    const kept = JSON.parse(window.localStorage.getItem(KEPT + app));
    if (!kept || typeof kept !== 'object' || Array.isArray(kept)) return new Map();
    return new Map(Object.entries(kept).filter(([, ts]) => typeof ts === 'string' && /^\d+(\.\d+)?$/.test(ts)));
  } catch (_) {
    return new Map();
  }
}

export function marksKeep(run) {
  if (!run.app) return;
  try { window.localStorage.setItem(KEPT + run.app, JSON.stringify(Object.fromEntries(run.since))); } catch (_) { /* ignored */ }
}

export function marksDrop(app) {
  try { window.localStorage.removeItem(KEPT + app); } catch (_) { /* ignored */ }
}

// Compares two Slack time stamps ("seconds.micro" texts): below 0 when a is earlier.
export function tsCompare(a, b) {
  const [as, af = ''] = String(a).split('.');
  const [bs, bf = ''] = String(b).split('.');
  if (Number(as) !== Number(bs)) return Number(as) - Number(bs);
  const n = Math.max(af.length, bf.length);
  const x = af.padEnd(n, '0');
  const y = bf.padEnd(n, '0');
  return x === y ? 0 : x < y ? -1 : 1;
}

// The later of two time stamps; a missing one (undefined or null) gives the other.
export function tsLater(a, b) {
  if (a === undefined || a === null) return b;
  if (b === undefined || b === null) return a;
  return tsCompare(a, b) < 0 ? b : a;
}

// A channel's first mark in a run.
export function markFirst(run, ch, ts) {
  run.since.set(ch, tsLater(ts, run.floor.get(ch)));
}

// A message handled (answered or skipped): the run's mark moves past it, and so does the mark
// of `later`, a later start of the same app now in charge, so that it never answers it again.
export function markPast(run, later, ch, ts) {
  run.since.set(ch, ts);
  if (!later || later === run) return;
  if (later.since.has(ch)) later.since.set(ch, tsLater(later.since.get(ch), ts));
  else later.floor.set(ch, tsLater(later.floor.get(ch), ts));
}

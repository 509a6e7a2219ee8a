// Where a Slack run stands in each direct-message channel, by Slack's own clock: `since`, the
// mark of each channel the run has marked (the `ts` after which a message is new), and
// `floor`, for a channel not marked yet, the last message a replaced pass of the same app
// handled there, below which the run's first mark never falls. What the app's channel has
// committed to is kept (kept.js) by app (the app's user id): while it runs, its Start (`begun`)
// and marks, so that the run that resumes it after a reload reads on from them (a Stop drops
// them); and, over a Stop too, the replies it owes (`owed`: {ch, ts, text}, oldest first).
import { keptChange, keptRead, keptRefused, keptWrite } from './kept.js';

// A time stamp in Slack's form for a time on this machine's clock (ms since the epoch).
export function slackTs(ms) {
  const t = Math.floor(Number(ms));
  return Math.floor(t / 1000) + '.' + String((t % 1000) * 1000).padStart(6, '0');
}

export const TS_FORM = /^\d+(\.\d+)?$/;

// A Slack time stamp as ms since the epoch.
export function tsMs(ts) {
  return Number(ts) * 1000;
}

// What the app's last run kept: its Start and marks (none after a Stop), the replies owed, and
// how far Slack's clock is ahead of this machine's (`skew`, ms; null when never learnt). The
// marks an earlier version kept count only for a resume (`resumed`: the channel was left
// running); any other Start drops them.
export function slackKept(app, lasting, resumed) {
  if (lasting && !resumed) olderDrop(app);
  const k = keptRead('slack', app, lasting) || (lasting && resumed && olderMarks(app)) || {};
  const since = k.since && typeof k.since === 'object' && !Array.isArray(k.since)
    ? new Map(Object.entries(k.since).filter(([, ts]) => typeof ts === 'string' && TS_FORM.test(ts))) : null;
  const begun = typeof k.begun === 'string' && TS_FORM.test(k.begun) ? k.begun : null;
  const skew = Number.isFinite(k.skew) ? k.skew : null;
  return { begun: since && begun ? begun : null, since: since && begun ? since : new Map(), skew };
}

// The marks an earlier version of the page kept for a running app ({channel: ts}), read when the
// app has no kept record: they become its record (resumed from now on this machine's clock), and
// the older key goes once the record is kept.
const OLDER_MARKS = 'kvd.slack.marks.';

function olderMarks(app) {
  let marks;
  try {
    marks = JSON.parse(window.localStorage.getItem(OLDER_MARKS + app));
  } catch (_) {
    return null;
  }
  if (!marks || typeof marks !== 'object' || Array.isArray(marks)) return null;
  const since = Object.fromEntries(Object.entries(marks).filter(([, ts]) => typeof ts === 'string' && TS_FORM.test(ts)));
  const record = { begun: slackTs(Date.now()), since };
  keptWrite('slack', app, record);
  if (!keptRefused('slack', app)) olderDrop(app);
  return record;
}

function olderDrop(app) {
  try { window.localStorage.removeItem(OLDER_MARKS + app); } catch (_) { /* kept for the next read */ }
}

export function skewKeep(run) {
  keptChange('slack', run.bot, (k) => ({ ...k, skew: run.skew }), run.byId);
}

// The posts this machine made as the app (`mine`) that a read may still meet: by channel and
// `ts` while above the channel's mark (the newest MINE_KEPT at most), or by text while or when
// the post's answer never came. A post of the app's user that is none of these was made by
// another copy of the app.
const MINE_KEPT = 300;

function mineOf(app, lasting) {
  const k = keptRead('slack', app, lasting);
  return k && Array.isArray(k.mine) ? k.mine.filter((p) => p && typeof p.ch === 'string') : [];
}

function mineSet(app, lasting, mine) {
  keptChange('slack', app, (k) => ({ ...k, mine: mine.slice(-MINE_KEPT) }), lasting);
}

// A post on its way, known by its text until Slack gives its `ts` (mineTaken).
export function mineSending(app, lasting, ch, text) {
  mineSet(app, lasting, [...mineOf(app, lasting), { ch, text }]);
}

// `since`: the run's marks; a post at or below its channel's mark is never read again, and goes
// unless it is the channel's newest (which tells a later run what came before its Start).
export function mineTaken(app, lasting, ch, text, ts, since) {
  const all = mineOf(app, lasting);
  const newest = new Map();
  for (const p of all) if (p.ts !== undefined) newest.set(p.ch, tsLater(newest.get(p.ch), p.ts));
  const mine = all.filter((p) => p.ts === undefined || !since.has(p.ch) || tsCompare(p.ts, since.get(p.ch)) > 0 || p.ts === newest.get(p.ch));
  const at = mine.findIndex((p) => p.ch === ch && p.ts === undefined && p.text === text);
  if (at >= 0) mine.splice(at, 1);
  mineSet(app, lasting, [...mine, { ch, ts }]);
}

// A post Slack refused: it never landed.
export function mineRefused(app, lasting, ch, text) {
  const mine = mineOf(app, lasting);
  const at = mine.findIndex((p) => p.ch === ch && p.ts === undefined && p.text === text);
  if (at >= 0) mine.splice(at, 1);
  mineSet(app, lasting, mine);
}

// Slack gives a post's text back with &, < and > escaped.
const unescaped = (t) => String(t).replace(/&lt;/g, '<').replace(/&gt;/g, '>').replace(/&amp;/g, '&');

// The newest post this machine made in the channel, by `ts`; null when none is kept.
export function mineNewest(app, lasting, ch) {
  return mineOf(app, lasting).filter((p) => p.ch === ch && typeof p.ts === 'string' && TS_FORM.test(p.ts)).map((p) => p.ts)
    .reduce((a, b) => tsLater(a, b), null);
}

export function mineHas(app, lasting, ch, m) {
  const text = unescaped(m.text || '');
  return mineOf(app, lasting).some((p) => p.ch === ch && (p.ts !== undefined ? p.ts === String(m.ts) : p.text === text));
}

// The replies the app owes, oldest first.
export function owedOf(app, lasting) {
  const k = keptRead('slack', app, lasting);
  return k && Array.isArray(k.owed) ? k.owed.filter((o) => o && typeof o.ch === 'string' && typeof o.ts === 'string' && typeof o.text === 'string') : [];
}

function owedSet(app, lasting, owed) {
  keptChange('slack', app, (k) => {
    const next = { ...k, owed };
    if (!owed.length) delete next.owed;
    return Object.keys(next).length ? next : null;
  }, lasting);
}

// A reply owed again (refused for now), in its place by time stamp.
export function owedAdd(app, lasting, o) {
  const owed = owedOf(app, lasting).filter((x) => !(x.ch === o.ch && x.ts === o.ts));
  owed.push(o);
  owed.sort((a, b) => tsCompare(a.ts, b.ts));
  owedSet(app, lasting, owed);
}

// A reply owed is being sent: from now on it counts as handled.
export function owedTake(app, lasting, o) {
  owedSet(app, lasting, owedOf(app, lasting).filter((x) => !(x.ch === o.ch && x.ts === o.ts)));
}

// The running run's Start and marks.
export function marksKeep(run) {
  keptChange('slack', run.bot, (k) => ({ ...k, begun: run.begun, since: Object.fromEntries(run.since) }), run.byId);
}

// A Stop: the Start and the marks go, the replies owed, the clock's skew and the posts made stay.
export function marksDrop(run) {
  keptChange('slack', run.bot, (k) => {
    const next = {};
    if (Array.isArray(k.owed) && k.owed.length) next.owed = k.owed;
    if (Number.isFinite(k.skew)) next.skew = k.skew;
    if (Array.isArray(k.mine) && k.mine.length) next.mine = k.mine;
    return Object.keys(next).length ? next : null;
  }, run.byId);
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

// What the bot channels share: the reach log, the timer-chain loops (also the job loop's),
// the channel tokens and name keys, the running or stopped face of a channel.
import { invoke } from '../core/bridge.js';
import { $$ } from '../core/helpers.js';
import { chanFlag } from '../shell/nav.js';
import { keptRefused } from './kept.js';
import { heldFor, pauseNext } from './reply-rule.js';

// A loop as a chain of timers, one run per start: the next pass is armed `ms` after the last
// one ended (longer after a pass that a service refused for now, reply-rule.js), while `st.on`
// and the run is the loop's current one. `loopRun` begins a run with
// a pass at once, even while a pass of an earlier run is still under way: that run is no
// longer current, its abort signal fires (a pass hands it to what it may cancel, such as a
// long poll), and what it gets back late must be dropped. A pass gets its run, which carries
// `own`: what the start gave it to work with (a token, a persona, `bot`: the bot or app it
// speaks as), so that a pass never takes another start's, and `earlier`: the passes of earlier
// runs under way at its start (`st.passes` holds those under way now), and `ms`, the loop's pause.
export function loopRun(st, pass, ms, own = {}) {
  if (st.run) st.run.abort.abort();
  if (st.timer) clearTimeout(st.timer);
  st.timer = null;
  if (!st.passes) st.passes = new Set();
  const run = { ...own, ms, abort: new AbortController(), earlier: [...st.passes] };
  st.run = run;
  const next = () => {
    st.timer = null;
    if (!live(st, run)) return;
    const under = { run };
    under.done = Promise.resolve().then(() => pass(run)).catch(() => {}).finally(() => {
      st.passes.delete(under);
      const pause = pauseNext(run, ms);
      if (live(st, run) && !st.timer) st.timer = setTimeout(next, pause);
    });
    st.passes.add(under);
  };
  next();
  return run;
}

// Once the passes of earlier runs of the same bot or app that were under way at this run's
// start have ended: a run that takes over from its own bot waits for what was in hand.
export function earlierDone(run) {
  return Promise.all(run.earlier.filter((p) => p.run.bot === run.bot).map((p) => p.done));
}

// The token a pass speaks through: its own run's, unless the run in charge now is a later
// start of the same bot or app, whose token then speaks (the owner may have replaced a token
// that no longer works).
export function tokenNow(st, run) {
  return st.run.bot === run.bot ? st.run.token : run.token;
}

// A stop lets a pass under way finish and arms nothing after it; its run stays current, so
// what that pass brings in still counts.
export function loopStop(st) {
  st.on = false;
  if (st.timer) clearTimeout(st.timer);
  st.timer = null;
}

// The run whose results count: the last one begun, running or stopped since.
export function current(st, run) {
  return st.run === run;
}

// A pass may write a running text only while its run is current and the loop is on.
export function live(st, run) {
  return st.on && st.run === run;
}

// What a running channel's status line shows: its running text (`st.face`); over it, a reply
// the service held off (with the wait) or else the first refusal that stands, one per source
// (the poll, the channel list, a channel's history). A start begins with the running text and
// no refusal.
export function faceStart(st, say, text) {
  st.face = text;
  st.refusals = new Map();
  st.refusalShown = false;
  say(text);
}

// A new running text: written now unless a refusal stands over it.
export function faceSay(st, run, say, text) {
  if (!live(st, run)) return;
  st.face = text;
  if (!st.refusals.size) say(text);
}

// A source refused: `refusal` is {text, shown}, `shown` its status line; `log` gets the text when
// it is new for the source or has changed, so that a refusal repeated on every pass is logged once.
export function faceRefused(st, source, refusal, log) {
  const was = st.refusals.get(source);
  st.refusals.set(source, refusal);
  if (!was || was.text !== refusal.text) log(refusal.text);
}

export function faceAccepted(st, source) {
  st.refusals.delete(source);
}

// What the channel `label` has committed to, kept under `kind` for the run's bot or app, while
// the page's storage refuses it: held for the page's life only, and so said (once in the log).
export function faceKept(st, run, kind, label, log) {
  if (!run.byId || !keptRefused(kind, run.bot)) { faceAccepted(st, 'storage'); return; }
  const text = 'the page\'s storage refuses to keep ' + label + '\'s state';
  faceRefused(st, 'storage', {
    text, shown: '⚠️ The page\'s storage refuses to keep ' + label + '\'s state: each message is still answered once while this page stays open, ' +
      'but the page cannot keep the channel\'s state across a restart.',
  }, log);
}

// After a pass: a reply held off, as `heldText` gives it ({outcome, seconds}), else the first
// refusal standing; with neither, the running text again.
export function faceShow(st, run, say, heldText) {
  if (!live(st, run)) return;
  const held = heldFor(run, run.ms);
  const first = st.refusals.values().next();
  const over = held ? heldText(held) : first.done ? null : first.value.shown;
  if (over !== null) {
    say(over);
    st.refusalShown = true;
  } else if (st.refusalShown) {
    say(st.face);
    st.refusalShown = false;
  }
}

// The reach log: newest line first, cut to 4000 characters.
export function rcLogText(old, time, text) {
  return (String(time) + '  ' + String(text) + '\n' + String(old || '')).slice(0, 4000);
}

// The log box stays hidden until its first line.
export function rcLog(text) {
  const box = $$('rcLog');
  if (!box) return;
  box.textContent = rcLogText(box.textContent, new Date().toLocaleTimeString(), text);
  box.classList.remove('hidden');
}

// A start refused for good (a token the service refused, a scope it lacks): an error a resume
// never tries again. Any other failure (no answer, a page that is not the service's, a service
// busy or failing, a keyring locked) is tried again.
export function refusedForGood(text) {
  return Object.assign(new Error(text), { forGood: true });
}

export function startRetried(e) {
  return !(e && e.forGood);
}

// A start's failure as the end of "Could not start…: ": a sentence of its own (the keychain's
// "The key for …") goes on in lower case.
export function startFailText(text) {
  return String(text).replace(/^The key for /, 'the key for ');
}

// A resume's start tried again later, by channel word: one pending try each, which a press of
// the channel's Start or Stop cancels.
const RESUMES = new Map();

export function resumeLater(word, fn, ms) {
  resumeCancel(word);
  RESUMES.set(word, setTimeout(() => { RESUMES.delete(word); fn(); }, ms));
}

export function resumeCancel(word) {
  if (RESUMES.has(word)) clearTimeout(RESUMES.get(word));
  RESUMES.delete(word);
}

// A channel's button handler: a press ends the resume's pending try, and one under way then
// arms no other (`presses` counts the presses by word).
const PRESSES = new Map();

export function pressed(word, fn) {
  return () => { resumeCancel(word); PRESSES.set(word, presses(word) + 1); return fn(); };
}

export function presses(word) {
  return PRESSES.get(word) || 0;
}

// A bot's username typed where a network name belongs: ends in "bot", with or without "_".
export function botLike(name) {
  return /bot$/i.test(String(name));
}

export function noChannelKeyText(name) {
  return 'No API key for "' + name + '" on this machine — claim it in 🔒 Account & backup first.';
}

// "s" after a count other than 1.
export function plural(n) {
  return n === 1 ? '' : 's';
}

// The token for a channel: a typed one is stored at once; else the stored one. Null when none.
export async function channelToken(entry, typed) {
  if (typed) {
    await invoke('apikey_store', { name: entry, key: typed });
    return typed;
  }
  const k = await invoke('apikey_get', { name: entry });
  return typeof k === 'string' && k ? k : null;
}

// A channel's running or stopped face: its flag, its Start and Stop buttons (ids prefix +
// "Start" / "Stop").
export function channelShown(word, prefix, running) {
  chanFlag(word, running);
  buttonsShown(prefix, running);
}

// Only the buttons: Stop while `running` (a resume waiting to try again counts), else Start.
export function buttonsShown(prefix, running) {
  $$(prefix + 'Start').classList.toggle('hidden', running);
  $$(prefix + 'Stop').classList.toggle('hidden', !running);
}

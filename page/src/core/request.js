// Outside requests with a bound: every request of the page gives up after its time-out, so
// that no loop or flow waits for an answer that never comes.
import { SETTINGS } from './settings.js';

// Bounds in ms. A test build may shorten any of them (settings `timeoutsMs`).
const BOUNDS = {
  telegramPoll: 35000, // the 25 s long poll and a margin for the network
  telegram: 15000,
  rail: 30000,
  chain: 30000,
  modelList: 10000,
  modelGenerate: 240000, // a long draft on a slow machine
  slack: 45000, // the shell's relay gives up after 30 s; this only guards a relay that never answers
};

function bounds(overrides) {
  const out = { ...BOUNDS };
  const o = overrides && typeof overrides === 'object' ? overrides : {};
  for (const k of Object.keys(BOUNDS)) {
    const v = Number(o[k]);
    if (Number.isFinite(v) && v > 0) out[k] = v;
  }
  return Object.freeze(out);
}

export const TIMEOUTS = bounds(SETTINGS.timeoutsMs);

export function timeoutText(ms) {
  return 'no answer within ' + Number(ms) / 1000 + ' s';
}

// The host a request went to, as the page names it.
function hostOf(url) {
  try { return new URL(String(url), globalThis.location ? globalThis.location.href : undefined).host || String(url); } catch (_) { return String(url); }
}

// Failures after which no reply of the service was read (no connection, none in time, one cut
// off, one that is not the service's JSON): an act sent may have been done all the same.
function unanswered(e) {
  e.unanswered = true;
  return e;
}

export function isUnanswered(e) {
  return !!(e && e.unanswered === true);
}

// A request that never reached its service (no connection, the host unknown or refusing) fails
// with a TypeError whose text is the web view's own ("Failed to fetch", "Load failed"); the
// page says instead which host it could not reach.
export function unreachedError(url, cause) {
  return unanswered(new Error('could not reach ' + hostOf(url) + ': check the connection', { cause }));
}

// An answer that is not the service's JSON (a gateway's error page, a captive portal's, an
// empty body) told in words: who answered, with which HTTP status. Still a SyntaxError, for the
// sites that take such an answer apart from a refusal. `again` false leaves out the advice, for
// loops that ask again by themselves.
export function notJsonText(where, status, again = true) {
  return where + ' answered with a page, not its own reply' + (status ? ' (HTTP ' + status + ')' : '') + (again ? ' — try again in a moment' : '');
}

// `text` read as the JSON reply of `where` (a host or a service's name).
export function parseAnswer(text, where, status) {
  try {
    return JSON.parse(String(text));
  } catch (e) {
    const err = new SyntaxError(notJsonText(where, status), { cause: e });
    err.status = status;
    throw unanswered(err);
  }
}

// fetch, and the reply read as JSON whatever the HTTP status, both within `ms`. An abort of
// `signal` ends it early; the time-out fails it with the time-out text.
export async function fetchJson(url, init, ms, signal) {
  return fetchRead(url, init, ms, signal, async (r) => parseAnswer(await r.text(), hostOf(url), r.status));
}

// The same with the reply read by `read` (given the response).
export async function fetchRead(url, init, ms, signal, read) {
  const ctl = new AbortController();
  let timedOut = false;
  const timer = setTimeout(() => { timedOut = true; ctl.abort(); }, ms);
  const cancel = () => ctl.abort();
  if (signal) {
    if (signal.aborted) ctl.abort();
    else signal.addEventListener('abort', cancel, { once: true });
  }
  try {
    let r;
    try {
      r = await fetch(url, { ...(init || {}), signal: ctl.signal });
    } catch (e) {
      throw e instanceof TypeError && !ctl.signal.aborted ? unreachedError(url, e) : e;
    }
    try {
      return await read(r);
    } catch (e) {
      // a body cut off before its end
      throw e instanceof TypeError && !ctl.signal.aborted ? unanswered(new Error('the answer of ' + hostOf(url) + ' was cut off', { cause: e })) : e;
    }
  } catch (e) {
    if (timedOut) throw unanswered(new Error(timeoutText(ms), { cause: e }));
    throw e;
  } finally {
    clearTimeout(timer);
    if (signal) signal.removeEventListener('abort', cancel);
  }
}

// The outcome of `promise`, or a failure with the time-out text when it has not settled
// within `ms` (for answers that cannot be cancelled, such as a shell command's).
export function withTimeout(promise, ms) {
  let timer;
  const late = new Promise((_, reject) => {
    timer = setTimeout(() => reject(unanswered(new Error(timeoutText(ms)))), ms);
  });
  return Promise.race([promise, late]).finally(() => clearTimeout(timer));
}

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

// fetch, and the reply read as JSON whatever the HTTP status, both within `ms`. An abort of
// `signal` ends it early; the time-out fails it with the time-out text.
export async function fetchJson(url, init, ms, signal) {
  return fetchRead(url, init, ms, signal, (r) => r.json());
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
    const r = await fetch(url, { ...(init || {}), signal: ctl.signal });
    return await read(r);
  } catch (e) {
    if (timedOut) throw new Error(timeoutText(ms), { cause: e });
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
    timer = setTimeout(() => reject(new Error(timeoutText(ms))), ms);
  });
  return Promise.race([promise, late]).finally(() => clearTimeout(timer));
}

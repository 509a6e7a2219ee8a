// The shell's record: what the page commits to before an act it cannot take back (a payment's
// entry before its bytes leave, a channel's mark before a reply or a confirmation) is kept on
// disk by the shell, beside its copy in local storage, whose writes reach the disk only later.
// The record's texts are put back into local storage when the page starts, so that what was on
// disk before a kill wins over an older copy there. Outside the shell there is no record.
import { inKrell, invoke } from './bridge.js';
import { storedKeys } from './helpers.js';

const KEY = /^[A-Za-z0-9._:-]{1,160}$/;
// per key: the text waiting for its put (null: drop), and the put's promise
const WAITING = new Map();
const PUTS = new Map();
let chain = Promise.resolve();

// Keeps `text` under `key` (null drops it); resolves once the shell has it on disk. Puts go out
// one at a time, in order; a text replaced before its put went out is not put.
export function recordKeep(key, text) {
  if (!inKrell()) return Promise.resolve();
  if (!KEY.test(key)) return Promise.reject(new Error('the record takes no key ' + key));
  const queued = WAITING.has(key);
  WAITING.set(key, text);
  if (queued) return PUTS.get(key);
  const put = chain.then(() => {
    const value = WAITING.get(key);
    WAITING.delete(key);
    PUTS.delete(key);
    return invoke('record_put', { key, value: value === null ? '' : value });
  });
  PUTS.set(key, put);
  chain = put.then(() => {}, () => {});
  return put;
}

// The text the record holds under `key`: null when none, or outside the shell.
export async function recordRead(key) {
  const all = inKrell() ? await invoke('record_get') : null;
  return all && typeof all[key] === 'string' ? all[key] : null;
}

// Resolves once every put asked so far has been answered.
export function recordSettled() {
  return chain;
}

// Keys only the record decides: written to the record before anything depends on them, so one
// in local storage that the record does not hold was dropped, or never taken.
const OWNED = [];

export function recordOwns(pattern) {
  OWNED.push(pattern);
}

// Puts the record's texts into local storage, and takes out of it the keys the record owns and
// does not hold; resolves when done, also when there is none. A record that cannot be read
// changes nothing, and one that holds nothing at all (its file gone, or another folder's) takes
// nothing out.
export async function recordRestore() {
  if (!inKrell()) return;
  let all;
  try { all = await invoke('record_get'); } catch (_) { return; }
  const held = all && typeof all === 'object' ? all : {};
  for (const [k, v] of Object.entries(held)) {
    try { window.localStorage.setItem(k, String(v)); } catch (_) { /* the record still holds it */ }
  }
  if (!Object.keys(held).length) return;
  for (const k of storedKeys()) {
    if (Object.prototype.hasOwnProperty.call(held, k) || !OWNED.some((re) => re.test(k))) continue;
    try { window.localStorage.removeItem(k); } catch (_) { /* left as it is */ }
  }
}

// The shell's record: what the page commits to before an act it cannot take back (a payment's
// entry before its bytes leave, a channel's mark before a reply or a confirmation) is kept on
// disk by the shell, beside its copy in local storage, whose writes reach the disk only later.
// The record's texts are put back into local storage when the page starts, so that what was on
// disk before a kill wins over an older copy there. Outside the shell there is no record.
import { inKrell, invoke } from './bridge.js';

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

// Resolves once every put asked so far has been answered.
export function recordSettled() {
  return chain;
}

// Puts the record's texts into local storage; resolves when done, also when there is none.
export async function recordRestore() {
  if (!inKrell()) return;
  let all;
  try { all = await invoke('record_get'); } catch (_) { return; }
  for (const [k, v] of Object.entries(all && typeof all === 'object' ? all : {})) {
    try { window.localStorage.setItem(k, String(v)); } catch (_) { /* the record still holds it */ }
  }
}

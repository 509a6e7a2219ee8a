// What the bot channels and the AI sale have committed to and the service has not settled yet
// (an update handled and not confirmed, a reply owed, a DM's mark, an offer standing on the
// rail), kept in local storage by kind and by the bot, app or name it belongs to, and in the
// shell's record on disk (core/record.js), so that it outlives a reload, a restart, a Stop and a
// kill of the program; an act the service cannot take back waits for `keptOnDisk`. Never a
// token or key: a fact of a bot or app known only by its token (`lasting` false) is kept for the
// page's life only, in memory. A lasting fact the storage refuses to take (full, or closed) is
// held in memory instead, for the page's life, until the storage takes it again: the loops
// behave as they do with storage, and `keptRefused` tells that it would not outlive the page.

import { storedKeys } from '../core/helpers.js';
import { recordKeep, recordSettled } from '../core/record.js';

const KEPT = 'kvd.kept.';
const MEMORY = new Map();
// lasting facts the storage refused, by place: their text, or null for a fact dropped
const SPILL = new Map();
// places whose last write the shell's record refused
const UNDISKED = new Set();

function place(kind, id) {
  return KEPT + kind + '.' + id;
}

function text(kind, id, lasting) {
  const where = place(kind, id);
  if (!lasting) return MEMORY.get(where) || null;
  if (SPILL.has(where)) return SPILL.get(where);
  try { return window.localStorage.getItem(where); } catch (_) { return null; }
}

// The fact kept, a record; null when there is none or it cannot be read.
export function keptRead(kind, id, lasting = true) {
  try {
    const v = JSON.parse(text(kind, id, lasting));
    return v && typeof v === 'object' && !Array.isArray(v) ? v : null;
  } catch (_) {
    return null;
  }
}

// Keeps `value` (a record), or drops the fact when it is null.
export function keptWrite(kind, id, value, lasting = true) {
  const where = place(kind, id);
  const json = value === null ? null : JSON.stringify(value);
  if (!lasting) {
    if (json === null) MEMORY.delete(where);
    else MEMORY.set(where, json);
    return;
  }
  try {
    if (json === null) window.localStorage.removeItem(where);
    else window.localStorage.setItem(where, json);
    SPILL.delete(where);
  } catch (_) {
    SPILL.set(where, json);
  }
  recordKeep(where, json).then(() => UNDISKED.delete(where), () => UNDISKED.add(where));
}

// Resolves once every lasting fact kept so far is on disk (or was refused there).
export function keptOnDisk() {
  return recordSettled();
}

// True while a lasting fact of the kind and id is held in memory only, the storage or the
// record having refused it: it may not outlive the page.
export function keptRefused(kind, id) {
  return SPILL.has(place(kind, id)) || UNDISKED.has(place(kind, id));
}

// The fact changed by `change` (given the record kept, an empty one when none): null drops it.
export function keptChange(kind, id, change, lasting = true) {
  const next = change(keptRead(kind, id, lasting) || {});
  keptWrite(kind, id, next, lasting);
  return next;
}

// The ids of the lasting facts of a kind.
export function keptIds(kind) {
  const head = place(kind, '');
  const ids = new Set();
  for (const k of storedKeys(head)) ids.add(k.slice(head.length));
  for (const [k, v] of SPILL) {
    if (!k.startsWith(head)) continue;
    if (v === null) ids.delete(k.slice(head.length));
    else ids.add(k.slice(head.length));
  }
  return [...ids];
}

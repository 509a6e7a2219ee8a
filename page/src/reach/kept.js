// What the bot channels and the AI sale have committed to and the service has not settled yet
// (an update handled and not confirmed, a reply owed, a DM's mark, an offer standing on the
// rail), kept in local storage by kind and by the bot, app or name it belongs to, so that it
// outlives a reload, a restart and a Stop. Never a token or key: a fact of a bot or app known
// only by its token (`lasting` false) is kept for the page's life only, in memory.

const KEPT = 'kvd.kept.';
const MEMORY = new Map();

function place(kind, id) {
  return KEPT + kind + '.' + id;
}

function text(kind, id, lasting) {
  if (!lasting) return MEMORY.get(place(kind, id)) || null;
  try { return window.localStorage.getItem(place(kind, id)); } catch (_) { return null; }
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
  if (!lasting) {
    if (value === null) MEMORY.delete(where);
    else MEMORY.set(where, JSON.stringify(value));
    return;
  }
  try {
    if (value === null) window.localStorage.removeItem(where);
    else window.localStorage.setItem(where, JSON.stringify(value));
  } catch (_) { /* a full or closed storage keeps nothing */ }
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
  const ids = [];
  try {
    for (let i = 0; i < window.localStorage.length; i++) {
      const k = window.localStorage.key(i);
      if (k && k.startsWith(head)) ids.push(k.slice(head.length));
    }
  } catch (_) { /* none */ }
  return ids;
}

// The ledger of this device's payments, one per account (its signing address, lower case): every
// transaction signed for a payment is an entry, kept under a key of its own in local storage and
// in the shell's record (on disk before its bytes leave the device) until the chain has settled
// it and its registration was answered. Other copies of the wallet of the same user keep their
// entries in the same record: each copy writes only the keys of its own entries. Nothing in it is
// secret: a signed transaction is what the node is sent. One watch per account looks at the
// chain, each look at one block: the account's mined count there and the receipts of its open
// entries; it hands again the bytes of an entry the node does not name (its send never answered,
// or the pool dropped it). Only the chain ends an entry that may have left the device.
import { Transaction, keccak256 } from 'ethers';
import { cfg, CFG, provider } from './rail.js';
import { storedKeys } from './helpers.js';
import { recordKeep, recordOwns, recordRead } from './record.js';
import { TIMEOUTS, fetchRead, withTimeout } from './request.js';

// `STORE + account` held an account's whole ledger as one list in earlier versions; its entries
// are moved to keys of their own when it is read, and its records that cannot be read stay in it.
const STORE = 'corvane.ledger.';
const ENTRY_KEY = /^corvane\.ledger\.0x[0-9a-f]{40}\.\d+\.0x[0-9a-f]{64}$/;
recordOwns(ENTRY_KEY);

function entryKey(e) {
  return STORE + e.account + '.' + e.seq + '.' + e.hash;
}
const CONFIRMATIONS = 2;

// An entry's states and the events that move it on:
//   signed       signed and being handed to the node
//   handed       the node took it (or named it since)
//   lost         the node's answer to the send was lost (or never came: handed again by the watch)
//   mined        a receipt at its nonce is its own: `status` 1 paid, 0 reverted
//   other        another transaction was mined at its nonce: it did not go through
//   registering  paid, its registration asked
//   registered   the registration answered
//   unregistered paid, its registration refused or unanswered: kept, with its hash, until a press
//                for the same item registers it again (an entry that names an item)
// `refused` (the node refused the entry's first send, in its press, does not name it, and the
// chain's count has not passed its nonce) takes an entry out: nothing left the device. Once its
// bytes may be out, only the chain ends an entry.
const STEPS = {
  signed: { handed: 'handed', named: 'handed', lost: 'lost', refused: null, mined: 'mined', other: 'other' },
  handed: { named: 'handed', mined: 'mined', other: 'other' },
  lost: { handed: 'handed', named: 'handed', mined: 'mined', other: 'other' },
  mined: { registering: 'registering' },
  registering: { registered: 'registered', unregistered: 'unregistered' },
  unregistered: { registering: 'registering' },
};

// The state an event moves `state` to: null when the entry leaves, undefined when the event
// does not apply to it.
export function entryStep(state, event) {
  const s = STEPS[state];
  return s && Object.prototype.hasOwnProperty.call(s, event) ? s[event] : undefined;
}

// Whether the chain has not yet decided the entry's nonce.
export function entryOpen(e) {
  return e.state === 'signed' || e.state === 'handed' || e.state === 'lost';
}

// Whether nothing is left to do for the entry: the chain decided against it, or it was paid and
// needs no registration, or its registration answered (an `unregistered` entry waits).
export function entrySettled(e) {
  if (e.state === 'other' || e.state === 'registered') return true;
  return e.state === 'mined' && (e.status !== 1 || !e.reg);
}

// The chain's word on one nonce of the device's entries there: the entry whose transaction has
// a receipt ran (status 1 paid, 0 reverted); where two entries carry the same bytes, the one the
// node took last. Every other entry did not go through. `receipts`: hash -> receipt or null.
// Gives [[entry, {state, status, hash}]].
export function nonceDecision(entries, receipts) {
  const ran = entries.filter((e) => receipts.get(e.hash)).sort((a, b) => b.seq - a.seq)[0] || null;
  return entries.map((e) => [e, e === ran
    ? { state: 'mined', status: receipts.get(e.hash).status === 1 ? 1 : 0, hash: e.hash }
    : { state: 'other', by: ran ? (ran.seq > e.seq ? 'later' : 'earlier') : 'outside' }]);
}

const LEDGERS = new Map();
// Per account: the stored records that cannot be read as entries, kept in storage as they are.
const UNREAD = new Map();
const WATCHING = new Set();
const LISTENERS = [];
const ENDS = [];
// The entries whose first bytes are on the way to the node now, and those the watch hands again.
const SENDING = new Set();
const AGAIN = new Set();
let SEQ = 0;
// Per account, the lowest nonce a new payment may take: above every nonce of this device the
// chain settled and not below the highest count read. Kept beside the account's entries (local
// storage and the shell's record), so that a reload keeps it; a write refused holds it in memory.
const FLOOR = new Map();
const FLOOR_STORE = 'corvane.nonce-floor.';

export function nonceFloor(account) {
  const a = key(account);
  if (!FLOOR.has(a)) {
    let n = 0;
    try { n = Number(window.localStorage.getItem(FLOOR_STORE + a)); } catch (_) { /* none kept */ }
    FLOOR.set(a, isCount(n) ? n : 0);
  }
  return FLOOR.get(a);
}

function raiseFloor(account, n) {
  const a = key(account);
  if (!Number.isSafeInteger(n) || n <= nonceFloor(a)) return;
  FLOOR.set(a, n);
  const k = FLOOR_STORE + a;
  try { window.localStorage.setItem(k, String(n)); } catch (_) { /* held for the page's life */ }
  // another copy of the wallet sharing the record may have kept a higher floor there: it stays
  recordRead(k).then((held) => {
    const top = nonceFloor(a);
    if (!(Number(held) >= top)) return recordKeep(k, String(top));
  }).catch(() => { /* local storage still has it */ });
}

function key(account) {
  return String(account).toLowerCase();
}

const STATES = new Set(['signed', 'handed', 'lost', ...Object.values(STEPS).flatMap((s) => Object.values(s)).filter(Boolean)]);
const HASH = /^0x[0-9a-f]{64}$/;

function isCount(n) {
  return Number.isSafeInteger(n) && n >= 0;
}

function isRecord(x) {
  return !!x && typeof x === 'object' && !Array.isArray(x);
}

// A stored record as an entry of `account`, or the reason it cannot be one.
function readEntry(x, account) {
  if (!isRecord(x)) return 'not a record';
  if (typeof x.hash !== 'string' || !HASH.test(x.hash)) return 'no transaction hash';
  if (!isCount(x.nonce) || !isCount(x.block) || !isCount(x.seq) || !STATES.has(x.state)) return 'a field of the wrong type';
  if (typeof x.raw !== 'string') return 'no signed bytes';
  let tx;
  try { tx = Transaction.from(x.raw); } catch (_) { return 'signed bytes that cannot be read'; }
  if (keccak256(x.raw) !== x.hash || !tx.from || tx.from.toLowerCase() !== account || tx.nonce !== x.nonce) return 'signed bytes of another transaction';
  if (![null, undefined, 0, 1].includes(x.status) || (x.paid !== undefined && !HASH.test(String(x.paid)))) return 'a field of the wrong type';
  if (x.line !== null && x.line !== undefined && typeof x.line !== 'string') return 'a field of the wrong type';
  if (x.reg !== null && x.reg !== undefined && !(isRecord(x.reg) && typeof x.reg.path === 'string')) return 'a field of the wrong type';
  for (const f of ['facts', 'q']) if (x[f] !== null && x[f] !== undefined && !isRecord(x[f])) return 'a field of the wrong type';
  return null;
}

// The hash a record that cannot be read still names: its own, or its signed bytes'.
function unreadHash(x) {
  if (!isRecord(x)) return null;
  if (typeof x.hash === 'string' && HASH.test(x.hash)) return x.hash;
  try { return typeof x.raw === 'string' && Transaction.from(x.raw) ? keccak256(x.raw) : null; } catch (_) { return null; }
}

// The stored records of `account`: [key, record], the list of earlier versions with a null key.
function storedRecords(account) {
  const found = [];
  const text = (k) => { try { return window.localStorage.getItem(k); } catch (_) { return null; } };
  let listed;
  try { listed = JSON.parse(text(STORE + account) || '[]'); } catch (_) { listed = []; }
  for (const x of Array.isArray(listed) ? listed : []) found.push([null, x]);
  const prefix = STORE + account + '.';
  for (const k of storedKeys(prefix)) {
    if (!ENTRY_KEY.test(k)) continue;
    let x;
    try { x = JSON.parse(text(k)); } catch (_) { x = text(k); }
    found.push([k, x]);
  }
  return found;
}

function load(account) {
  const entries = [];
  const unread = [];
  // of the old list: its entries not kept under their own keys yet, and its records all told
  const moving = [];
  const listedUnread = [];
  let listedRead = 0;
  const seen = new Set();
  // an entry under its own key wins over its copy in the old list
  const found = storedRecords(account).sort((x, y) => (x[0] === null) - (y[0] === null));
  for (const [k, x] of found) {
    const why = readEntry(x, account);
    if (why === null) {
      const id = x.seq + '.' + x.hash;
      if (k === null) listedRead++;
      if (seen.has(id)) continue;
      seen.add(id);
      entries.push(Object.assign(x, { account }));
      if (k === null) moving.push(x);
      continue;
    }
    const u = { record: x, why, hash: unreadHash(x), line: isRecord(x) && typeof x.line === 'string' ? x.line : null,
      kind: isRecord(x) && typeof x.kind === 'string' ? x.kind : null, facts: isRecord(x) && isRecord(x.facts) ? x.facts : {} };
    unread.push(u);
    if (k === null) listedUnread.push(x);
  }
  UNREAD.set(account, unread);
  entries.sort((x, y) => x.seq - y.seq);
  if (listedRead) moveListed(account, moving, listedUnread);
  return entries;
}

// Keeps the entries read from the old list under their own keys; the list then keeps only its
// records that cannot be read (or goes), in the record once it holds each entry under its key.
// A refused write leaves the list as it was.
function moveListed(account, moving, listedUnread) {
  const disks = [];
  for (const e of moving) {
    const err = {};
    if (!saveEntry(e, err, true)) return;
    disks.push(err.disk);
  }
  const rest = listedUnread.length ? JSON.stringify(listedUnread) : null;
  try {
    if (rest) window.localStorage.setItem(STORE + account, rest);
    else window.localStorage.removeItem(STORE + account);
  } catch (_) { return; }
  // an empty list, not none: the start of another copy puts it over that copy's own old list
  Promise.all(disks).then(() => recordKeep(STORE + account, rest || '[]')).catch(() => { /* the record keeps the list */ });
}

// Per entry: its first write to the shell's record, which its first send waits for.
const ON_DISK = new WeakMap();

// Writes the entry to local storage and to the shell's record under its own key, or takes it
// out of both once it has left its ledger (`kept` forces the write); false when the page's
// storage refused it (`err.cause` its reason). `err.disk`: the record's write.
function saveEntry(e, err, kept = ledgerOf(e.account).includes(e)) {
  const k = entryKey(e);
  try {
    const text = kept ? JSON.stringify(e) : null;
    if (text) window.localStorage.setItem(k, text);
    else window.localStorage.removeItem(k);
    const disk = recordKeep(k, text);
    disk.catch(() => { /* told to the send that waits for it */ });
    if (err) err.disk = disk;
    return true;
  } catch (cause) {
    if (err) err.cause = cause;
    return false;
  }
}

// The ledger of `account`, read from local storage the first time this page asks for it.
export function ledgerOf(account) {
  const a = key(account);
  if (!LEDGERS.has(a)) {
    const list = load(a);
    for (const e of list) SEQ = Math.max(SEQ, Number(e.seq) || 0);
    LEDGERS.set(a, list);
  }
  return LEDGERS.get(a);
}

// The stored records of `account` that cannot be read as entries: {hash (or null), line, kind,
// facts, why}. They are kept as stored and left out of the watch.
export function ledgerUnread(account) {
  ledgerOf(account);
  return UNREAD.get(key(account)) || [];
}

// `fn(entry, event)` is called at each change of an entry's state, after it is stored; `event`
// 'end' when the entry has left the ledger.
export function onEntry(fn) {
  LISTENERS.push(fn);
}

// `fn(entry)` is called when a payment of this device has reached its end on the chain (paid,
// reverted or not gone through), before its registration: the views above core register what
// they read again then.
export function onPaymentEnd(fn) {
  ENDS.push(fn);
}

function safely(fn) {
  try { fn(); } catch (_) { /* one listener's failure leaves the others */ }
}

function tell(e, event) {
  if (event === 'mined' || event === 'other') raiseFloor(e.account, e.nonce + 1);
  for (const fn of LISTENERS) safely(() => fn(e, event));
  // the chain's word on the entry, whatever its registration; a refused send left nothing there
  if (event === 'mined' || event === 'other') for (const fn of ENDS) safely(() => fn(e));
}

// The page's storage refused a new entry: its transaction is not sent.
function storageRefusal(cause) {
  const full = cause && (cause.name === 'QuotaExceededError' || cause.code === 22);
  return new Error((full ? "the page's storage is full" : "the page's storage refused to keep it") +
    ', so this payment could not be recorded and was not sent', { cause });
}

// The shell's record refused a new entry: its transaction is not sent.
function diskRefusal(cause) {
  return Object.assign(new Error('the payment could not be written to disk (' + String((cause && cause.message) || cause) +
    '), so it was not sent', { cause }), { unsent: true });
}

// A new entry of its account, stored before its transaction is handed to the node. Throws when
// the page's storage refuses it: then the entry is not kept and nothing may be sent.
export function ledgerAdd(fields) {
  const e = Object.assign({ state: 'signed', status: null, seq: SEQ + 1 }, fields, { account: key(fields.account) });
  const list = ledgerOf(e.account);
  list.push(e);
  const why = {};
  if (!saveEntry(e, why)) {
    list.splice(list.indexOf(e), 1);
    throw storageRefusal(why.cause);
  }
  ON_DISK.set(e, why.disk);
  SEQ = e.seq;
  return e;
}

function drop(e) {
  const list = ledgerOf(e.account);
  const at = list.indexOf(e);
  if (at >= 0) list.splice(at, 1);
}

// Moves the entry on by `event` (its other fields from `changes`); an event that does not apply
// changes nothing. An entry that leaves, or is settled, is taken out of its ledger.
export function ledgerStep(e, event, changes) {
  const next = entryStep(e.state, event);
  if (next === undefined) return false;
  if (next === null) {
    Object.assign(e, changes || {});
    drop(e);
  } else {
    Object.assign(e, changes || {}, { state: next });
    if (entrySettled(e)) drop(e);
  }
  saveEntry(e);
  tell(e, event);
  if (next === null || entrySettled(e)) tell(e, 'end');
  return true;
}

function itemEntry(account, kind, item, is) {
  if (!account || item === null || item === undefined) return null;
  return ledgerOf(account).find((e) => is(e) && e.kind === kind && e.item === item) || null;
}

// The entry of `account` paid for `item` of `kind` whose registration was refused or unanswered,
// or null.
export function heldPayment(account, kind, item) {
  return itemEntry(account, kind, item, (e) => e.state === 'unregistered');
}

// The entry of `account` for `item` of `kind` whose nonce the chain has not decided yet (signed,
// handed or lost): its payment may still go through. Null when there is none.
export function openPayment(account, kind, item) {
  return itemEntry(account, kind, item, entryOpen);
}

// Whether the node names the entry's transaction, or the chain's count has passed its nonce.
async function nodeHolds(e) {
  const [tx, mined] = await Promise.all([provider.getTransaction(e.hash), provider.getTransactionCount(e.account, 'latest')]);
  if (tx) heard(e);
  return !!tx || Number(mined) > e.nonce;
}

// The entry's bytes may have reached a node: a send was answered in JSON-RPC or went unanswered
// after it left, or a node named the transaction. An entry whose first send showed no node had
// them is kept `unheard` until then.
function heard(e) {
  if (e.unheard !== true) return;
  delete e.unheard;
  if (ledgerOf(e.account).includes(e)) saveEntry(e);
}

// Whether the entry's bytes may have reached a node; false while every send of it met a failed
// connection or a page that is not JSON-RPC, and no node named it.
export function entryHeard(e) {
  return !(e && e.unheard === true);
}

// Whether the node may still carry the entry's transaction: its first bytes are on the way, the
// chain's count has passed its nonce, or the node names it. A read that fails counts as held.
export async function entryHeld(e) {
  if (SENDING.has(e)) return true;
  try {
    return await nodeHolds(e);
  } catch (_) {
    return true;
  }
}

// A chain read's failure told in the node's words: where the library's error carries the node's
// JSON-RPC error answer (a rate limit, say), its message; any other failure as it is.
export function nodeError(err) {
  const answer = err && typeof err === 'object' ? (err.info && err.info.error) || err.error : null;
  return answer && typeof answer.message === 'string' && answer.message ? new Error(answer.message, { cause: err }) : err;
}

// A chain read whose failure is told in the node's words.
export function nodeRead(p) {
  return Promise.resolve(p).catch((err) => { throw nodeError(err); });
}

// The node's gas price as it answers it: null when it names none; a read it refuses throws.
export async function nodeGasPrice() {
  const g = await provider.send('eth_gasPrice', []);
  return g === null || g === undefined ? null : BigInt(g);
}

// A JSON-RPC error answer to a send: the node's, or a gateway's in front of it (`code`, and the
// HTTP `status` it came with).
class NodeRefusal extends Error {}

// A send's failure that shows no node had the bytes: the connection failed before any answer,
// or the answer was a page, not JSON-RPC (a gateway's, a portal's).
const unheard = (e) => Object.assign(e, { unheard: true });

// Hands raw bytes to the node. Resolves once the node took them; throws NodeRefusal when the
// answer was a JSON-RPC error, and any other error when its answer was lost or was no node's (a
// gateway's page, a refused connection: `unheard` set).
async function sendRaw(raw) {
  if (!CFG.rpcUrl) throw Object.assign(new NodeRefusal('the rail configuration names no chain node (rpcUrl)'), { unsent: true });
  const payload = { jsonrpc: '2.0', id: 1, method: 'eth_sendRawTransaction', params: [raw] };
  let reply;
  let status = 0;
  try {
    // bounded like every chain read: a send that never answers must not hold the device's queue
    reply = await fetchRead(CFG.rpcUrl, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(payload) },
      TIMEOUTS.chain, undefined, (r) => { status = r.status; return r.json(); });
  } catch (e) {
    if (e instanceof SyntaxError) throw unheard(new Error('the chain node\'s answer could not be read', { cause: e }));
    // no answer at all: a time-out may follow the node's taking the bytes, a failed connection not
    throw !status && e && e.cause instanceof TypeError ? unheard(e) : e;
  }
  if (reply && typeof reply === 'object' && reply.error && typeof reply.error === 'object') {
    const m = reply.error.message;
    throw Object.assign(new NodeRefusal(typeof m === 'string' && m ? m : 'the node refused the payment'), { code: reply.error.code, status });
  }
  if (!reply || typeof reply !== 'object' || typeof reply.result !== 'string') {
    throw new Error('the chain node\'s answer could not be read');
  }
}

// A node's refusal that says it holds the transaction already (in its pool, or another member's).
const KNOWN = /already known|known transaction/i;
// The refusals by which a node's own rules turn bytes away untaken, and the endpoint's rate limit,
// told before any member is asked. Any other error (internal, upstream, a time-out, a code of its
// own) may come after a member took the bytes.
const RULES = /insufficient funds|enough funds|underpriced|too low for the next block|intrinsic gas too low|exceeds block gas limit/i;
const TOO_LOW = /nonce too low/i;

function untaken(err) {
  return err instanceof NodeRefusal && (RULES.test(err.message) || TOO_LOW.test(err.message) || err.code === -32005 || err.status === 429);
}

// Hands the entry's bytes to the node and moves it on by the answer. `first`: the entry's first
// send, in its press. An error answer saying the node knows the transaction is a hand. To a first
// send, a refusal by the node's own rules (or the endpoint's rate limit) ends the entry unless the
// node names its transaction; every other error answer may follow a member's taking the bytes, and
// the entry is lost: watched and handed again until the chain decides. A later send's bytes may be
// out already (its first send's answer lost, or a page closed before it): its refusal changes
// nothing. Gives {event, error}: 'handed', 'refused', 'lost' (no answer that proves either, or a
// later send refused), or 'decided' (the watch settled it meanwhile).
export async function ledgerHand(e, { first = false } = {}) {
  const on = first ? SENDING : AGAIN;
  on.add(e);
  let event;
  let error = null;
  try {
    if (first) await Promise.resolve(ON_DISK.get(e)).catch((cause) => { throw diskRefusal(cause); });
    await sendRaw(e.raw);
    event = 'handed';
  } catch (err) {
    error = err;
    event = 'lost';
    if (err instanceof NodeRefusal && KNOWN.test(err.message)) event = 'handed';
    else if (first && err && err.unsent) event = 'refused';
    else if (first && untaken(err)) {
      try {
        event = (await provider.getTransaction(e.hash)) ? 'handed' : 'refused';
      } catch (_) { /* the check could not be read: as if the answer was lost */ }
    }
  } finally {
    on.delete(e);
  }
  if (event !== 'refused' && !(error && error.unheard)) heard(e);
  // nothing moves: a later send unanswered or refused, or a handed entry handed again
  if ((event === 'lost' && e.state !== 'signed') || (event === 'handed' && e.state === 'handed')) return { event, error };
  const changes = event === 'refused' ? { refusal: error } : event === 'lost' && error.unheard ? { unheard: true } : null;
  return { event: ledgerStep(e, event, changes) ? event : 'decided', error };
}

// The nonce of the next payment of `account`: the lowest from the chain's count on (never below a
// count read before, nor a nonce of this device the chain settled) that no transaction the node
// may still carry uses. Above the node's pending count only this device's own entries are known;
// below it a nonce whose entries the node has all dropped is a gap the chain waits for, and the
// next payment fills it.
export async function nextNonce(account) {
  const list = ledgerOf(account);
  const [mined, pending] = (await Promise.all([
    provider.getTransactionCount(account, 'latest'),
    provider.getTransactionCount(account, 'pending'),
  ])).map(Number);
  raiseFloor(account, mined);
  for (let n = nonceFloor(account); ; n += 1) {
    const at = list.filter((e) => entryOpen(e) && e.nonce === n);
    if (!at.length) {
      if (n >= pending) return n;
      continue;
    }
    const held = await Promise.all(at.map(entryHeld));
    if (!held.some(Boolean)) return n;
  }
}

function confirmed(block, head) {
  return head - block + 1 >= CONFIRMATIONS;
}

// A receipt read in a look at `head`: one of a block newer than the look's is not yet its answer.
async function receiptAt(hash, head) {
  const r = await provider.getTransactionReceipt(hash);
  return r && Number(r.blockNumber) <= head ? r : null;
}

async function countAt(account, block) {
  return Number(await provider.getTransactionCount(account, block));
}

// Blocks below the head no reorganisation the chain documents has reached, for a node that does
// not name its finalized block; within the state a full node keeps.
const SAFE_DEPTH = 64;

// The newest block of a look at `head` that the chain will not reorganise: the node's finalized
// block, else SAFE_DEPTH below the head; never above the confirmed depth.
async function finalBlock(head) {
  let b = null;
  try { b = await provider.getBlock('finalized'); } catch (_) { /* a node without the tag: the depth */ }
  return Math.min(head - CONFIRMATIONS + 1, b ? Number(b.number) : head - SAFE_DEPTH);
}

// Whether an outcome of a nonce frees what the entry paid for: it did not go through, or reverted.
function frees(d) {
  return d.state === 'other' || d.status === 0;
}

// The chain's word, at `head`, on the open entries `at` of one nonce the account's count has
// passed. A receipt of one of their transactions decides it once confirmed; an outcome by which
// an entry did not go through is taken only at a block the chain will not reorganise. Without a
// receipt, another transaction took the nonce once the count at such a block has passed it and
// the node names none of the entries' transactions as mined. A transaction this device did not
// sign is none of its entries, whatever it pays.
async function decideNonce(account, n, at, head) {
  const receipts = new Map();
  const hashes = [...new Set(at.map((e) => e.hash))];
  (await Promise.all(hashes.map((h) => receiptAt(h, head)))).forEach((r, i) => receipts.set(hashes[i], r));
  const own = [...receipts.values()].find(Boolean);
  if (own && !confirmed(Number(own.blockNumber), head)) return;
  const decision = own ? nonceDecision(at, receipts) : at.map((e) => [e, { state: 'other', by: 'outside' }]);
  if (decision.some(([, d]) => frees(d))) {
    const final = await finalBlock(head);
    if (own ? Number(own.blockNumber) > final : (await countAt(account, final)) <= n) return;
    // a transaction of its own mined whose receipt a member has not yet
    if (!own && (await Promise.all(hashes.map((h) => provider.getTransaction(h)))).some((t) => t && t.blockNumber !== null)) return;
  }
  for (const [e, d] of decision) ledgerStep(e, d.state, d.state === 'mined' ? { status: d.status, paid: d.hash } : { by: d.by });
}

// An open entry of a nonce the chain's count has not passed: its bytes are handed again (its
// send not answered, or the pool dropped it), unless the node names it or a later entry of the
// device took its nonce.
async function handAgain(e, at) {
  if (SENDING.has(e) || AGAIN.has(e) || at.some((x) => x.seq > e.seq)) return;
  if (await provider.getTransaction(e.hash)) {
    if (e.state !== 'handed') ledgerStep(e, 'named');
  } else await ledgerHand(e);
}

function quietly(p) {
  return p.catch(() => { /* read again at the next look */ });
}

// One look at the chain for the open entries of `account`, at one block: the head first, then
// the count at that block, receipts and blocks no newer. Each nonce, and each entry handed again,
// is read beside the others and fails alone.
async function look(account) {
  const open = ledgerOf(account).filter(entryOpen);
  if (!open.length) return;
  const head = Number(await provider.getBlockNumber());
  const mined = await countAt(account, head);
  raiseFloor(account, mined);
  const nonces = [...new Set(open.map((e) => e.nonce))];
  await Promise.all(nonces.map((n) => {
    const at = open.filter((e) => e.nonce === n);
    if (n < mined) return quietly(decideNonce(account, n, at, head));
    return Promise.all(at.map((e) => quietly(handAgain(e, at))));
  }));
}

function pause(ms) {
  return new Promise((go) => setTimeout(go, ms));
}

// The longest a look may take, its reads one after another each within the chain bound: a look
// past it is left to end alone, and the next one runs.
const LOOK_BOUND = 3 * TIMEOUTS.chain;

// The one watch of `account`: runs while the account has open entries; a read that fails is
// made again at the next look.
export async function ledgerWatch(account) {
  const a = key(account);
  if (WATCHING.has(a)) return;
  WATCHING.add(a);
  try {
    while (ledgerOf(a).some(entryOpen)) {
      try {
        await cfg();
        await withTimeout(look(a), LOOK_BOUND);
      } catch (_) { /* read again at the next look */ }
      if (ledgerOf(a).some(entryOpen)) await pause(provider ? provider.pollingInterval : 1000);
    }
  } finally {
    WATCHING.delete(a);
  }
}

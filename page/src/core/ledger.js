// The ledger of this device's payments, one per account (its signing address, lower case): every
// transaction signed for a payment is an entry, kept in local storage from its signing until the
// chain has settled it and its registration was answered. Nothing in it is secret: a signed
// transaction is what the node is sent. One watch per account reads the chain's mined count and
// the receipts of its open entries; only the chain ends an entry.
import { Transaction } from 'ethers';
import { cfg, provider } from './rail.js';

const STORE = 'corvane.ledger.';
const CONFIRMATIONS = 2;

// An entry's states and the events that move it on:
//   signed       signed and being handed to the node
//   handed       the node took it (or named it since)
//   lost         the node's answer to the send was lost
//   mined        a receipt at its nonce is its own: `status` 1 paid, 0 reverted
//   other        another transaction was mined at its nonce: it did not go through
//   registering  paid, its registration asked
//   registered   the registration answered
//   unregistered paid, its registration refused or unanswered: kept, with its hash, until a press
//                for the same item registers it again (an entry that names an item)
// `refused` (the node refused the send) takes an entry out: nothing left the device.
const STEPS = {
  signed: { handed: 'handed', named: 'handed', lost: 'lost', refused: null, mined: 'mined', other: 'other' },
  handed: { named: 'handed', mined: 'mined', other: 'other' },
  lost: { named: 'handed', mined: 'mined', other: 'other' },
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
const WATCHING = new Set();
const LISTENERS = [];
const ENDS = [];
let SEQ = 0;

function key(account) {
  return String(account).toLowerCase();
}

function load(account) {
  try {
    const kept = JSON.parse(window.localStorage.getItem(STORE + account) || '[]');
    return Array.isArray(kept) ? kept.filter((e) => e && typeof e === 'object' && typeof e.hash === 'string') : [];
  } catch (_) {
    return [];
  }
}

function save(account) {
  const list = LEDGERS.get(account) || [];
  try {
    if (list.length) window.localStorage.setItem(STORE + account, JSON.stringify(list));
    else window.localStorage.removeItem(STORE + account);
  } catch (_) { /* the page's storage refused: the entry is kept in memory */ }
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

// Every entry of the ledgers this page has read.
export function allEntries() {
  return [...LEDGERS.values()].flat();
}

// `fn(entry, event)` is called at each change of an entry's state, after it is stored; `event`
// 'end' when the entry has left the ledger.
export function onEntry(fn) {
  LISTENERS.push(fn);
}

// `fn(entry)` is called when a payment of this device has reached its end on the chain (paid,
// reverted or not gone through) and left the ledger: the views above core register what they
// read again then.
export function onPaymentEnd(fn) {
  ENDS.push(fn);
}

function safely(fn) {
  try { fn(); } catch (_) { /* one listener's failure leaves the others */ }
}

function tell(e, event) {
  for (const fn of LISTENERS) safely(() => fn(e, event));
  // a refused send left nothing on the chain: its entry leaves still open
  if (event === 'end' && !entryOpen(e)) for (const fn of ENDS) safely(() => fn(e));
}

// A new entry of its account, stored before its transaction is handed to the node.
export function ledgerAdd(fields) {
  SEQ += 1;
  const e = Object.assign({ state: 'signed', status: null, seq: SEQ }, fields, { account: key(fields.account) });
  ledgerOf(e.account).push(e);
  save(e.account);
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
    drop(e);
  } else {
    Object.assign(e, changes || {}, { state: next });
    if (entrySettled(e)) drop(e);
  }
  save(e.account);
  tell(e, event);
  if (next === null || entrySettled(e)) tell(e, 'end');
  return true;
}

// An entry asked to be registered when the page was left, that names no item a press could
// register it again by: its answer is unknown, and it is not asked again. It leaves the ledger.
export function ledgerForget(e) {
  drop(e);
  save(e.account);
  tell(e, 'end');
}

// The entry of `account` paid for `item` of `kind` whose registration was refused or unanswered,
// or null.
export function heldPayment(account, kind, item) {
  if (!account || item === null || item === undefined) return null;
  return ledgerOf(account).find((e) => e.state === 'unregistered' && e.kind === kind && e.item === item) || null;
}

// Whether the node may still carry the entry's transaction: its send was not answered, the
// chain's count has passed its nonce, or the node names it. A read that fails counts as held.
export async function entryHeld(e) {
  if (e.state !== 'handed') return true;
  try {
    const [tx, mined] = await Promise.all([provider.getTransaction(e.hash), provider.getTransactionCount(e.account, 'latest')]);
    return !!tx || Number(mined) > e.nonce;
  } catch (_) {
    return true;
  }
}

// The nonce of the next payment of `account`: the lowest from the chain's count on that no
// transaction the node may still carry uses. Above the node's pending count only this device's own
// entries are known; below it a nonce whose entries the node has all dropped is a gap the chain
// waits for, and the next payment fills it.
export async function nextNonce(account) {
  const list = ledgerOf(account);
  const [mined, pending] = (await Promise.all([
    provider.getTransactionCount(account, 'latest'),
    provider.getTransactionCount(account, 'pending'),
  ])).map(Number);
  for (let n = mined; ; n += 1) {
    const at = list.filter((e) => entryOpen(e) && e.nonce === n);
    if (!at.length) {
      if (n >= pending) return n;
      continue;
    }
    const held = await Promise.all(at.map(entryHeld));
    if (!held.some(Boolean)) return n;
  }
}

// The device's transaction mined at `nonce` since `fromBlock`, when none of its entries there
// has a receipt (a copy repriced elsewhere, or another payment): {hash, to, data, value, receipt}
// or null.
async function minedAt(account, nonce, fromBlock, head) {
  for (let b = Math.max(0, Number(fromBlock) || 0); b <= head; b += 1) {
    const block = await provider.getBlock(b, true);
    const tx = block && block.prefetchedTransactions.find((t) => t.from.toLowerCase() === account && t.nonce === nonce);
    if (tx) return { tx, receipt: await provider.getTransactionReceipt(tx.hash) };
  }
  return null;
}

// The same payment: another transaction of the account with the entry's recipient, data and value.
function samePayment(e, tx) {
  const own = Transaction.from(e.raw);
  return String(tx.to).toLowerCase() === String(own.to).toLowerCase() && tx.data === own.data && tx.value === own.value;
}

function confirmed(receipt, head) {
  return !!receipt && head - receipt.blockNumber + 1 >= CONFIRMATIONS;
}

// One look at the chain for the open entries of `account`.
async function look(account) {
  const open = ledgerOf(account).filter(entryOpen);
  if (!open.length) return;
  const [mined, head] = (await Promise.all([provider.getTransactionCount(account, 'latest'), provider.getBlockNumber()])).map(Number);
  // the node naming a transaction whose send was not answered is its answer
  for (const e of open.filter((x) => x.state !== 'handed' && x.nonce >= mined)) {
    if (await provider.getTransaction(e.hash)) ledgerStep(e, 'named');
  }
  const nonces = [...new Set(open.filter((e) => e.nonce < mined).map((e) => e.nonce))];
  for (const n of nonces) {
    const at = open.filter((e) => e.nonce === n && entryOpen(e));
    const receipts = new Map();
    for (const h of new Set(at.map((e) => e.hash))) receipts.set(h, await provider.getTransactionReceipt(h));
    const own = [...receipts.values()].find(Boolean);
    if (own) {
      if (!confirmed(own, head)) continue;
      for (const [e, d] of nonceDecision(at, receipts)) ledgerStep(e, d.state, d.state === 'mined' ? { status: d.status, paid: d.hash } : { by: d.by });
      continue;
    }
    const found = await minedAt(account, n, Math.min(...at.map((e) => e.block)), head);
    if (found && !confirmed(found.receipt, head)) continue;
    // the same payment repriced elsewhere is the entry's own, under its new hash
    const copy = found ? at.filter((e) => samePayment(e, found.tx)).sort((a, b) => b.seq - a.seq)[0] : null;
    for (const e of at) {
      if (e === copy) ledgerStep(e, 'mined', { status: found.receipt.status === 1 ? 1 : 0, paid: found.tx.hash });
      else ledgerStep(e, 'other', { by: copy ? (copy.seq > e.seq ? 'later' : 'earlier') : 'outside' });
    }
  }
}

function pause(ms) {
  return new Promise((go) => setTimeout(go, ms));
}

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
        await look(a);
      } catch (_) { /* read again at the next look */ }
      if (ledgerOf(a).some(entryOpen)) await pause(provider ? provider.pollingInterval : 1000);
    }
  } finally {
    WATCHING.delete(a);
  }
}

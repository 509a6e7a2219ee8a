// On-chain payments: every NUVUSD transfer (and the one agents-contract call) of the page is
// signed on the device and sent to the rail-named node by payOnChain, one payment at a time per
// device. A payment's hash is its signed transaction's own, named by every text of its flow from
// the moment the transaction is handed to the node.
import { Contract, Interface, Transaction, TransactionResponse, isError, keccak256 } from 'ethers';
import { inKrell, invoke } from './bridge.js';
import { $$, errText } from './helpers.js';
import { cfg, CFG, provider } from './rail.js';
import { TIMEOUTS, fetchJson } from './request.js';
import { ask, keptWriting, shownAccount } from './shown.js';

const ERC20_ABI = [
  'function balanceOf(address) view returns (uint256)',
  'function transfer(address to, uint256 value) returns (bool)',
];

const GAS_FALLBACK = 60000000000n;
const PAY_GAS_LIMIT = 100000;
const PAY_CONFIRMATIONS = 2;

// 50 % above the node's gas price, remainder dropped; 60 gwei when the node reports none.
export function gasPriceRule(g) {
  if (g === null || g === undefined) return GAS_FALLBACK;
  return (BigInt(g) * 15n) / 10n;
}

function transferData(to, units) {
  return new Interface(ERC20_ABI).encodeFunctionData('transfer', [to, units]);
}

// `blockTag` 'pending' counts the transfers the node holds but has not mined yet.
export async function tokenBalance(token, who, blockTag) {
  return new Contract(token, ERC20_ABI, provider).balanceOf(who, blockTag ? { blockTag } : {});
}

// A typed decimal number split into its digits, exactly: sign, whole digits and fraction digits
// (leading and trailing zeros dropped), with an optional exponent applied; null when the text is
// no plain number.
export function decimalParts(text) {
  const m = /^([+-]?)(\d*)(?:\.(\d*))?(?:[eE]([+-]?\d{1,4}))?$/.exec(String(text === null || text === undefined ? '' : text).trim());
  if (!m || (m[2] === '' && !m[3])) return null;
  const digits = m[2] + (m[3] || '');
  const point = m[2].length + Number(m[4] || 0);
  const padded = point < 0 ? '0'.repeat(-point) + digits : digits.padEnd(point, '0');
  const at = Math.max(point, 0);
  const whole = padded.slice(0, at).replace(/^0+/, '');
  const frac = padded.slice(at).replace(/0+$/, '');
  return { negative: m[1] === '-' && (whole !== '' || frac !== ''), whole: whole || '0', frac };
}

export const AMOUNT_TOO_FINE = 'NUVUSD has 18 decimals at most';

// A positive typed NUVUSD amount in smallest units, read from its text with no floating point:
// {units, text} (`text` its exact plain decimal), {tooFine: true} with more than 18 decimals,
// null for no number, zero or a negative amount.
export function typedAmount(text) {
  const d = decimalParts(text);
  if (!d || d.negative) return null;
  const u = partsUnits(d);
  if (u.tooFine) return u;
  return u.units > 0n ? { units: u.units, text: unitsText(u.units) } : null;
}

// Decimal parts as smallest units at 18 decimals, the sign kept; {tooFine: true} beyond 18.
function partsUnits(d) {
  if (d.frac.length > 18) return { tooFine: true };
  const units = BigInt(d.whole) * 10n ** 18n + BigInt(d.frac.padEnd(18, '0'));
  return { units: d.negative ? -units : units };
}

// A decimal a rail's JSON names, as a text or a number (read from its own text: String(1e-7)
// is "1e-7"), split exactly into its parts; null for anything else.
export function railDecimal(v) {
  const readable = typeof v === 'string' || (typeof v === 'number' && Number.isFinite(v));
  return readable ? decimalParts(v) : null;
}

// An amount of NUVUSD in smallest units, exactly: whole units (a bigint) as they are; a rail's
// decimal (railDecimal) digit by digit at 18 decimals. Throws for anything else and for a finer
// amount.
export function toUnits(amount) {
  if (typeof amount === 'bigint') return amount;
  const d = railDecimal(amount);
  if (!d) throw new Error('no amount of NUVUSD: ' + JSON.stringify(amount === undefined ? null : amount));
  const u = partsUnits(d);
  if (u.tooFine) throw new Error(AMOUNT_TOO_FINE);
  return u.units;
}

// Decimal parts rounded to a whole number, halves upward, on the digits themselves.
export function wholeHalfUp(d) {
  return BigInt(d.whole) + (d.frac[0] >= '5' ? 1n : 0n);
}

// A held amount of smallest units as a decimal text with exactly `shown` decimals, the rest cut
// off (never rounded up): what the device holds is never shown as more than it is.
export function cutUnits(units, shown, decimals = 18) {
  const u = BigInt(units);
  const kept = (u < 0n ? -u : u) / 10n ** BigInt(decimals - shown);
  const one = 10n ** BigInt(shown);
  const frac = shown > 0 ? '.' + (kept % one).toString().padStart(shown, '0') : '';
  return (u < 0n ? '-' : '') + (kept / one).toString() + frac;
}

// Smallest units as their exact plain decimal, without trailing zeros.
export function unitsText(units, decimals = 18) {
  return cutUnits(units, decimals, decimals).replace(/\.?0+$/, '');
}

// How far a paid transaction got when its flow failed: 'sent' (mined, or taken by the node),
// 'maybe' (the node's answer was lost), 'pending' (not confirmed within the bound; both of these
// are still watched), 'replaced' (another transaction took its nonce) or 'reverted' (mined with
// a failed receipt): of the last two nothing went through.
export function paidLine(word, hash, how) {
  if (how === 'replaced') return '⚠ tx ' + hash + ' was replaced on the chain — this ' + word + ' did not go through.';
  if (how === 'reverted') return '⚠ tx ' + hash + ' reverted on the chain — this ' + word + ' did not go through; only its gas was spent.';
  if (how === 'pending') return '⏳ YOUR ' + word + ' IS STILL PENDING ON THE CHAIN — tx ' + hash;
  return '💰 YOUR ' + word + (how === 'maybe' ? ' MAY HAVE GONE THROUGH' : ' WENT THROUGH') + ' — tx ' + hash;
}

// Whether a hash is worth keeping for a later registration: not when nothing went through.
export function paidMayCount(how) {
  return how !== 'replaced' && how !== 'reverted';
}

// The one text of a failed payment: prefix and failure, then the paid hash with its advice,
// or, where the site says so, that nothing left the device.
export function payFailureText(t, err, hash, how) {
  let s = (t.prefix || '') + errText(err);
  if (hash) {
    s += '\n' + paidLine(t.paidWord || 'PAYMENT', hash, how);
    if (t.advice && paidMayCount(how)) s += '\n' + t.advice;
  } else if (t.noPayment) {
    s += '\nNo payment left this device.';
  }
  return s;
}

const PAY_QUEUED = '⏳ waiting — another payment is leaving this device first…';
const PAY_LINE_BUSY = 'Another payment is still running on this line.';

// Output line -> the run of the payment on it, from the press until the chain has settled its
// transaction: a press on the line meanwhile pays nothing and says so.
const PAY_BUSY = new Map();
// Output line -> {text, run, asked, show}: the text a payment run last wrote there for the account
// that pressed. While it stands and its run goes on or has named a paid hash, views on the line
// write below it.
const PAY_TEXT = new Map();

function lineKey(out) {
  return 'payment line ' + out.id;
}

// Output line -> {showing, text}: what a view wrote there while the texts kept for the account
// shown were written back (core/shown's keptWriting), so a payment's kept text set on the line
// in that same showing goes above it.
const LINE_KEPT = new WeakMap();

function payHolds(out) {
  const e = out ? PAY_TEXT.get(out) : null;
  return !!e && (e.run.running || !!e.run.hash) && e.asked.account === shownAccount() && out.textContent.startsWith(e.text);
}

// Writes a view's or another action's text on an output line that payments use: while a
// payment's text stands there (its flow runs, or it named a paid hash), the text goes below it.
export function lineWrite(out, text) {
  if (!out) return;
  const s = text === null || text === undefined ? '' : String(text);
  out.textContent = payHolds(out) ? PAY_TEXT.get(out).text + (s ? '\n\n' + s : '') : s;
  if (keptWriting()) LINE_KEPT.set(out, { showing: keptWriting(), text: out.textContent });
}

// A leave step: the payment texts of the account no longer shown go from their lines, so the
// next account is told nothing of them; those of a run still going or that named a hash are kept
// for their account and stand on their lines again once it is shown again.
export function payLinesLeave() {
  for (const [out, e] of PAY_TEXT) {
    if (e.asked.account === shownAccount()) continue;
    PAY_TEXT.delete(out);
    if (!out.textContent.startsWith(e.text)) continue;
    out.textContent = '';
    if (e.run.running || e.run.hash) e.asked.keep(lineKey(out), () => e.show(e.text));
  }
}

// One payment at a time per device, from its nonce read to the node's answer to its send.
const PAY_QUEUE = { busy: false, waiting: [] };
// Per signing address (lower case): nonce -> the run whose transaction the node holds at that
// nonce by its own word (it accepted it, or it was the first this page handed over there), kept
// while the run waits and, once it has ended, until the chain's count passes that nonce.
const PAY_SENT = new Map();
// Hash -> the run that handed that transaction to the node: a copy of a payment mined under
// another hash is the run's own only when no other run of this page sent it.
const PAY_HASH = new Map();
// The longest wait for a payment's confirmations before its button and first text come back; the
// watch goes on after it.
const CONFIRM_BOUND_MS = Math.min(45000, TIMEOUTS.chain);
const PAY_PENDING = Symbol('pending');
const NONCE_TAKEN = 'the chain node no longer holds it, and a later payment took its nonce';
const SAME_SENT = 'another payment of this device sent the same transaction';

function payTurn() {
  if (!PAY_QUEUE.busy) { PAY_QUEUE.busy = true; return null; }
  return new Promise((go) => PAY_QUEUE.waiting.push(go));
}

function payTurnDone() {
  const next = PAY_QUEUE.waiting.shift();
  if (next) next();
  else PAY_QUEUE.busy = false;
}

function pause(ms) {
  return new Promise((go) => setTimeout(go, ms));
}

// The node's JSON-RPC error answer to a send: nothing left the device.
class NodeRefusal extends Error {}

// Hands the raw transaction to the node. Resolves once the node took it; throws NodeRefusal
// when the node answered with an error, and any other error when its answer was lost.
async function sendRaw(raw) {
  if (!CFG.rpcUrl) throw new NodeRefusal('the rail configuration names no chain node (rpcUrl)');
  const payload = { jsonrpc: '2.0', id: 1, method: 'eth_sendRawTransaction', params: [raw] };
  let reply;
  try {
    // bounded like every chain read: a send that never answers must not hold the device's queue
    reply = await fetchJson(CFG.rpcUrl, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(payload) }, TIMEOUTS.chain);
  } catch (e) {
    if (!(e instanceof SyntaxError)) throw e;
    reply = null;
  }
  if (reply && typeof reply === 'object' && reply.error && typeof reply.error === 'object') {
    throw new NodeRefusal(typeof reply.error.message === 'string' && reply.error.message ? reply.error.message : 'the node refused the payment');
  }
  if (!reply || typeof reply !== 'object' || typeof reply.result !== 'string') {
    throw new Error('the chain node\'s answer could not be read');
  }
}

function sentBy(from) {
  const key = String(from).toLowerCase();
  if (!PAY_SENT.has(key)) PAY_SENT.set(key, new Map());
  return PAY_SENT.get(key);
}

// The nonce of the next payment of `from`: the lowest from the chain's count on that no
// transaction the node still holds uses. Above the node's pending count only this device's own
// transactions are known; below it a nonce of this device's whose transaction the node has
// dropped is a gap the chain waits for, and the next payment fills it.
async function nextNonce(from) {
  const sent = sentBy(from);
  const [mined, pending] = (await Promise.all([
    provider.getTransactionCount(from, 'latest'),
    provider.getTransactionCount(from, 'pending'),
  ])).map(Number);
  for (const [n, run] of sent) if (n < mined && !run.running) sent.delete(n);
  for (let n = mined; ; n += 1) {
    const run = sent.get(n);
    if (run ? !(await provider.getTransaction(run.hash)) : n >= pending) return n;
  }
}

// The node accepted `run`'s transaction at `nonce`: a run still waiting on another one there can
// no longer go through and ends as such; a transaction is claimed by one run only. Until the node
// says so (a refusal, or an answer lost) the run that holds the nonce keeps it.
function claimNonce(from, nonce, run, accepted) {
  const sent = sentBy(from);
  const before = sent.get(nonce);
  if (before && before !== run && !accepted) return;
  if (before && before !== run) before.take();
  sent.set(nonce, run);
}

// Whether another run holds the nonce with these very bytes: the chain's receipt of them is its.
function heldByOther(run) {
  const holder = sentBy(run.from).get(run.nonce);
  return !!holder && holder !== run && holder.hash === run.hash;
}

// A mined transaction as the chain's receipt tells it: gone through only with status 1.
function minedAs(receipt, hash) {
  if (receipt && receipt.status === 1) return { receipt, hash };
  return { how: 'reverted', hash, error: new Error('transaction reverted on the chain') };
}

// Resolves once the chain has settled the run's transaction: {receipt, hash} when it (or the same
// payment repriced elsewhere) is mined with status 1 and confirmed twice, {how, error[, hash]}
// when it (or that copy, whose hash it names) reverted or another transaction took its nonce.
// A read that fails is made again: the watch lasts the page's life.
function paySettles(run, response) {
  const chain = (async () => {
    for (;;) {
      try {
        const receipt = await response.wait(PAY_CONFIRMATIONS);
        if (heldByOther(run)) return { how: 'replaced', error: new Error(SAME_SENT) };
        return minedAs(receipt, run.hash);
      } catch (e) {
        if (isError(e, 'CALL_EXCEPTION') && e.receipt) return { how: 'reverted', error: e };
        if (isError(e, 'TRANSACTION_REPLACED')) {
          // the same payment at a new price was mined under the new hash, unless this page sent
          // that one for another payment; any other took its place
          const sender = PAY_HASH.get(e.hash);
          if (e.reason === 'repriced' && (!sender || sender === run)) return minedAs(e.receipt, e.hash);
          return { how: 'replaced', error: e };
        }
        if (!run.running) return null;
        await pause(provider.pollingInterval);
      }
    }
  })();
  return Promise.race([chain, run.taken]);
}

// The signed bytes' own sender must be the account the payment started with: another account
// unlocked on the way would pay with its own money.
function signedBy(raw, from) {
  const signer = Transaction.from(raw).from;
  if (!signer || signer.toLowerCase() !== String(from).toLowerCase()) {
    throw new Error('the account changed before this payment was signed');
  }
}

// Whether the node may still hold the run's transaction: it has not handed one over yet, the
// chain's count has passed its nonce (its receipt is on the way), or the node names it. A read
// that fails counts as held.
async function lineHeld(run) {
  if (!run.hash || run.nonce === null) return true;
  try {
    const [tx, mined] = await Promise.all([
      provider.getTransaction(run.hash),
      provider.getTransactionCount(run.from, 'latest'),
    ]);
    return !!tx || Number(mined) > run.nonce;
  } catch (_) {
    return true;
  }
}

function payOut(site) {
  return typeof site.out === 'string' ? $$(site.out) : site.out;
}

// Runs one payment site. `site`:
//   out       output element (or its id): one payment at a time on it, until the chain settles it;
//             a press meanwhile pays nothing and says so, unless the node no longer holds that
//             payment's transaction: then the press goes ahead and the line is its own
//   button    element disabled until the payment ends or its confirmations outlast the bound
//   preview   the text without the bridge
//   check()   the site's own checks, first of all: a text refuses with that text, '' ends the
//             flow silently, nothing goes on; a thrown error is a failure. The signing address
//             is asked for before it: the account unlocked at the press is the one that pays
//   quote()   {token, to, chainId, amount[, label...]} after cfg(); amount as units (bigint), or
//             as the decimal text or number a rail named (zero included)
//   call(c)   optional {to, data}: a contract call instead of a token transfer (no balance check)
//   gasLimit  default 100000
//   confirm(q)  optional: asked before signing, after a first balance check (the one that counts
//             is read at the payment's turn); false writes texts.cancelled
//   texts     {build (or build()), shortfall(q, balance), queued, sign (or sign(q)), broadcast, broadcasted(hash), paid(hash, q),
//              success(reply, hash, q), prefix, paidWord, advice, noPayment, cancelled, failure(err, hash, how): the whole failure text}
//   register(hash, q, from)  the rail registration (reply must carry ok; throw otherwise)
//   after(reply, hash, q)    refreshes the views the payment changed (while its account is shown)
//   reveal()  optional: brings back the view of the line before one of the run's texts is written
// Every text is written for the account shown at the press: while another is shown it is kept
// for that one (core/shown). A payment whose confirmations outlast the bound writes its pending
// text and gives {ok: false, stage: 'pending', hash}; its flow goes on once the chain settles it.
// Gives {ok, hash, reply} or {ok: false, stage, hash}.
export async function payOnChain(site) {
  const out = payOut(site);
  const guard = out || site;
  const asked = ask();
  const before = PAY_BUSY.get(guard);
  if (before && (await lineHeld(before) || PAY_BUSY.get(guard) !== before)) {
    lineWrite(out, PAY_LINE_BUSY);
    return { ok: false, stage: 'busy' };
  }
  const t = site.texts || {};
  if (!inKrell()) {
    if (out) out.textContent = site.preview || 'Desktop app only.';
    return { ok: false, stage: 'preview' };
  }
  // a run whose transaction the node no longer holds gives the line up; it is watched all the same
  const run = { running: true, hash: null, from: null, nonce: null, lineBefore: before || null };
  run.taken = new Promise((go) => { run.take = () => go({ how: 'replaced', error: new Error(NONCE_TAKEN) }); });
  let how = 'sent';
  let sendError = null;
  const show = (text) => {
    if (site.reveal) site.reveal();
    // a text another action kept for the account on this line stands below the payment's
    const other = LINE_KEPT.get(out);
    const below = other && other.showing === keptWriting() && out.textContent === other.text ? other.text : '';
    out.textContent = text;
    PAY_TEXT.set(out, { text: out.textContent, run, asked, show });
    if (below) out.textContent += '\n\n' + below;
  };
  // the line is the run's until it ends or a later press takes it up
  const ownsLine = () => PAY_BUSY.get(guard) === run;
  const write = (text) => { if (out && ownsLine()) asked.keep(lineKey(out), () => show(text)); };
  // once a payment may have left, every text of the flow names its hash
  const say = (text) => write(run.hash && !String(text).includes(run.hash) ? text + '\ntx ' + run.hash : text);
  const failure = (e, h) => (t.failure ? t.failure(e, run.hash, h) : payFailureText(t, e, run.hash, h));
  const end = (result) => {
    run.running = false;
    if (ownsLine()) {
      const back = run.lineBefore;
      if (back && back.running) PAY_BUSY.set(guard, back);
      else PAY_BUSY.delete(guard);
      if (site.button) site.button.disabled = false;
    }
    run.lineBefore = null;
    return result;
  };
  const fail = (e) => {
    write(failure(e, how));
    return end({ ok: false, stage: run.hash ? 'after-broadcast' : 'before-broadcast', hash: run.hash, error: errText(e) });
  };
  // the rest of the flow once the chain has settled the transaction
  const settled = async (s) => {
    try {
      if (s.how) {
        how = s.how;
        if (s.hash) run.hash = s.hash;
        throw s.error;
      }
      how = 'sent';
      run.hash = s.hash;
      if (t.paid) say(t.paid(run.hash, q));
      let reply = null;
      if (site.register) reply = await site.register(run.hash, q, from);
      say(t.success ? t.success(reply, run.hash, q) : 'paid — tx ' + run.hash);
      if (site.after && asked.account === shownAccount()) {
        Promise.resolve().then(() => site.after(reply, run.hash, q)).catch(() => {});
      }
      return end({ ok: true, hash: run.hash, reply });
    } catch (e) {
      return fail(e);
    }
  };
  PAY_BUSY.set(guard, run);
  if (site.button) site.button.disabled = true;
  const fromRead = new Promise((go) => go(invoke('signer_address')));
  fromRead.catch(() => {});
  let from;
  let q;
  let response;
  try {
    if (site.check) {
      const refused = await site.check();
      if (typeof refused === 'string') {
        if (refused) write(refused);
        return end({ ok: false, stage: 'refused' });
      }
    }
    await cfg();
    from = await fromRead;
    if (!from) throw new Error('wallet is locked');
    if (t.build) write(typeof t.build === 'function' ? t.build() : t.build);
    q = Object.assign({}, await site.quote(CFG, from));
    const call = site.call ? await site.call(CFG) : null;
    const units = call ? 0n : toUnits(q.amount);
    if (units < 0n) throw new Error('there is nothing to pay (the amount is below zero)');
    const short = (bal) => {
      write(t.shortfall ? t.shortfall(q, bal) : 'This device holds less than ' + q.amount + ' NUVUSD.');
      return end({ ok: false, stage: 'shortfall' });
    };
    if (site.confirm) {
      // the user is not asked to confirm what the device cannot pay
      if (!call) {
        const bal = await tokenBalance(q.token, from);
        if (bal < units) return short(bal);
      }
      if (!(await site.confirm(q))) {
        write(t.cancelled || 'Cancelled.');
        return end({ ok: false, stage: 'cancelled' });
      }
    }
    const turn = payTurn();
    if (turn) { write(t.queued || PAY_QUEUED); await turn; }
    try {
      // what the payments before this one left, counted with what the node has not mined yet
      if (!call) {
        const bal = await tokenBalance(q.token, from, 'pending');
        if (bal < units) return short(bal);
      }
      if (t.sign) say(typeof t.sign === 'function' ? t.sign(q) : t.sign);
      const data = call ? call.data : transferData(q.to, units);
      const [nonce, fee, startBlock] = await Promise.all([
        nextNonce(from),
        provider.getFeeData(),
        provider.getBlockNumber(),
      ]);
      const raw = await invoke('signer_sign_transaction', {
        nonce,
        gasPrice: gasPriceRule(fee.gasPrice).toString(),
        gasLimit: site.gasLimit || PAY_GAS_LIMIT,
        to: call ? call.to : q.token,
        value: '0',
        data,
        chainId: Number(q.chainId) || 137,
      });
      signedBy(raw, from);
      // the hash is the signed transaction's own: known before the node is asked
      run.hash = keccak256(raw);
      run.from = from;
      run.nonce = nonce;
      if (t.broadcast) say(t.broadcast);
      try {
        await sendRaw(raw);
        claimNonce(from, nonce, run, true);
      } catch (e) {
        if (e instanceof NodeRefusal) {
          run.hash = null;
          throw e;
        }
        // the node's answer was lost: the transaction is watched all the same, and a run that
        // holds its nonce keeps it
        claimNonce(from, nonce, run, false);
        how = 'maybe';
        sendError = e;
      }
      PAY_HASH.set(run.hash, run);
      response = new TransactionResponse(Transaction.from(raw), provider).replaceableTransaction(startBlock);
    } finally {
      payTurnDone();
    }
  } catch (e) {
    return fail(e);
  }
  if (t.broadcasted) say(t.broadcasted(run.hash, q));
  const settling = paySettles(run, response);
  let timer;
  const bound = new Promise((go) => { timer = setTimeout(() => go(PAY_PENDING), CONFIRM_BOUND_MS); });
  const first = await Promise.race([settling, bound]);
  clearTimeout(timer);
  if (first !== PAY_PENDING) return settled(first);
  // the button and the first text come back at the bound; the line stays held while the watch goes on
  if (how === 'maybe') write(failure(sendError, 'maybe'));
  else write(failure(new Error('confirmation still pending after ' + CONFIRM_BOUND_MS / 1000 + ' s'), 'pending'));
  if (site.button && ownsLine()) site.button.disabled = false;
  settling.then(settled);
  return { ok: false, stage: 'pending', hash: run.hash };
}

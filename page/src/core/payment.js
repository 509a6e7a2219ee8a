// On-chain payments: every NUVUSD transfer (and the one agents-contract call) of the page is
// signed on the device and sent to the rail-named node by payOnChain, one payment at a time per
// device. A payment's hash is its signed transaction's own, named by every text of its flow from
// the moment the transaction is handed to the node.
import { Contract, Interface, Transaction, TransactionResponse, isError, keccak256, parseUnits } from 'ethers';
import { inKrell, invoke } from './bridge.js';
import { $$, errText } from './helpers.js';
import { cfg, CFG, provider } from './rail.js';
import { TIMEOUTS, fetchJson } from './request.js';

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

// A decimal NUVUSD amount (text or number) or whole smallest units (bigint) to units.
export function toUnits(amount) {
  if (typeof amount === 'bigint') return amount;
  return parseUnits(String(amount).trim(), 18);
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
  if (d.frac.length > 18) return { tooFine: true };
  const units = BigInt(d.whole) * 10n ** 18n + BigInt(d.frac.padEnd(18, '0'));
  return units > 0n ? { units, text: unitsText(units) } : null;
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
// 'maybe' (the node's answer was lost), 'pending' (not confirmed within the bound), 'replaced'
// (another transaction took its nonce) or 'reverted' (mined with a failed receipt): of the last
// two nothing went through.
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

// Output lines with a payment running on them: a second payment on the same line does nothing.
const PAY_BUSY = new Set();
// The text a payment flow last wrote on its line, while the flow runs or once it has named a
// paid hash; views that refresh such a line leave it while that text stands.
const PAY_TEXT = new WeakMap();

function payHolds(out) {
  return !!out && PAY_TEXT.has(out) && out.textContent.startsWith(PAY_TEXT.get(out));
}

// Writes a view's or another action's text on an output line that payments use: while a
// payment's text stands there (its flow runs, or it named a paid hash), the text goes below it.
export function lineWrite(out, text) {
  if (!out) return;
  const s = text === null || text === undefined ? '' : String(text);
  out.textContent = payHolds(out) ? PAY_TEXT.get(out) + (s ? '\n\n' + s : '') : s;
}

// One payment at a time per device, from its nonce read to the node's answer to its send.
const PAY_QUEUE = { busy: false, waiting: [] };
// Per signing address, the last transaction the node took: {next: its nonce + 1, hash}. Its
// nonce + 1 is the lowest the next payment may use, for as long as the node knows it.
const PAY_NONCE = new Map();
// The longest wait for a payment's confirmations.
const CONFIRM_BOUND_MS = Math.min(45000, TIMEOUTS.chain);

function payTurn() {
  if (!PAY_QUEUE.busy) { PAY_QUEUE.busy = true; return null; }
  return new Promise((go) => PAY_QUEUE.waiting.push(go));
}

function payTurnDone() {
  const next = PAY_QUEUE.waiting.shift();
  if (next) next();
  else PAY_QUEUE.busy = false;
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

// The nonce of the next payment of `from`: the node's pending count, or one above this device's
// last transaction when the node counts less (a node behind a balancer that lags) but still
// knows that transaction; one it has dropped will never be mined, so the node's count holds.
async function nextNonce(from) {
  const key = String(from).toLowerCase();
  const pending = Number(await provider.getTransactionCount(from, 'pending'));
  const last = PAY_NONCE.get(key);
  if (!last || last.next <= pending) return pending;
  if (await provider.getTransaction(last.hash)) return last.next;
  PAY_NONCE.delete(key);
  return pending;
}

// The signed bytes' own sender must be the account the payment started with: another account
// unlocked on the way would pay with its own money.
function signedBy(raw, from) {
  const signer = Transaction.from(raw).from;
  if (!signer || signer.toLowerCase() !== String(from).toLowerCase()) {
    throw new Error('the account changed before this payment was signed');
  }
}

function payOut(site) {
  return typeof site.out === 'string' ? $$(site.out) : site.out;
}

// Runs one payment site. `site`:
//   out       output element (or its id): one payment at a time on it; a press while one runs
//             changes nothing. button: element disabled while the run lasts
//   preview   the text without the bridge
//   check()   the site's own checks, first of all: a text refuses with that text, '' ends the
//             flow silently, nothing goes on; a thrown error is a failure
//   quote()   {token, to, chainId, amount[, label...]} after cfg(); amount as decimal text or units
//   call(c)   optional {to, data}: a contract call instead of a token transfer (no balance check)
//   gasLimit  default 100000
//   confirm(q)  optional: asked before signing, after a first balance check (the one that counts
//             is read at the payment's turn); false writes texts.cancelled
//   texts     {shortfall(q, balance), queued, sign (or sign(q)), broadcast, broadcasted(hash), paid(hash, q), success(reply, hash, q),
//              prefix, paidWord, advice, noPayment, cancelled, failure(err, hash, how): the whole failure text}
//   register(hash, q, from)  the rail registration (reply must carry ok; throw otherwise)
//   after(reply, hash, q)    refreshes the views the payment changed
// Gives {ok, hash, reply} or {ok: false, stage, hash}.
export async function payOnChain(site) {
  const out = payOut(site);
  const guard = out || site;
  if (PAY_BUSY.has(guard)) return { ok: false, stage: 'busy' };
  const t = site.texts || {};
  let hash = null;
  let how = 'sent';
  const write = (text) => {
    if (!out) return;
    out.textContent = text;
    PAY_TEXT.set(out, out.textContent);
  };
  // once a payment may have left, every text of the flow names its hash
  const say = (text) => write(hash && !String(text).includes(hash) ? text + '\ntx ' + hash : text);
  if (!inKrell()) {
    if (out) out.textContent = site.preview || 'Desktop app only.';
    return { ok: false, stage: 'preview' };
  }
  PAY_BUSY.add(guard);
  if (site.button) site.button.disabled = true;
  try {
    if (site.check) {
      const refused = await site.check();
      if (typeof refused === 'string') {
        if (refused) write(refused);
        return { ok: false, stage: 'refused' };
      }
    }
    await cfg();
    const from = await invoke('signer_address');
    if (!from) throw new Error('wallet is locked');
    const q = Object.assign({}, await site.quote(CFG, from));
    const call = site.call ? await site.call(CFG) : null;
    const units = call ? 0n : toUnits(q.amount);
    if (!call && units <= 0n) throw new Error('there is nothing to pay (the amount is zero)');
    const short = (bal) => {
      write(t.shortfall ? t.shortfall(q, bal) : 'This device holds less than ' + q.amount + ' NUVUSD.');
      return { ok: false, stage: 'shortfall' };
    };
    if (site.confirm) {
      // the user is not asked to confirm what the device cannot pay
      if (!call) {
        const bal = await tokenBalance(q.token, from);
        if (bal < units) return short(bal);
      }
      if (!(await site.confirm(q))) {
        write(t.cancelled || 'Cancelled.');
        return { ok: false, stage: 'cancelled' };
      }
    }
    const turn = payTurn();
    if (turn) { write(t.queued || PAY_QUEUED); await turn; }
    let sent;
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
      hash = keccak256(raw);
      if (t.broadcast) say(t.broadcast);
      try {
        await sendRaw(raw);
      } catch (e) {
        if (e instanceof NodeRefusal) hash = null;
        else how = 'maybe';
        throw e;
      }
      PAY_NONCE.set(String(from).toLowerCase(), { next: nonce + 1, hash });
      sent = new TransactionResponse(Transaction.from(raw), provider).replaceableTransaction(startBlock);
    } finally {
      payTurnDone();
    }
    if (t.broadcasted) say(t.broadcasted(hash, q));
    let receipt;
    try {
      receipt = await sent.wait(PAY_CONFIRMATIONS, CONFIRM_BOUND_MS);
    } catch (e) {
      if (isError(e, 'TIMEOUT')) {
        how = 'pending';
        throw new Error('confirmation still pending after ' + CONFIRM_BOUND_MS / 1000 + ' s', { cause: e });
      }
      if (isError(e, 'CALL_EXCEPTION') && e.receipt) { how = 'reverted'; throw e; }
      if (!isError(e, 'TRANSACTION_REPLACED')) throw e;
      // the same payment at a new price went through under the new hash; any other took its place
      if (e.reason !== 'repriced') { how = 'replaced'; throw e; }
      hash = e.hash;
      receipt = e.receipt;
    }
    if (!receipt || receipt.status !== 1) {
      how = 'reverted';
      throw new Error('transaction reverted on the chain');
    }
    if (t.paid) say(t.paid(hash, q));
    let reply = null;
    if (site.register) reply = await site.register(hash, q, from);
    say(t.success ? t.success(reply, hash, q) : 'paid — tx ' + hash);
    if (site.after) Promise.resolve().then(() => site.after(reply, hash, q)).catch(() => {});
    return { ok: true, hash, reply };
  } catch (e) {
    write(t.failure ? t.failure(e, hash, how) : payFailureText(t, e, hash, how));
    return { ok: false, stage: hash ? 'after-broadcast' : 'before-broadcast', hash, error: errText(e) };
  } finally {
    PAY_BUSY.delete(guard);
    if (site.button) site.button.disabled = false;
    if (out && !hash) PAY_TEXT.delete(out);
  }
}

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

export async function tokenBalance(token, who) {
  return new Contract(token, ERC20_ABI, provider).balanceOf(who);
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

// How far a paid transaction got when its flow failed: 'sent' (the node took it), 'maybe' (the
// node's answer was lost), 'replaced' (another transaction took its nonce; it did not go through).
export function paidLine(word, hash, how) {
  if (how === 'replaced') return '⚠ tx ' + hash + ' was replaced on the chain — this ' + word + ' did not go through.';
  return '💰 YOUR ' + word + (how === 'maybe' ? ' MAY HAVE GONE THROUGH' : ' WENT THROUGH') + ' — tx ' + hash;
}

// The one text of a failed payment: prefix and failure, then the paid hash with its advice,
// or, where the site says so, that nothing left the device.
export function payFailureText(t, err, hash, how) {
  let s = (t.prefix || '') + errText(err);
  if (hash) {
    s += '\n' + paidLine(t.paidWord || 'PAYMENT', hash, how);
    if (t.advice && how !== 'replaced') s += '\n' + t.advice;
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

export function payHolds(out) {
  return !!out && PAY_TEXT.has(out) && PAY_TEXT.get(out) === out.textContent;
}

// One payment at a time per device, from its nonce read to the node's answer to its send.
const PAY_QUEUE = { busy: false, waiting: [] };
// The lowest nonce each signing address may use next: one above the last one the node took.
const PAY_NONCE = new Map();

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
//   confirm(q)  optional: asked after the balance check, before signing; false writes texts.cancelled
//   texts     {shortfall(q), queued, sign (or sign(q)), broadcast, broadcasted(hash), paid(hash, q), success(reply, hash, q),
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
    if (!call && site.balanceCheck !== false) {
      const bal = await tokenBalance(q.token, from);
      if (bal < units) {
        write(t.shortfall ? t.shortfall(q) : 'This device holds less than ' + q.amount + ' NUVUSD.');
        return { ok: false, stage: 'shortfall' };
      }
    }
    if (site.confirm && !(await site.confirm(q))) {
      write(t.cancelled || 'Cancelled.');
      return { ok: false, stage: 'cancelled' };
    }
    const turn = payTurn();
    if (turn) { write(t.queued || PAY_QUEUED); await turn; }
    let sent;
    try {
      if (t.sign) say(typeof t.sign === 'function' ? t.sign(q) : t.sign);
      const data = call ? call.data : transferData(q.to, units);
      const [pending, fee, startBlock] = await Promise.all([
        provider.getTransactionCount(from, 'pending'),
        provider.getFeeData(),
        provider.getBlockNumber(),
      ]);
      const key = String(from).toLowerCase();
      const nonce = Math.max(Number(pending), PAY_NONCE.get(key) || 0);
      const raw = await invoke('signer_sign_transaction', {
        nonce,
        gasPrice: gasPriceRule(fee.gasPrice).toString(),
        gasLimit: site.gasLimit || PAY_GAS_LIMIT,
        to: call ? call.to : q.token,
        value: '0',
        data,
        chainId: Number(q.chainId) || 137,
      });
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
      PAY_NONCE.set(key, nonce + 1);
      sent = new TransactionResponse(Transaction.from(raw), provider).replaceableTransaction(startBlock);
    } finally {
      payTurnDone();
    }
    if (t.broadcasted) say(t.broadcasted(hash, q));
    let receipt;
    try {
      receipt = await sent.wait(PAY_CONFIRMATIONS);
    } catch (e) {
      if (!isError(e, 'TRANSACTION_REPLACED')) throw e;
      // the same payment at a new price went through under the new hash; any other took its place
      if (e.reason !== 'repriced') { how = 'replaced'; throw e; }
      hash = e.hash;
      receipt = e.receipt;
    }
    if (!receipt || receipt.status !== 1) throw new Error('transaction failed on chain');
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

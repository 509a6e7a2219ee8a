// On-chain payments: every NUVUSD transfer (and the one agents-contract call) of the page is
// signed on the device and broadcast through the rail-named node by payOnChain.
import { Contract, Interface, parseUnits } from 'ethers';
import { inKrell, invoke } from './bridge.js';
import { $$, errText } from './helpers.js';
import { cfg, CFG, provider } from './rail.js';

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

// The one text of a failed payment: prefix and failure, then the paid hash with its advice,
// or, where the site says so, that nothing left the device.
export function payFailureText(t, err, hash) {
  let s = (t.prefix || '') + errText(err);
  if (hash) {
    s += '\n💰 YOUR ' + (t.paidWord || 'PAYMENT') + ' WENT THROUGH — tx ' + hash;
    if (t.advice) s += '\n' + t.advice;
  } else if (t.noPayment) {
    s += '\nNo payment left this device.';
  }
  return s;
}

const PAY_BUSY = new Set();

function payOut(site) {
  return typeof site.out === 'string' ? $$(site.out) : site.out;
}

// Runs one payment site. `site`:
//   key       busy guard: a second run with the same key while one is under way does nothing
//   out       output element (or its id); button: element disabled while the run lasts
//   preview   the text without the bridge; check(): the site's own input checks (throw to refuse)
//   quote()   {token, to, chainId, amount[, label...]} after cfg(); amount as decimal text or units
//   call      optional {to, data}: a contract call instead of a token transfer (no balance check)
//   gasLimit  default 100000
//   confirm(q)  optional: asked after the balance check, before signing; false writes texts.cancelled
//   texts     {shortfall(q), sign, broadcast, broadcasted(hash), paid(hash, q), success(reply, hash, q),
//              prefix, paidWord, advice, noPayment, cancelled, failure(err, hash): the whole failure text}
//   register(hash, q, from)  the rail registration (reply must carry ok; throw otherwise)
//   after(reply, hash, q)    refreshes the views the payment changed
// Gives {ok, hash, reply} or {ok: false, stage, hash}.
export async function payOnChain(site) {
  const out = payOut(site);
  const t = site.texts || {};
  const write = (text) => { if (out) out.textContent = text; };
  if (!inKrell()) {
    write(site.preview || 'Desktop app only.');
    return { ok: false, stage: 'preview' };
  }
  const key = site.key || 'pay';
  if (PAY_BUSY.has(key)) return { ok: false, stage: 'busy' };
  PAY_BUSY.add(key);
  if (site.button) site.button.disabled = true;
  let hash = null;
  // once a hash is paid, every text of the flow names it
  const say = (text) => write(hash && !String(text).includes(hash) ? text + '\ntx ' + hash : text);
  try {
    if (site.check) await site.check();
    await cfg();
    const from = await invoke('signer_address');
    if (!from) throw new Error('wallet is locked');
    const q = Object.assign({}, await site.quote(CFG, from));
    const isCall = !!site.call;
    const units = isCall ? 0n : toUnits(q.amount);
    if (!isCall && site.balanceCheck !== false) {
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
    if (t.sign) say(t.sign);
    const txTo = isCall ? site.call.to : q.token;
    const data = isCall ? site.call.data : transferData(q.to, units);
    const [nonce, fee] = await Promise.all([
      provider.getTransactionCount(from, 'pending'),
      provider.getFeeData(),
    ]);
    const raw = await invoke('signer_sign_transaction', {
      nonce: Number(nonce),
      gasPrice: gasPriceRule(fee.gasPrice).toString(),
      gasLimit: site.gasLimit || PAY_GAS_LIMIT,
      to: txTo,
      value: '0',
      data,
      chainId: Number(q.chainId) || 137,
    });
    if (t.broadcast) say(t.broadcast);
    const tx = await provider.broadcastTransaction(raw);
    hash = tx.hash;
    if (t.broadcasted) say(t.broadcasted(hash, q));
    const receipt = await tx.wait(PAY_CONFIRMATIONS);
    if (!receipt || receipt.status !== 1) throw new Error('transaction failed on chain');
    if (t.paid) say(t.paid(hash, q));
    let reply = null;
    if (site.register) reply = await site.register(hash, q, from);
    say(t.success ? t.success(reply, hash, q) : 'paid — tx ' + hash);
    if (site.after) Promise.resolve().then(() => site.after(reply, hash, q)).catch(() => {});
    return { ok: true, hash, reply };
  } catch (e) {
    write(t.failure ? t.failure(e, hash) : payFailureText(t, e, hash));
    return { ok: false, stage: hash ? 'after-broadcast' : 'before-broadcast', hash, error: errText(e) };
  } finally {
    PAY_BUSY.delete(key);
    if (site.button) site.button.disabled = false;
  }
}

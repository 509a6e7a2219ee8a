// The spending identity: a name's credits, funding them on-chain, single-use cards and the
// card's 3DS code. The card lives only in payCardOut; the key only in PAY (page memory), both
// until the account shown changes.
import { inKrell } from '../core/bridge.js';
import { $$, bindClick, errText, numberOfText, onEnter, orMark, valueOfField } from '../core/helpers.js';
import { decimalParts, payFailureText, payKind, payOnChain, wholeHalfUp } from '../core/payment.js';
import { ask, shownAccount } from '../core/shown.js';
import { enc, nameKey, normName, railGet, railMaybe, railPost, storedKey } from '../core/rail.js';
import { onePress } from '../core/press.js';

const PAY = { name: '', key: '' };

// Rounded half up on the typed digits themselves, exactly (a bigint); nothing readable gives 0.
export function wholeUnits(text) {
  const d = decimalParts(text);
  if (!d) return 0n;
  return d.negative ? -BigInt(d.whole) : wholeHalfUp(d);
}

export function wholeAmount(text) {
  return Number(wholeUnits(text));
}

// The top-up names its amount as a JSON number, exact only up to 2^53 - 1.
const FUND_MAX = BigInt(Number.MAX_SAFE_INTEGER);
export const FUND_TOO_LARGE = 'Whole NUVUSD amounts up to ' + FUND_MAX + ' — a larger amount cannot be credited exactly.';

// The whole amount a funding pays and credits, or the text that refuses it.
export function fundAmount(text) {
  const whole = wholeUnits(text);
  if (whole < 1n) return { refused: 'Whole NUVUSD amounts, 1 or more.' };
  if (whole > FUND_MAX) return { refused: FUND_TOO_LARGE };
  return { n: Number(whole) };
}

// A value of a rail record as text: missing as empty, records and lists as compact JSON.
function textOfValue(v) {
  if (v === undefined || v === null) return '';
  if (typeof v === 'object') return JSON.stringify(v);
  return String(v);
}

// The issued card's lines: the card's plain fields in the record's order, then the holder,
// the billing address, the charge and the note.
export function cardText(r) {
  const lines = ['💳 SINGLE-USE CARD — shown once, never stored. Use it now.'];
  const card = r.card && typeof r.card === 'object' && !Array.isArray(r.card) ? r.card : {};
  for (const [k, v] of Object.entries(card)) {
    if (typeof v === 'number' || typeof v === 'string' || typeof v === 'boolean') lines.push(k + ': ' + v);
  }
  lines.push('cardholder: ' + textOfValue(r.cardholder));
  lines.push('billing: ' + textOfValue(r.billing));
  lines.push('charged: ' + textOfValue(r.chargedNuvusd) + ' NUVUSD');
  lines.push(textOfValue(r.note));
  return lines.join('\n');
}

export function threeDsLine(r) {
  if (!r || r.ok === false) return '3DS unavailable: ' + (r && r.error ? String(r.error) : '');
  return '3DS: ' + JSON.stringify(r).slice(0, 300);
}

async function payLink() {
  const bal = $$('payBal');
  if (!inKrell()) { bal.textContent = 'desktop app only'; return; }
  const name = normName(valueOfField('payName'));
  if (!name) { bal.textContent = 'enter a name'; return; }
  const asked = ask();
  let key;
  try {
    key = await nameKey(name);
  } catch (e) {
    if (!asked.live()) return;
    bal.textContent = errText(e);
    $$('payBox').classList.add('hidden');
    return;
  }
  if (!asked.live()) return;
  if (!key) {
    bal.textContent = 'no key for "' + name + '" — claim it in the Device key panel first';
    $$('payBox').classList.add('hidden');
    return;
  }
  // the funding line's last result was another name's: it goes with that link, unless its
  // payment still runs (its hash must stay on screen)
  if (name !== PAY.name && !FUNDING.has(PAY.name)) $$('payFundOut').textContent = '';
  PAY.name = name;
  PAY.key = key;
  $$('payBox').classList.remove('hidden');
  $$('payCardOut').textContent = '';
  payRefresh();
  payDesk();
}

// The names whose funding runs now.
const FUNDING = new Set();

// Only the latest read writes the line, with the name it read for.
async function payRefresh() {
  if (!PAY.key) return;
  const asked = ask('credits');
  const { name, key } = PAY;
  const r = await railMaybe('/api/wallet/credits/' + enc(name), key);
  if (!asked.live()) return;
  $$('payBal').textContent = r && r.credits !== undefined && r.credits !== null
    ? name + '.quorl credits: ' + r.credits + ' NUVUSD'
    : 'balance unavailable';
}

async function payDesk() {
  const asked = ask();
  const r = await railMaybe('/api/pay/agentcard/status');
  if (!asked.live()) return;
  $$('payDesk').textContent = r && r.ready
    ? 'Desk open — ' + orMark(r.rateNuvPerUsd) + ' NUVUSD per $1, single-use, up to $' + orMark(r.maxCardUsd) + '. The number shows ONCE below; use it, then it dies.'
    : 'Desk warming up — issuing opens when the operator account clears.';
}

function creditFailedText(hash, error) {
  return 'Paid on-chain (tx ' + hash + ') but crediting failed: ' + error + ' — the hash is your proof, it can be re-registered.';
}

// The funding's end once the payment is confirmed: credited, or the crediting-failed text.
export function fundedText(r, hash) {
  if (r && r.ok === true) return '✅ Credited ' + orMark(r.credited) + ' NUVUSD — balance ' + orMark(r.balance) + '.';
  return creditFailedText(hash, r && r.error ? r.error : '');
}

const FUND_TEXTS = { prefix: 'Fund failed: ', paidWord: 'PAYMENT', advice: 'Keep that hash: the top-up can be re-registered with it.' };

// The linked identity as it was when an answer of its own was asked for, brought back to show
// that answer: the leave of its account hid the box and unlinked it.
function payRelink(name, key) {
  if (!$$('payBox').classList.contains('hidden')) return;
  PAY.name = name;
  PAY.key = key;
  $$('payBox').classList.remove('hidden');
  payRefresh();
  payDesk();
}

payKind('funding', {
  texts: (f) => ({
    shortfall: (q) => 'Device holds less than ' + q.amount + ' NUVUSD on-chain — use Get NUVUSD in the Store panel.',
    sign: '1/3 signing the transfer on this device…',
    broadcast: '2/3 broadcasting…',
    paid: (hash) => '2/3 paid — tx ' + hash + '\n3/3 crediting ' + f.name + '…',
    success: fundedText,
    failure: (e, hash, how) => (hash && how === 'sent' ? creditFailedText(hash, errText(e)) : payFailureText(FUND_TEXTS, e, hash, how)),
  }),
  after: () => payRefresh(),
});

const keyRefusedText = (name) => 'The rail no longer takes the key this device holds for "' + name +
  '" — claim it again in the Device key panel. Nothing was paid.';

async function payFund() {
  const out = $$('payFundOut');
  const name = PAY.name;
  const key = PAY.key;
  let n = 0;
  FUNDING.add(name);
  const res = await payOnChain({
    kind: 'funding',
    out,
    preview: 'Desktop app only.',
    reveal: () => payRelink(name, key),
    // the key that credits the payment is read before anything is paid: a read that fails stops it
    check: async () => {
      const a = fundAmount(valueOfField('payFundAmt'));
      if (a.refused) return a.refused;
      n = a.n;
      const key = await storedKey(name);
      if (!key) return 'no key for "' + name + '" — claim it in the Device key panel first';
      // a key the rail no longer takes would leave the payment uncredited
      const held = await railMaybe('/api/wallet/credits/' + enc(name), key);
      return held && held.error === 'bad_key' ? keyRefusedText(name) : undefined;
    },
    quote: async () => {
      const q = await railGet('/api/wallet/quote');
      return { token: q.nuvusd, to: q.treasury, chainId: q.chainId, amount: String(n) };
    },
    facts: () => ({ name }),
    // a funding of the same name and amount is the same item
    item: () => {
      const a = fundAmount(valueOfField('payFundAmt'));
      return a.refused ? null : name + ' ' + a.n;
    },
    // made with the name's key from the credential store, which the ledger does not keep
    register: (q, from) => ({ path: '/api/wallet/topup', body: { buyer: from, amount: n }, keyName: name, plain: true }),
  }).finally(() => FUNDING.delete(name));
  if (res.hash && !res.ok) payRefresh();
}

async function payCard() {
  const out = $$('payCardOut');
  if (!PAY.key) return;
  const n = numberOfText(valueOfField('payCardUsd'));
  const usd = Number.isFinite(n) ? n : 0;
  out.textContent = 'Requesting a $' + usd + ' single-use card…';
  const asked = ask();
  const { name, key } = PAY;
  try {
    const r = await railPost('/api/pay/agentcard/card', { usd }, key);
    // a card charged while its account was left is shown to that account alone, once it is shown again
    if (!asked.live()) {
      if (r && r.ok === true) asked.keep('issued card', () => { payRelink(name, key); $$('payCardOut').textContent = cardText(r); });
      return;
    }
    if (r && r.ok === true) out.textContent = cardText(r);
    else out.textContent = 'Card not issued: ' + (r && r.error ? r.error : '') + (r && r.refunded === true ? ' (your NUVUSD was refunded)' : '');
  } catch (e) {
    if (asked.live()) out.textContent = 'Card request failed: ' + errText(e);
    return;
  }
  payRefresh();
}

async function pay3ds() {
  const out = $$('payCardOut');
  if (!PAY.key) return;
  const asked = ask();
  let r;
  try { r = await railPost('/api/pay/agentcard/3ds', {}, PAY.key); } catch (_) { r = null; }
  if (!asked.live()) return;
  const line = threeDsLine(r);
  out.textContent = out.textContent ? out.textContent + '\n' + line : line;
}

// The name field names a name of the account shown (the spending identity, a lease's payout, a
// guest key's bill): its text is kept per account, in local storage, and a change of account
// shown puts the next one's there (or empties it).
const NAMES_KEPT = 'kvd.payName.of';
let nameOwner = null;

function namesKept() {
  try {
    const m = JSON.parse(window.localStorage.getItem(NAMES_KEPT) || '{}');
    return m && typeof m === 'object' && !Array.isArray(m) ? m : {};
  } catch (_) {
    return {};
  }
}

function keepName(account, text) {
  const m = namesKept();
  m[account] = text;
  try { window.localStorage.setItem(NAMES_KEPT, JSON.stringify(m)); } catch (_) { /* kept for this page life only */ }
}

function nameFieldSwitch() {
  const f = $$('payName');
  if (!f) return;
  const next = shownAccount();
  if (nameOwner) keepName(nameOwner, f.value);
  const m = namesKept();
  const own = (a) => Object.prototype.hasOwnProperty.call(m, a);
  // the text the device kept from an earlier start may be another account's
  const others = Object.keys(m).some((a) => a !== next && m[a] === f.value);
  if (next && own(next)) f.value = m[next];
  else if (nameOwner || others) f.value = '';
  nameOwner = next;
}

// A lock, or the unlock of another account, unlinks the spending identity: its key spends the
// credits of a name of the account shown before. The card and the lines go with it (the payment
// routine keeps the funding line's texts for that account); an answer still under way shows
// nothing to the next account, and a card issued meanwhile is kept for its own.
export function payForget() {
  PAY.name = '';
  PAY.key = '';
  nameFieldSwitch();
  const box = $$('payBox');
  if (!box) return;
  box.classList.add('hidden');
  $$('payBal').textContent = '';
  $$('payCardOut').textContent = '';
  $$('payDesk').textContent = '…';
}

export function spendBind() {
  bindClick('payLink', payLink);
  onEnter('payName', payLink);
  const f = $$('payName');
  if (f) f.addEventListener('input', () => { if (shownAccount()) keepName(shownAccount(), f.value); });
  bindClick('payFund', payFund);
  bindClick('payCard', () => onePress('card', 'payCard', payCard));
  bindClick('pay3ds', pay3ds);
}

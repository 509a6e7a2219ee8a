// Staking a line's incentive pool: the pool view, funding it on-chain, and the withdrawal with
// its notice period.
import { inKrell, invoke } from '../core/bridge.js';
import { $$, bindClick, errText, localDateTime, orMark, priceNumber, short, valueOfField } from '../core/helpers.js';
import { AMOUNT_TOO_FINE, lineWrite, payFailureText, payKind, payOnChain, plainDecimal, typedAmount } from '../core/payment.js';
import { Contract } from 'ethers';
import { CFG, cfg, enc, normName, provider, railGet, railPost, railRead } from '../core/rail.js';
import { ask } from '../core/shown.js';
import { onePress } from '../core/press.js';

export function ssName() {
  return normName(valueOfField('ssSld'));
}

// A percentage typed as a plain decimal text in basis points, computed on its digits with halves
// up (0.145 % is 15, where floating point gives 14); any other number text goes through Number.
function basisPoints(text) {
  const s = String(text === null || text === undefined ? '' : text).trim();
  const m = /^(\d*)(?:\.(\d*))?$/.exec(s);
  if (!m || (m[1] === '' && !m[2])) return Math.round(Number(s) * 100);
  const frac = (m[2] || '').padEnd(3, '0');
  const bps = Number(m[1] || '0') * 100 + Number(frac.slice(0, 2));
  return frac[2] >= '5' ? bps + 1 : bps;
}

// Pay rules from the three field texts: a field that does not read as a number is sent as null
// and counts as zero for the test that at least one rule is set.
export function poolRules(act, serve, salePct) {
  const num = (t) => {
    const s = String(t === null || t === undefined ? '' : t).trim();
    return s === '' ? 0 : Number(s);
  };
  const a = num(act);
  const p = num(serve);
  const pct = num(salePct);
  const bps = Number.isFinite(pct) ? basisPoints(salePct) : NaN;
  const rules = {
    activationNuv: Number.isFinite(a) ? a : null,
    perServeNuv: Number.isFinite(p) ? p : null,
    perSaleBps: Number.isFinite(bps) ? bps : null,
  };
  const none = [rules.activationNuv, rules.perServeNuv, rules.perSaleBps].every((v) => !v);
  // a rule below zero pays nobody, as a zero one does; the sale share is judged as typed, before
  // its rounding to basis points
  const negative = [a, p, pct].some((v) => v < 0);
  return { rules, none, negative };
}

// The pool view's lines; a figure the view left out reads "?".
export function poolViewText(line, p) {
  const r = p.rules && typeof p.rules === 'object' ? p.rules : {};
  const bps = priceNumber(r.perSaleBps);
  const lines = [
    '🥚 ' + line + ' pool: ' + orMark(p.balanceNuv) + ' NUVUSD left of ' + orMark(p.totalStakedNuv) + ' staked · ' +
      orMark(p.totalPaidNuv) + ' paid to ' + orMark(p.nodes) + ' node' + (p.nodes === 1 ? '' : 's'),
    'rules: ' + orMark(r.activationNuv) + ' activation · ' + orMark(r.perServeNuv) + '/call (cap ' + orMark(r.perServeDailyCap) +
      '/day) · ' + (bps === null ? '?' : bps / 100) + '% of settled sales',
  ];
  if (p.withdrawRequestedAt) {
    lines.push('⏳ withdrawal notice running — settles after ' + localDateTime(Number(p.withdrawRequestedAt) + Number(p.noticeMs || 0)));
  }
  return lines.join('\n');
}

// A writer of the stake's line for the account shown at the press: kept for it while another
// is shown; one payment's text on the line stays above it. With `view`, only the view's latest
// ask writes.
function ssSay(view) {
  const out = $$('ssOut');
  const asked = ask(view);
  const say = (text) => { if (asked.latest()) asked.keep('pool', () => lineWrite(out, text)); };
  say.live = asked.live;
  return say;
}

// Whether the owner typed in the rule fields since a pool's rules filled them, in this page life
// and account: a top-up sends typed rules, and else the rules its own pool holds.
let rulesTyped = false;
const RULE_FIELDS = ['ssAct', 'ssServe', 'ssSale'];

// The rules a pool holds, as the fund request carries them.
function heldRules(r) {
  return { activationNuv: priceNumber(r.activationNuv), perServeNuv: priceNumber(r.perServeNuv), perSaleBps: priceNumber(r.perSaleBps) };
}

// The rule fields take a read pool's rules, so that a top-up keeps them; a rule the pool left
// out leaves its field as it is.
function ssFillRules(rules) {
  rulesTyped = false;
  const r = rules && typeof rules === 'object' ? rules : {};
  const bps = priceNumber(r.perSaleBps);
  const fill = (id, v) => { if (v !== null) $$(id).value = String(v); };
  fill('ssAct', priceNumber(r.activationNuv));
  fill('ssServe', priceNumber(r.perServeNuv));
  fill('ssSale', bps === null ? null : bps / 100);
}

// A refused read is said as one, never as a line without a pool.
async function ssCheck() {
  const say = ssSay('pool check');
  const line = ssName();
  if (!line) { say('Name your line first.'); return; }
  try {
    const p = await railRead('/api/sldstake/' + enc(line));
    if (p && p.exists && say.live()) ssFillRules(p.rules);
    say(p && p.exists ? poolViewText(line, p) : 'No pool on "' + line + '" yet — fund one below.');
  } catch (e) {
    say('Could not check: ' + errText(e));
  }
}

const STAKE_TEXTS = {
  prefix: 'Could not stake: ',
  paidWord: 'STAKE',
  advice: 'Keep that hash; the desk can open the pool from it.',
  noPayment: true,
};

// The rail takes the staked amount as a JSON number, which holds 15 significant digits exactly:
// a finer amount would be paid in full and registered as another.
const STAKE_DIGITS = 15;
const STAKE_TOO_LONG = 'the pool takes NUVUSD amounts of at most ' + STAKE_DIGITS + ' significant digits';

// From the first digit that is not zero to the last: zeros that end the whole part are no
// more significant than those that lead it (1000000000000000 has one).
function significantDigits(text) {
  return text.replace('.', '').replace(/^0+/, '').replace(/0+$/, '').length;
}

const NEGATIVE_RULE = 'A rule below zero pays nobody — set each rule to 0 or more.';

export function stakeErrorText(e) {
  const t = errText(e);
  return t === 'not_your_line' ? 'this device key does not own that line (on-chain or as its payout wallet).' : t;
}

export function poolLiveText(line, r) {
  return '🥚 Pool live on ' + line + '.quorl — ' + orMark(r && r.balanceNuv) + ' NUVUSD.\n' +
    'Every node under your line now earns by the rules you set. They can see the pot at any time.';
}

payKind('stake', {
  texts: (f) => ({
    shortfall: (q) => 'This device holds less than ' + q.amount + ' NUVUSD.',
    sign: '1/3 signing the stake…',
    broadcast: '2/3 broadcasting…',
    paid: (hash) => '2/3 staked on-chain — tx ' + hash + '\n3/3 opening the pool…',
    success: (r) => poolLiveText(f.line, r),
    failure: (e, hash, how) => payFailureText(STAKE_TEXTS, stakeErrorText(e), hash, how),
  }),
  forGood: ['not_your_line'],
});

const REGISTRY_ABI = ['function tokenIdOf(string) view returns (uint256)'];
const noLineText = (line) => 'there is no line "' + line + '" in the registry on the chain.';

// Whether the registry on the chain holds the line: a name it does not hold has no owner, and so
// no payout wallet, that the rail could take a stake from.
async function lineRegistered(line) {
  await cfg();
  return (await new Contract(CFG.registry, REGISTRY_ABI, provider).tokenIdOf(line)) !== 0n;
}

// The fund request's fields sent as plain JSON numbers: String(1e-7) is "1e-7", which a decimal
// reader refuses.
const RULE_NUMBERS = ['amountNuv', 'rules.activationNuv', 'rules.perServeNuv'];

function ruleTexts(r) {
  return { ...r, activationNuv: plainDecimal(r.activationNuv), perServeNuv: plainDecimal(r.perServeNuv) };
}

function ssFund() {
  const out = $$('ssOut');
  let line = '';
  let amount = null;
  let rules = null;
  return payOnChain({
    kind: 'stake',
    out,
    check: async () => {
      line = ssName();
      amount = typedAmount(valueOfField('ssAmt'));
      if (!line || !amount) return 'Name the line and the amount.';
      if (amount.tooFine) return payFailureText(STAKE_TEXTS, AMOUNT_TOO_FINE);
      if (significantDigits(amount.text) > STAKE_DIGITS) return payFailureText(STAKE_TEXTS, STAKE_TOO_LONG);
      // a top-up keeps its own pool's rules, unless the owner typed new ones
      const pool = rulesTyped ? null : await railRead('/api/sldstake/' + enc(line));
      if (pool && pool.exists && pool.rules && typeof pool.rules === 'object') {
        ssFillRules(pool.rules);
        rules = heldRules(pool.rules);
      } else {
        const r = poolRules(valueOfField('ssAct'), valueOfField('ssServe'), valueOfField('ssSale'));
        if (r.negative) return NEGATIVE_RULE;
        if (r.none) return 'Set at least one rule — a pool with no rules pays nobody.';
        rules = r.rules;
      }
      return (await lineRegistered(line)) ? undefined : payFailureText(STAKE_TEXTS, noLineText(line));
    },
    quote: async () => {
      const q = await railGet('/api/wallet/quote');
      return { token: q.nuvusd, to: q.treasury, chainId: 137, amount: amount.text };
    },
    facts: () => ({ line }),
    // a stake of the same amount on the same line
    item: () => {
      const a = typedAmount(valueOfField('ssAmt'));
      return ssName() && a && !a.tooFine ? 'stake ' + ssName() + ' ' + a.text : null;
    },
    // a held stake registered again takes the rules typed since, as the form shows them
    again: (reg) => {
      const r = poolRules(valueOfField('ssAct'), valueOfField('ssServe'), valueOfField('ssSale'));
      return rulesTyped && !r.negative && !r.none && reg.body ? { ...reg, body: { ...reg.body, rules: ruleTexts(r.rules) }, numbers: RULE_NUMBERS } : null;
    },
    // the amount and the rules' amounts as exact decimal texts, sent as plain JSON numbers
    register: (q, from) => ({ path: '/api/sldstake/fund', body: { sld: line, ownerAddr: from, amountNuv: amount.text, rules: ruleTexts(rules) },
      numbers: RULE_NUMBERS, fallback: 'fund_failed', messageFirst: true }),
  });
}

async function ssWithdraw() {
  if (!inKrell()) { lineWrite($$('ssOut'), 'Desktop app only.'); return; }
  const say = ssSay();
  const line = ssName();
  if (!line) { say('Name your line first.'); return; }
  say('Requesting the withdrawal…');
  try {
    const ownerAddr = await invoke('signer_address');
    const notice = await railPost('/api/sldstake/withdraw', { sld: line, ownerAddr });
    if (notice && notice.error) throw new Error(String(notice.error));
    const settled = await railPost('/api/sldstake/withdraw', { sld: line, ownerAddr, settle: true });
    say(settled && settled.ok === true
      ? '✅ Withdrawn: ' + orMark(settled.refundNuv) + ' NUVUSD returns to ' + short(settled.to) + ' (treasury sends it).'
      : '⏳ Notice running — the unspent pool settles back to you after ' + localDateTime(notice && notice.availableAt) + '.\n' +
        'A top-up cancels the notice if you change your mind.');
  } catch (e) {
    say('Could not withdraw: ' + errText(e));
  }
}

// Leaving the account: what its pool checks and withdrawals said goes (one still under way keeps
// its text for it); a payment's text is the payment lines' own leave step's.
export function stakeForget() {
  rulesTyped = false;
  const out = $$('ssOut');
  if (out) lineWrite(out, '');
}

export function stakeBind() {
  for (const id of RULE_FIELDS) if ($$(id)) $$(id).addEventListener('input', () => { rulesTyped = true; });
  bindClick('ssCheck', ssCheck);
  bindClick('ssFund', ssFund);
  bindClick('ssWithdraw', () => onePress('pool withdrawal', 'ssWithdraw', ssWithdraw));
}

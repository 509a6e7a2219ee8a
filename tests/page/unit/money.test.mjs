// Pure rules of the market, automation and money areas.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import '../harness/node-page.mjs';
import { strictName } from '../../../page/src/core/rail.js';
import { featureCount, guChipParts, priceOrZero } from '../../../page/src/market/guest.js';
import { leaseState, mktReport, settleText } from '../../../page/src/market/market.js';
import { cardText, threeDsLine, wholeAmount } from '../../../page/src/market/spend.js';
import { poolRules, poolViewText, stakeErrorText } from '../../../page/src/market/stake.js';
import { capRule, classesOf, daysRule, groupErrorText, groupViewText, membersOf } from '../../../page/src/market/workflow.js';

// results compared as JSON values (fields holding undefined drop out)
const plain = (v) => JSON.parse(JSON.stringify(v));

test('policy cap and days rules', () => {
  const caps = [['2.5', 3], ['0.4', 1], ['0', 1], ['-3', 1], ['', 1], ['abc', 1], ['25', 25], ['3.49', 3], [' 7 ', 7]];
  for (const [t, want] of caps) assert.equal(capRule(t), want, 'cap ' + JSON.stringify(t));
  const days = [['0', 90], ['', 90], ['7.9', 7], ['-2', 1], ['400', 400], ['x', 90], ['1', 1], ['0.5', 90], ['-0.5', 90]];
  for (const [t, want] of days) assert.equal(daysRule(t), want, 'days ' + JSON.stringify(t));
});

test('group members, classes and the group id form', () => {
  const cases = [
    ['A.quorl, , b ', ['a', 'b']],
    ['walletdemo, walletdemo.vesk', ['walletdemo', 'walletdemo.vesk']],
    ['x, x,X.QUORL', ['x', 'x', 'x']],
    ['', []],
    [' , ,', []],
  ];
  for (const [t, want] of cases) assert.deepEqual(plain(membersOf(t)), want, t);
  assert.deepEqual(plain(classesOf(true, true)), ['cards', 'capabilities']);
  assert.deepEqual(plain(classesOf(false, true)), ['capabilities']);
  assert.deepEqual(plain(classesOf(false, false)), []);
  assert.equal(strictName(' My Desk! '.trim()), 'mydesk');
  assert.equal(strictName('!!!'), '');
});

test('member refusals in page words', () => {
  const cases = [
    ['not_owner:a.call', 'you do not own a.call on-chain'],
    ['member_in_another_group:x.call', 'x.call is already in another process'],
    ['member_not_registered:ghost', 'ghost is not minted'],
    ['member_not_registered:a:b', 'a:b is not minted'],
    ['not_owner', 'not_owner'],
    ['challenge_failed', 'challenge_failed'],
    ['create_failed', 'create_failed'],
  ];
  for (const [code, want] of cases) assert.equal(groupErrorText(code), want, code);
});

test('group view lines', () => {
  const at = new Date(2030, 0, 2).getTime();
  const g = { exists: true, expired: false, id: 'my-desk', members: ['a', 'b.vesk'], classes: ['cards', 'capabilities'],
    today: { spentNuv: 3, capNuv: 25, remainingNuv: 22 }, expiresAt: at };
  assert.equal(groupViewText(g), '🟢 LIVE process "my-desk"\nchips: a + b.vesk\nactions: cards, capabilities\n' +
    'budget today: spent 3 of 25 — 22 left\nexpires ' + new Date(at).toLocaleDateString());
  assert.match(groupViewText({ ...g, expired: true }), /^🟠 EXPIRED process "my-desk"\n/);
  assert.equal(groupViewText({ exists: true }), '🟢 LIVE process "?"\nchips: \nactions: \nbudget today: spent ? of ? — ? left\nexpires ?');
});

test('whole funding amounts', () => {
  const cases = [['0.5', 1], ['1.4', 1], ['0.4', 0], ['', 0], ['abc', 0], ['2.5', 3], ['10', 10], ['-1', -1],
    // on the digits, where floating point would read 2.5 and 3
    ['2.49999999999999999999', 2], ['0.99999999999999999', 1], ['5e-1', 1], ['1e1', 10], ['0x10', 0]];
  for (const [t, want] of cases) assert.equal(wholeAmount(t), want, t);
});

test('card lines: plain fields in order, nested values and null skipped', () => {
  const r = { card: { number: '4111 1111', exp: '01/30', nested: { a: 1 }, list: [1], gone: null, empty: '', n: 0, on: true },
    cardholder: 'shop.quorl', billing: { city: 'X' }, chargedNuvusd: 26.25 };
  assert.equal(cardText(r), [
    '💳 SINGLE-USE CARD — shown once, never stored. Use it now.',
    'number: 4111 1111', 'exp: 01/30', 'empty: ', 'n: 0', 'on: true',
    'cardholder: shop.quorl', 'billing: {"city":"X"}', 'charged: 26.25 NUVUSD', '',
  ].join('\n'));
  assert.equal(cardText({ card: { a: 'x' }, note: 'once' }).split('\n').slice(-4).join('|'), 'cardholder: |billing: |charged:  NUVUSD|once');
});

test('3DS lines', () => {
  assert.equal(threeDsLine(null), '3DS unavailable: ');
  assert.equal(threeDsLine({ ok: false, error: 'no_card' }), '3DS unavailable: no_card');
  assert.equal(threeDsLine({ ok: true, code: '123' }), '3DS: {"ok":true,"code":"123"}');
  const long = threeDsLine({ ok: true, blob: 'x'.repeat(400) });
  assert.equal(long.length, '3DS: '.length + 300);
});

test('pool rules and the no-rule refusal', () => {
  const cases = [
    [['1', '0.05', '5'], { activationNuv: 1, perServeNuv: 0.05, perSaleBps: 500 }, false],
    [['0', '0', '2.5'], { activationNuv: 0, perServeNuv: 0, perSaleBps: 250 }, false],
    [['0', '0', '0.004'], { activationNuv: 0, perServeNuv: 0, perSaleBps: 0 }, true],
    [['', '', ''], { activationNuv: 0, perServeNuv: 0, perSaleBps: 0 }, true],
    [['abc', '0', '0'], { activationNuv: null, perServeNuv: 0, perSaleBps: 0 }, true],
    [['abc', '0.1', ''], { activationNuv: null, perServeNuv: 0.1, perSaleBps: 0 }, false],
    [['2', '', 'x'], { activationNuv: 2, perServeNuv: 0, perSaleBps: null }, false],
  ];
  // the sale share in basis points from the typed digits, halves up (floating point gives 14 and 28)
  const shares = [['0.145', 15], ['0.285', 29], ['0.005', 1], ['0.0049', 0], ['0.1449', 14], ['1.005', 101], [' 12.345 ', 1235], ['.5', 50], ['7.', 700], ['100', 10000]];
  for (const [pct, bps] of shares) cases.push([['0', '0', pct], { activationNuv: 0, perServeNuv: 0, perSaleBps: bps }, bps === 0]);
  for (const [[a, s, p], rules, none] of cases) {
    const r = poolRules(a, s, p);
    assert.deepEqual(plain(r.rules), rules, [a, s, p].join('|'));
    assert.equal(r.none, none, [a, s, p].join('|'));
  }
});

test('pool view lines, node plural and the notice', () => {
  const base = { exists: true, balanceNuv: 40, totalStakedNuv: 50, totalPaidNuv: 10, rules: { activationNuv: 1, perServeNuv: 0.05, perServeDailyCap: 20, perSaleBps: 250 } };
  const cases = [[0, 'nodes'], [1, 'node'], [2, 'nodes']];
  for (const [n, word] of cases) {
    const t = poolViewText('call', { ...base, nodes: n });
    assert.equal(t, '🥚 call pool: 40 NUVUSD left of 50 staked · 10 paid to ' + n + ' ' + word +
      '\nrules: 1 activation · 0.05/call (cap 20/day) · 2.5% of settled sales');
  }
  const at = Date.UTC(2031, 4, 6, 7, 8);
  const t = poolViewText('call', { ...base, nodes: 1, withdrawRequestedAt: at - 1000, noticeMs: 1000 });
  assert.equal(t.split('\n')[2], '⏳ withdrawal notice running — settles after ' + new Date(at).toLocaleString());
});

test('stake refusal words', () => {
  assert.equal(stakeErrorText(new Error('not_your_line')), 'this device key does not own that line (on-chain or as its payout wallet).');
  assert.equal(stakeErrorText('fund_failed'), 'fund_failed');
});

test('lease states and the report', () => {
  const now = Date.UTC(2030, 0, 1);
  const future = now + 86400000 * 5;
  assert.equal(leaseState({ endedAt: now - 1, expiresAt: future }, now), '(ended)');
  assert.equal(leaseState({ expiresAt: future }, now), 'until ' + new Date(future).toLocaleDateString());
  assert.equal(leaseState({ expiresAt: now - 1 }, now), '(expired)');
  const text = mktReport(
    { in: [{ chip: 'a.vesk.quorl', expiresAt: future, paidNuvusd: '5' }], out: [] },
    { buying: [{ chip: 'b.vesk.quorl', priceNuvusd: 30, status: 'paid' }], selling: [] },
    { leases: [{ chip: 'c.call.quorl', earnedNuvusd: 1.5, payoutTo: 'shop', until: future }] }, now);
  const d = new Date(future).toLocaleDateString();
  assert.equal(text, [
    "CHIPS I'M RUNNING & EARNING FROM:", 'c.call.quorl  earned 1.5 NUVUSD  → shop  (until ' + d + ')', '',
    'CHIPS I RENT IN:', 'a.vesk.quorl  until ' + d + '  5 NUVUSD', '',
    'MY CHIPS LENT OUT:', '  none', '',
    'I AM BUYING:', 'b.vesk.quorl  30 NUVUSD  [paid]', '',
    'I AM SELLING:', '  none',
  ].join('\n'));
  assert.equal(mktReport(null, null, null, now).split('\n').filter((l) => l === '  none').length, 5);
  // an entry that is no record, and fields an entry left out, read "?"
  assert.equal(mktReport({ in: [null, { chip: 'a.vesk.quorl', endedAt: now }], out: [7] }, { buying: [{}], selling: [] },
    { leases: [{ chip: 'c.call.quorl' }] }, now), [
    "CHIPS I'M RUNNING & EARNING FROM:", 'c.call.quorl  earned ? NUVUSD  → ?  (until ?)', '',
    'CHIPS I RENT IN:', '?', 'a.vesk.quorl  (ended)  ? NUVUSD', '',
    'MY CHIPS LENT OUT:', '?', '',
    'I AM BUYING:', '?  ? NUVUSD  [?]', '',
    'I AM SELLING:', '  none',
  ].join('\n'));
});

test('settle replies', () => {
  const cases = [
    [{ ok: true, sellerShareNuvusd: '27' }, '✅ Settled — the seller earned 27 NUVUSD; the chip is the buyer\'s.'],
    [{ ok: true }, '✅ Settled — the seller earned (already paid) NUVUSD; the chip is the buyer\'s.'],
    [{ ok: false, refundDue: true, priceNuvusd: 30 }, '⏰ The seller never transferred it — a refund of 30 NUVUSD is due to the buyer.'],
    [{ ok: false }, 'Not yet: the chain still shows the seller as the owner. Ask them to transfer, then check again.'],
    [null, 'Not yet: the chain still shows the seller as the owner. Ask them to transfer, then check again.'],
  ];
  for (const [r, want] of cases) assert.equal(settleText(r, 30), want);
});

test('rented chip names and the unlock button', () => {
  const cases = [
    ['x.call.quorl', { bare: 'x.call', sub: 'x', parent: 'call' }],
    ['a.b.c.quorl', { bare: 'a.b.c', sub: 'a', parent: 'b.c' }],
    ['solo', { bare: 'solo', sub: 'solo', parent: '' }],
  ];
  for (const [chip, want] of cases) assert.deepEqual(plain(guChipParts(chip)), want, chip);
  assert.equal(featureCount(1), '🔑 Unlock 1 feature');
  assert.equal(featureCount(3), '🔑 Unlock 3 features');
  assert.equal(priceOrZero(undefined), 0);
  assert.equal(priceOrZero('0.2'), '0.2');
});

import { test } from 'node:test';
import assert from 'node:assert/strict';
import '../harness/node-page.mjs';
import { errText, isAddress, isWebLink, sentence, short } from '../../../page/src/core/helpers.js';
import { heldText } from '../../../page/src/core/amounts.js';
import { cutUnits, gasPriceRule, payFailureText, toUnits, typedAmount, unitsText } from '../../../page/src/core/payment.js';
import { enc, normName, railName, railOk, refusalText, storeQueryName, strictName } from '../../../page/src/core/rail.js';
import { classifyQuery } from '../../../page/src/shell/overview.js';


test('web links: the shell opener\'s rule, the scheme in any letter case', () => {
  const taken = ['https://example.org/a b', 'http://例え.jp/', 'https://', 'HTTPS://Example.org/Path', 'Http://example.org'];
  const left = [' https://example.org', 'mailto:a@b.c', 'file:///etc/passwd', '', 'https:/example.org',
    'javascript:alert(1)', 'http:/', 'HTTPS:/example.org', 'httpx://example.org', null];
  for (const href of taken) assert.equal(isWebLink(href), true, href);
  for (const href of left) assert.equal(isWebLink(href), false, String(href));
});

test('short', () => {
  const cases = [
    ['0x1234567890abcdef1234567890abcdef12345678', '0x1234…5678'],
    ['abcdefgh', 'abcdef…efgh'],
    ['abc', 'abc…abc'],
    ['', ''],
    [null, ''],
    [undefined, ''],
    [1234567890123, '123456…0123'],
  ];
  for (const [v, want] of cases) assert.equal(short(v), want, String(v));
});

test('held amounts: a decimal point, two decimals cut, no grouping and no trailing zeros', () => {
  const W = 10n ** 18n;
  const cases = [
    [1234567n * W / 1000n, '1234.56'],
    [725n * W / 10n, '72.5'],
    [1000000n * W, '1000000'],
    [2n * W, '2'],
    [100n * W, '100'],
    [0n, '0'],
    [5n * W / 1000n, '0'],
    [W - 1n, '0.99'],
    [-1999n * W / 1000n, '-1.99'],
  ];
  for (const [units, want] of cases) assert.equal(heldText(units), want, String(units));
});

test('a sentence ends with one full stop, none after an ellipsis or another end', () => {
  const cases = [
    ['4 NUVUSD sent to 0x66666666…', '4 NUVUSD sent to 0x66666666…'],
    ['2 NUVUSD sent to jolt.quorl (0x12345678…)', '2 NUVUSD sent to jolt.quorl (0x12345678…).'],
    ['Done.', 'Done.'],
    ['Really?', 'Really?'],
    ['Sent!', 'Sent!'],
    ['sent to 0x1234…abcd', 'sent to 0x1234…abcd.'],
    ['', '.'],
  ];
  for (const [text, want] of cases) assert.equal(sentence(text), want, text);
});

test('failure texts of each source', () => {
  const chainErr = Object.assign(new Error('long message with details'), { shortMessage: 'insufficient funds' });
  const cases = [
    ['wallet is locked', 'wallet is locked'],
    [new Error('Failed to fetch'), 'Failed to fetch'],
    [chainErr, 'insufficient funds'],
    [{ message: 'plain object' }, 'plain object'],
    [42, '42'],
  ];
  for (const [e, want] of cases) assert.equal(errText(e), want);
});

test('typed network names', () => {
  const cases = [
    // [typed, normName, strictName, storeQueryName]
    ['  Dubai.QUORL ', 'dubai', 'dubaiquorl', 'dubai'],
    ['shop.quorl.quorl', 'shop.quorl', 'shopquorlquorl', 'shopquorl'],
    ['My Shop', 'my shop', 'myshop', 'myshop'],
    ['a_b#c-d', 'a_b#c-d', 'abc-d', 'abc-d'],
    ['', '', '', ''],
    [null, '', '', ''],
    ['QUORL', 'quorl', 'quorl', 'quorl'],
    ['.quorl', '', 'quorl', ''],
  ];
  for (const [typed, n, s, q] of cases) {
    assert.equal(normName(typed), n, 'normName ' + typed);
    assert.equal(strictName(typed), s, 'strictName ' + typed);
    assert.equal(storeQueryName(typed), q, 'storeQueryName ' + typed);
  }
});

test('names from rail records and percent-encoding', () => {
  assert.equal(railName('vesk.quorl'), 'vesk');
  assert.equal(railName('Vesk.Quorl'), 'Vesk');
  assert.equal(railName('vesk'), 'vesk');
  assert.equal(enc('my shop#1'), 'my%20shop%231');
  assert.equal(enc("a-_.!~*'()"), "a-_.!~*'()");
  assert.equal(enc('é/?'), '%C3%A9%2F%3F');
});

test('rail refusals', () => {
  const cases = [
    [{ error: 'no_key', message: 'longer' }, 'x_failed', false, 'no_key'],
    [{ error: 'no_key', message: 'longer' }, 'x_failed', true, 'longer'],
    [{ message: 'only message' }, 'x_failed', false, 'x_failed'],
    [{}, 'challenge_failed', false, 'challenge_failed'],
    [null, 'take_failed', true, 'take_failed'],
  ];
  for (const [reply, fb, mf, want] of cases) assert.equal(refusalText(reply, fb, mf), want);
  assert.deepEqual(railOk({ ok: true, x: 1 }, 'f'), { ok: true, x: 1 });
  assert.throws(() => railOk({ ok: 'true' }, 'f_failed'), /f_failed/);
  assert.throws(() => railOk({ ok: false, error: 'nope' }, 'f_failed'), /nope/);
});

test('Find classifies what was typed', () => {
  const cases = [
    ['Dubai.QUORL', { kind: 'name', name: 'dubai' }],
    ['https://Shop.quorl', { kind: 'name', name: 'shop' }],
    ['  vesk.quorl  ', { kind: 'name', name: 'vesk' }],
    ['Jolt', { kind: 'word', name: 'jolt' }],
    ['a.b-c', { kind: 'word', name: 'a.b-c' }],
    ['-dash', { kind: 'need', need: '-dash' }],
    ['send an SMS to a customer', { kind: 'need', need: 'send an SMS to a customer' }],
    ['', { kind: 'empty' }],
    ['   ', { kind: 'empty' }],
  ];
  for (const [text, want] of cases) assert.deepEqual({ ...classifyQuery(text) }, want, text);
});

test('address check', () => {
  const lower = '0x52908400098527886e0f7030069857d2e4169ee7';
  const cases = [
    [lower, true],
    ['0x52908400098527886E0F7030069857D2E4169EE7', true],
    ['0x52908400098527886E0F7030069857D2E4169Ee7', false],
    ['0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed', true],
    ['0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAeD', false],
    ['52908400098527886e0f7030069857d2e4169ee7', false],
    ['0x1234', false],
    ['', false],
    ['0x' + 'a'.repeat(40), true],
    ['0x' + 'A'.repeat(40), true],
    ['0x' + 'a'.repeat(39), false],
    ['0x' + 'a'.repeat(41), false],
    ['a'.repeat(42), false],
    ['0x' + 'g'.repeat(40), false],
  ];
  for (const [a, want] of cases) assert.equal(isAddress(a), want, a);
});

test('gas price rule', () => {
  const cases = [
    [null, 60000000000n],
    [undefined, 60000000000n],
    [30000000001n, 45000000001n],
    [30000000000n, 45000000000n],
    [1n, 1n],
    [3n, 4n],
    [0n, 0n],
  ];
  for (const [g, want] of cases) assert.equal(gasPriceRule(g), want, String(g));
});

test('amounts a rail names convert at 18 decimals exactly, from a text or from a number\'s own digits', () => {
  const cases = [
    ['1', 10n ** 18n], ['0.000000000000000001', 1n], [12.5, 12500000000000000000n], [7n, 7n],
    // a JSON number's text may be in exponent form
    [1e-7, 10n ** 11n], ['1e-7', 10n ** 11n], [2.5e21, 2500n * 10n ** 36n], [0.1, 10n ** 17n],
    // zero is an amount (a free listing); a negative one is kept negative for the routine to refuse
    [0, 0n], ['0', 0n], [' 3 ', 3n * 10n ** 18n], ['-2', -2n * 10n ** 18n],
  ];
  for (const [v, want] of cases) assert.equal(toUnits(v), want, String(v));
  assert.throws(() => toUnits('0.0000000000000000001'), /18 decimals at most/);
  assert.throws(() => toUnits(1e-19), /18 decimals at most/);
  for (const bad of ['', 'abc', '0x10', NaN, Infinity, true, null, undefined, {}]) {
    assert.throws(() => toUnits(bad), /no amount of NUVUSD/, String(bad));
  }
});

test('typed amounts are read from their digits, never through a floating-point number', () => {
  const W = 10n ** 18n;
  const cases = [
    ['1', { units: W, text: '1' }],
    [' 12.50 ', { units: 125n * W / 10n, text: '12.5' }],
    ['0.99999999999999999', { units: W - 10n, text: '0.99999999999999999' }],
    ['0.000000000000000001', { units: 1n, text: '0.000000000000000001' }],
    ['1e-18', { units: 1n, text: '0.000000000000000001' }],
    ['2.5E3', { units: 2500n * W, text: '2500' }],
    ['.5', { units: W / 2n, text: '0.5' }],
    ['007.', { units: 7n * W, text: '7' }],
    ['123456789012345678901234567890', { units: 123456789012345678901234567890n * W, text: '123456789012345678901234567890' }],
    ['0.0000000000000000001', { tooFine: true }],
    ['1e-21', { tooFine: true }],
    // zero and negative amounts are no amount to pay
    ['0', null], ['0.0000000000000000000', null], ['-3', null], ['-0.0000000000000000001', null],
    ['', null], ['abc', null], ['0x10', null], ['1,5', null], ['Infinity', null], ['.', null], ['1e', null],
  ];
  for (const [text, want] of cases) assert.deepEqual(typedAmount(text), want, JSON.stringify(text));
});

test('held amounts are cut to the shown decimals, never rounded up', () => {
  const W = 10n ** 18n;
  const cases = [
    [19996n * W / 1000n, 2, '19.99'],
    [20n * W, 2, '20.00'],
    [W - 1n, 2, '0.99'],
    [W - 1n, 4, '0.9999'],
    [123456789000000000n, 4, '0.1234'],
    [0n, 2, '0.00'],
    [5n * W, 0, '5'],
    [10n ** 16n, 2, '0.01'],
    [10n ** 16n - 1n, 2, '0.00'],
  ];
  for (const [units, shown, want] of cases) assert.equal(cutUnits(units, shown), want, units + ' at ' + shown);
});

test('units as their exact decimal', () => {
  const W = 10n ** 18n;
  const cases = [[20n * W, '20'], [105n * W / 10n, '10.5'], [1n, '0.000000000000000001'], [W - 10n, '0.99999999999999999'], [0n, '0'], [100n * W, '100']];
  for (const [units, want] of cases) assert.equal(unitsText(units), want, String(units));
});

test('payment failure texts', () => {
  const site = { prefix: 'Lease failed: ', paidWord: 'PAYMENT', advice: 'Keep that hash: the lease can be registered with it.', noPayment: true };
  const h = '0x' + 'ab'.repeat(32);
  const cases = [
    [site, 'take_failed', h, 'Lease failed: take_failed\n💰 YOUR PAYMENT WENT THROUGH — tx ' + h + '\nKeep that hash: the lease can be registered with it.'],
    [site, Object.assign(new Error('x'), { shortMessage: 'insufficient funds for gas' }), null, 'Lease failed: insufficient funds for gas\nNo payment left this device.'],
    [{ ...site, noPayment: false }, new Error('nonce too low'), null, 'Lease failed: nonce too low'],
    [{ prefix: 'Could not stake: ', paidWord: 'STAKE', advice: 'Keep that hash — support can credit it.' }, 'wallet is locked', h,
      'Could not stake: wallet is locked\n💰 YOUR STAKE WENT THROUGH — tx ' + h + '\nKeep that hash — support can credit it.'],
    // the node's answer to the send was lost: the payment may have gone through
    [site, new TypeError('Failed to fetch'), h, 'Lease failed: Failed to fetch\n💰 YOUR PAYMENT MAY HAVE GONE THROUGH — tx ' + h +
      '\nKeep that hash: the lease can be registered with it.', 'maybe'],
    // another transaction took its nonce: it did not go through, and no advice to register it
    [site, 'transaction was replaced', h, 'Lease failed: transaction was replaced\n⚠ tx ' + h + ' was replaced on the chain — this PAYMENT did not go through.', 'replaced'],
    // no send of it showed a node had the bytes: no advice to keep the hash while it is handed again
    [site, "the chain node's answer could not be read", h, "Lease failed: the chain node's answer could not be read\n⏳ No chain node has shown it has tx " + h +
      ' yet — this device hands it again until the chain decides.', 'unheard'],
    // and then another transaction took its nonce: it never reached the chain
    [site, 'another transaction was mined at its nonce', h, 'Lease failed: another transaction was mined at its nonce\n⚠ tx ' + h +
      ' never reached the chain: no node showed it had it before another transaction took its nonce — this PAYMENT did not go through.', 'passed'],
    // mined with a failed receipt: nothing moved but the gas
    [site, 'transaction execution reverted', h, 'Lease failed: transaction execution reverted\n⚠ tx ' + h +
      ' reverted on the chain — this PAYMENT did not go through; only its gas was spent.', 'reverted'],
    // not confirmed within the bound: it may still go through, so the advice stands
    [site, 'confirmation still pending after 30 s', h, 'Lease failed: confirmation still pending after 30 s\n⏳ YOUR PAYMENT IS STILL PENDING ON THE CHAIN — tx ' + h +
      '\nKeep that hash: the lease can be registered with it.', 'pending'],
  ];
  for (const [t, err, hash, want, how] of cases) assert.equal(payFailureText(t, err, hash, how), want);
});

// Pure rules of the identity and names areas: claim texts, call results, backup matching,
// machine tags and labels, store rows and seat charges, chip scans, listings, the move,
// the price chart and the composed features.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import '../harness/node-page.mjs';
import { storeQueryName } from '../../../page/src/core/rail.js';
import { claimFailText } from '../../../page/src/identity/apikey.js';
import { bkDate, bkMarkName, bkMatches } from '../../../page/src/identity/backup.js';
import { freeLegacyName, legacyOffer } from '../../../page/src/gate/gate.js';
import { actResultText, actTarget } from '../../../page/src/identity/business.js';
import { machineTag } from '../../../page/src/core/machine-id.js';
import { isEmail, machineLabel, meLinkFailText } from '../../../page/src/identity/machine.js';
import { composeFeature, composeSuccessText, proposedPrice } from '../../../page/src/names/compose.js';
import { featureMenu, lineScanResult, logicInfo, rentOutText, residencyText, round2 } from '../../../page/src/names/lines.js';
import { isChipName, mvFailText, mvFeeNoteText } from '../../../page/src/names/move.js';
import { capChartRows, linesByPrice, moneyCells, sampleLabel, workCells } from '../../../page/src/names/network.js';
import { balanceLineText, buyRefusal, buySuccessText, rowPriceText, seatUnits, storeLineRow, storeNameRow } from '../../../page/src/names/store.js';

// results compared as JSON values (fields holding undefined drop out)
const plain = (v) => JSON.parse(JSON.stringify(v));

test('claim refusals in page words, unknown codes as they came', () => {
  const cases = [
    ['not_owner', 'Claim failed: this device key does not own that name on-chain — transfer the name to the device address first'],
    ['name_not_registered', 'Claim failed: that name is not registered'],
    ['bad_or_expired_nonce', 'Claim failed: the challenge expired — try again'],
    ['expired_nonce', 'Claim failed: the challenge expired — try again'],
    ['bad_signature', 'Claim failed: the signature was rejected — try again'],
    ['too_many_pending', 'Claim failed: the rail is busy — try again in a few minutes'],
    ['something_new', 'Claim failed: something_new'],
    ['wallet is locked', 'Claim failed: wallet is locked'],
    [new Error('challenge_failed'), 'Claim failed: challenge_failed'],
    ['toString', 'Claim failed: toString'],
  ];
  for (const [e, want] of cases) assert.equal(claimFailText(e), want, String(e));
});

test('act target: provider and capability, trimmed and lower-cased', () => {
  const cases = [
    [' WalletDemo#Echo ', { provider: 'walletdemo', capability: 'echo' }],
    ['a#b#c', { provider: 'a', capability: 'b' }],
    ['nohash', { provider: 'nohash', capability: '' }],
    ['#echo', { provider: '', capability: 'echo' }],
    ['prov#', { provider: 'prov', capability: '' }],
    ['', { provider: '', capability: '' }],
  ];
  for (const [t, want] of cases) assert.deepEqual({ ...actTarget(t) }, want, t);
});

test('act result texts: refusals, successes, the credit lines', () => {
  const t = { provider: 'walletdemo', capability: 'echo' };
  const ok = { ok: true, output: { echo: 'hi' }, charged: 0.5, split: { provider: 0.35, referrer: 0.1, platform: 0.05 } };
  const three = '✅ walletdemo.quorl#echo answered.\noutput:  {"echo":"hi"}\n' +
    'charged: 0.5 NUVUSD — split 70/20/10 → provider 0.35 · referrer 0.1 · platform 0.05';
  const cases = [
    [{ error: 'insufficient_credits' }, null, null, 'Call failed: insufficient_credits', null],
    [{ error: 'x', detail: 'more', refunded: true }, null, { credits: 3 }, 'Call failed: x — more  (the charge was refunded)', 'me.quorl credits: 3 NUVUSD'],
    [{}, null, null, 'Call failed: unknown', null],
    [ok, { credits: 5 }, { credits: 4.5 }, three + '\ncredits: 5 → 4.5', 'me.quorl credits: 4.5 NUVUSD'],
    [ok, null, { credits: 4.5 }, three, 'me.quorl credits: 4.5 NUVUSD'],
    [ok, { credits: 0.5 }, { credits: 0 }, three + '\ncredits: 0.5 → 0', 'me.quorl credits: 0 NUVUSD'],
    [ok, { credits: 5 }, null, three, null],
  ];
  for (const [reply, before, after, out, bal] of cases) {
    assert.deepEqual({ ...actResultText('me', t, reply, before, after) }, { out, bal }, JSON.stringify(reply));
  }
});

test('backup copy matching and the marker date', () => {
  const key = '0x' + 'ab'.repeat(32);
  const cases = [
    [key, key, 'same'],
    ['  ' + key.toUpperCase().replace('0X', '0x') + '\n', key, 'same'],
    [key.toUpperCase(), key, 'differs'],  // "0X": a restore refuses it
    [key.slice(2), key, 'differs'],
    [key + '0', key, 'differs'],
    ['', key, 'differs'],
    [key, '', 'none'],
    [key, '   ', 'none'],
  ];
  for (const [pasted, shown, want] of cases) assert.equal(bkMatches(pasted, shown), want, pasted);
  assert.equal(bkDate(new Date(Date.UTC(2024, 0, 31, 23, 59, 59))), '2024-01-31');
  assert.equal(bkDate(new Date('2025-03-01T00:30:00+02:00')), '2025-02-28');
  assert.equal(bkMarkName('0xAbC0000000000000000000000000000000000001'), '_backup_verified:0xAbC0000000000000000000000000000000000001');
});

test('the older device key is offered under the first free name', () => {
  const cases = [
    [[], 'main'],
    [['main'], 'main-2'],
    [['main', 'main-2', 'main-3'], 'main-4'],
    [['main-2'], 'main'],
    [['Main', ' main'], 'main'],
    [['main', 'main-3'], 'main-2'],
  ];
  for (const [names, want] of cases) assert.equal(freeLegacyName(names), want, names.join());
});

test('the older device key is offered while stored or while its keyring is locked, and then says so', () => {
  const first = /becomes your first account/;
  const more = /becomes an account of its own/;
  const locked = /keyring that keeps it is locked/;
  const cases = [
    [{ legacy_key_present: true, legacy_key_locked: false }, [], 'main', first],
    [{ legacy_key_present: true, legacy_key_locked: false }, ['main'], 'main-2', more],
    [{ legacy_key_present: false, legacy_key_locked: true }, [], 'main', locked],
    [{ legacy_key_present: false, legacy_key_locked: true }, ['main'], 'main-2', locked],
    [{ legacy_key_present: false, legacy_key_locked: false }, [], null, null],
    [{ legacy_key_present: 'yes' }, [], null, null],
    [null, [], null, null],
  ];
  for (const [st, names, name, text] of cases) {
    const offer = legacyOffer(st, names);
    const label = JSON.stringify([st, names]);
    assert.equal(offer ? offer.name : null, name, label);
    if (text) assert.match(offer.text, text, label);
  }
});

test('machine tags, labels and e-mail addresses', () => {
  assert.equal(machineTag(0.5), '0.i'.slice(2));
  assert.equal(machineTag(0.123456789), (0.123456789).toString(36).slice(2, 8));
  assert.equal(machineTag(0.123456789).length, 6);
  assert.match(machineTag(Math.random()), /^[0-9a-z]{0,6}$/);
  const cases = [['', 'this computer'], ['office', 'office'], ['x'.repeat(70), 'x'.repeat(60)], ['é'.repeat(61), 'é'.repeat(60)], ['  ', '  ']];
  for (const [t, want] of cases) assert.equal(machineLabel(t), want);
  const mails = [['a@b.co', true], ['a b@c.de', false], ['a@bcde', false], ['@b.co', false], ['a@b.', false], ['a@@b.co', false], ['x.y@mail.example.org', true]];
  for (const [m, want] of mails) assert.equal(isEmail(m), want, m);
  assert.equal(meLinkFailText('wrong code'), 'That code is not right — check the email and try again.');
  assert.equal(meLinkFailText('code expired'), 'That code expired. Press "Send code" for a fresh one.');
  assert.equal(meLinkFailText('challenge_failed'), 'Could not link it: challenge_failed');
});

test('store rows: the name row and line rows, seat charges rounded to whole tokens', () => {
  const W = 10n ** 18n;
  // a price under half a token is charged 0; the rounding is on the price's own digits
  const seats = [[19.6, 20n * W], [19.5, 20n * W], [19.49, 19n * W], [5, 5n * W], ['7', 7n * W], [0.4, 0n], [0, 0n], ['0', 0n],
    ['2.4999999999999999', 2n * W], [1e-7, 0n], [-3, null], [-0.4, null],
    [undefined, null], [null, null], ['', null], ['abc', null], [true, null], [NaN, null], [Infinity, null]];
  for (const [p, want] of seats) assert.equal(seatUnits(p), want, String(p));

  const price = { priceUsd: 20, tokens: { nuvusd: { amount: '20000000000000000000' } } };
  const nameCases = [
    [{ exists: false }, price, { free: true, priceNuv: 20, amountWei: 20n * W }],
    [{ exists: true }, price, { free: false, priceNuv: 20, amountWei: 20n * W }],
    [null, price, { free: false, priceNuv: 20, amountWei: 20n * W }],
    [{}, price, { free: false, priceNuv: 20, amountWei: 20n * W }],
    [{ exists: false }, { priceUsd: 20 }, { free: true, priceNuv: 20, amountWei: null }],
    [{ exists: false }, { tokens: { nuvusd: { amount: '5' } } }, { free: true, priceNuv: null, amountWei: 5n }],
    [{ exists: false }, { priceUsd: 0, tokens: { nuvusd: { amount: 'x1' } } }, { free: true, priceNuv: null, amountWei: null }],
    [{ exists: false }, null, { free: true, priceNuv: null, amountWei: null }],
  ];
  for (const [res, pr, want] of nameCases) {
    const r = storeNameRow('dubai', res, pr);
    assert.deepEqual({ free: r.free, priceNuv: r.priceNuv, amountWei: r.amountWei }, want, JSON.stringify([res, pr]));
    assert.equal(r.label, 'dubai.quorl');
    assert.equal(r.main, true);
    assert.deepEqual({ ...r.target }, { kind: 'sld', name: 'dubai' });
  }
  const line = { parent: 'call', priceUsd: 19.6 };
  const lineCases = [
    [{ available: true }, true], [{ available: 'true' }, false], [{ available: false }, false], [null, false],
  ];
  for (const [chk, free] of lineCases) {
    const r = storeLineRow('dubai', line, chk);
    assert.equal(r.free, free);
    assert.equal(r.label, 'dubai.call.quorl');
    assert.equal(r.priceNuv, 19.6);
    assert.equal(r.amountWei, 20n * W);
    assert.deepEqual({ ...r.target }, { kind: 'pool', parent: 'call', name: 'dubai' });
  }
  assert.equal(storeLineRow('q', { parent: 'x' }, { available: true }).amountWei, null);
});

test('store query names and balance lines', () => {
  const cases = [['Name.quorl', 'name'], ['a b', 'ab'], ['my.name', 'myname'], ['!!.quorl', ''], ['  Jolt-1.QUORL ', 'jolt-1']];
  for (const [t, want] of cases) assert.equal(storeQueryName(t), want, t);
  // held balances are cut to the shown decimals, never rounded up
  const lines = [
    [12345678900000000000n, 123456789000000000n, '12.34', '0.1234'],
    [0n, 0n, '0.00', '0.0000'],
    [19996n * 10n ** 15n, 99999n * 10n ** 13n, '19.99', '0.9999'],
  ];
  for (const [bz, pol, t, g] of lines) {
    assert.equal(balanceLineText(bz, pol), 'This device holds: ' + t + ' NUVUSD · ' + g + ' POL (gas) — prices below are one-time, paid on-chain + a little gas');
  }
});

test('purchase refusals before anything is signed: a shortfall never reads like enough', () => {
  const W = 10n ** 18n;
  const row = { label: 'dubai.quorl', priceNuv: 20, amountWei: 20n * W };
  const addr = '0x' + '12'.repeat(20);
  const cases = [
    [{ addr, bz: 19996n * W / 1000n, pol: 1n }, 'Not enough NUVUSD on this device — dubai.quorl costs 20, it holds 19.99. Use "Get NUVUSD".'],
    [{ addr, bz: 20n * W - 1n, pol: 1n }, 'Not enough NUVUSD on this device — dubai.quorl costs 20, it holds 19.99. Use "Get NUVUSD".'],
    [{ addr, bz: 20n * W, pol: 1n }, null],
    [{ addr, bz: 20n * W, pol: 0n }, 'No POL for gas on this device — send a little POL to ' + addr + ' first.'],
    [null, 'Fix the balance line above first.'],
  ];
  for (const [b, want] of cases) assert.equal(buyRefusal(row, b), want, JSON.stringify(b, (_k, v) => (typeof v === 'bigint' ? String(v) : v)));
});

test('purchase success and refused-registration texts', () => {
  const h = '0x' + '1'.repeat(64);
  const sld = { label: 'dubai.quorl', priceNuv: 20, amountWei: 20n * 10n ** 18n, target: { kind: 'sld', name: 'dubai' } };
  // a seat priced 19.6 is charged 20 tokens, and the paid text says what was paid
  const pool = storeLineRow('dubai', { parent: 'call', priceUsd: 19.6 }, { available: true });
  const cases = [
    [sld, { ok: true, tx_hash: '0xmint' }, '✅ Paid 20 NUVUSD on-chain (tx ' + h + ').\ndubai.quorl is MINTED to this wallet — mint tx 0xmint. It shows under "Your names" on the next load.'],
    [pool, { ok: true, jobId: 'job-7' }, '✅ Paid 20 NUVUSD on-chain (tx ' + h + ').\ndubai.call.quorl is being minted to this wallet — job job-7. It lands on-chain when the vault signer picks it up (~5 min).'],
    [sld, { error: 'name_taken' }, 'Payment went through (tx ' + h + ') but registration failed: name_taken. Keep the hash — it is your proof.'],
    [pool, {}, 'Payment went through (tx ' + h + ') but registration failed: . Keep the hash — it is your proof.'],
  ];
  for (const [row, reply, want] of cases) assert.equal(buySuccessText(row, reply, h), want);
});

test('chip scans: held, minted elsewhere, not minted', () => {
  const me = '0xAbCd' + 'e'.repeat(36);
  const line = { parent: 'call' };
  const cases = [
    [me.toLowerCase(), { exists: true, held: true }],
    ['0x' + '1'.repeat(40), { exists: true, held: false }],
    ['0x' + '0'.repeat(40), { exists: false, held: false }],
    [null, { exists: false, held: false }],
  ];
  for (const [owner, want] of cases) {
    const r = lineScanResult(line, 3n, owner, me);
    assert.deepEqual({ exists: r.exists, held: r.held }, want, String(owner));
  }
  assert.equal(lineScanResult(line, 3n, me, null).held, false);
});

test('residency and logic lines', () => {
  const me = '0x' + 'ab'.repeat(20);
  const other = '0x' + '12'.repeat(20);
  const until = Date.UTC(2030, 5, 15, 12);
  const d = new Date(until).toLocaleDateString();
  const cases = [
    [{ address: me.toUpperCase().replace('0X', '0x'), via: 'lease', until }, '🔑 rented IN by you until ' + d],
    [{ address: other, via: 'lease', until }, '📤 leased out until ' + d + ' — runs on 0x1212…1212'],
    [{ address: other, via: 'lease' }, '📤 leased out until ? — runs on 0x1212…1212'],
    [{ address: other, via: 'owner', until }, ''],
    [{ address: '0x' + '0'.repeat(40), via: 'lease', until }, ''],
    [{ via: 'lease' }, ''],
    [null, ''],
  ];
  for (const [a, want] of cases) assert.equal(residencyText(a, me), want, JSON.stringify(a));
  assert.equal(logicInfo({}), null);
  assert.equal(logicInfo(null), null);
  assert.deepEqual({ ...logicInfo({ version: 2, latest: 2, upgradeAvailable: false }) }, { upgrade: false, text: 'logic v2 — up to date' });
  assert.deepEqual({ ...logicInfo({ version: 1, latest: 3, upgradeAvailable: true }) }, { upgrade: true, text: 'logic v1 — v3 available', latest: 3 });
});

test('prices rounded to hundredths and feature menus', () => {
  const cases = [['12.346', 12.35], ['12.345', 12.35], ['1.005', 1.01], ['50', 50], [' 2.504 ', 2.5], ['abc', null], ['', null], ['1e3', 1000], ['0.004', 0]];
  for (const [t, want] of cases) assert.equal(round2(t), want, t);
  const menus = [
    ['service = 2.504 ,echo=1', { ok: true, text: 'service=2.5,echo=1' }],
    ['', { ok: true, text: '' }],
    ['   ', { ok: true, text: '' }],
    ['a=1,b=0', { ok: false }],
    ['a=1,', { ok: false }],
    ['=2', { ok: false }],
    ['a', { ok: false }],
    ['a=x', { ok: false }],
    ['a=1=2', { ok: false }],
    ['a=0.006', { ok: true, text: 'a=0.01' }],
  ];
  for (const [m, want] of menus) assert.deepEqual({ ...featureMenu(m) }, want, m);
  assert.equal(rentOutText('bot', 'vesk', { priceNuvusd: 5, term: 'week' }),
    '✅ Listed bot.vesk.quorl at 5 NUVUSD per week.\nAnyone can now lease it; residency moves to their machine for the term and comes back automatically.');
  assert.equal(rentOutText('bot', 'vesk', { priceNuvusd: 5, term: 'day', featurePrices: [{ id: 'a', priceNuvusd: 1 }, { id: 'b', priceNuvusd: 2.5 }] }),
    '✅ Listed bot.vesk.quorl at 5 NUVUSD per day with a per-feature menu (a=1, b=2.5).\nAnyone can now lease it; residency moves to their machine for the term and comes back automatically.');
});

test('chip moves: names, the fee note, failure texts', () => {
  for (const [c, want] of [['jolt.vesk', true], ['jolt', false], ['jolt.vesk.quorl', false], ['a-1.b-2', true], ['jolt..vesk', false], ['jo lt.vesk', false], ['Jolt.vesk', false]]) {
    assert.equal(isChipName(c), want, c);
  }
  assert.equal(mvFeeNoteText({ feeNuvusd: '2.5', free: { waitHours: 72 } }),
    '2.5 NUVUSD, one-time per chip — it buys speed, not permission: the free route is the same move after 72 hours.');
  assert.equal(mvFeeNoteText({ feeNuvusd: '2.5' }), '');
  assert.equal(mvFeeNoteText(null), '');
  const h = '0x' + 'f'.repeat(64);
  const cases = [
    ['not_yours', null, 'Could not move it: That chip belongs to a different email than the one linked to this machine.\nNo payment left this device.'],
    ['unknown_machine', h, 'Could not move it: Register this machine first (Account & backup).\n\n💰 YOUR FEE WENT THROUGH — tx ' + h + '\nKeep that hash; the desk can settle it manually.'],
    [Object.assign(new Error('long'), { shortMessage: 'insufficient funds' }), null, 'Could not move it: insufficient funds\nNo payment left this device.'],
    ['machine_not_tagged', null, 'Could not move it: Link an email to this machine first — otherwise the business would arrive somewhere nobody is watching.\nNo payment left this device.'],
    ['not_custodied', null, 'Could not move it: That chip is not in the QUORL vault. If it is already in your own wallet, it is yours to move directly — no fee, no permission needed.\nNo payment left this device.'],
  ];
  for (const [e, hash, want] of cases) assert.equal(mvFailText(e, hash), want);
});

test('price chart rows', () => {
  assert.deepEqual(plain([0, 1, 2, 3, 4, 5, 6].map(sampleLabel)),
    ['1 character', '2 characters', '3 characters', '4 characters', '5 characters', '6 characters', '7+ characters']);
  const lines = [{ parent: 'a', priceUsd: 5 }, { parent: 'b', priceUsd: 2 }, { parent: 'c', priceUsd: 5 }, { parent: 'd', priceUsd: 1 }];
  assert.deepEqual(plain(linesByPrice(lines).map((l) => l.parent)), ['d', 'b', 'a', 'c']);
  // lines without a price that reads as one go last, in the rail's order
  const unpriced = [{ parent: 'a', priceUsd: 5 }, { parent: 'x' }, { parent: 'b', priceUsd: 2 }, { parent: 'y', priceUsd: 'soon' }, { parent: 'c', priceUsd: 1 }];
  assert.deepEqual(plain(linesByPrice(unpriced).map((l) => l.parent)), ['c', 'b', 'a', 'x', 'y']);
  assert.deepEqual(plain(capChartRows([{ line: 'call', caps: [null, { id: 'dial', priceNuvusd: 0.5 }, 'sms', { priceNuvusd: 0.1 }, { id: 'free' }] }])
    .map((r) => r[0] + ' ' + r[1])), ['call#? 0.1 NUVUSD', 'call#dial 0.5 NUVUSD', 'call#free ? NUVUSD']);
  assert.deepEqual(plain(capChartRows([])), [['—', '', 'no callable capabilities declared yet']]);
  assert.deepEqual(plain(capChartRows([{ line: 'a', caps: [] }])), [['—', '', 'no callable capabilities declared yet']]);
  assert.deepEqual(plain(capChartRows([
    { line: 'call', caps: [{ id: 'dial', priceNuvusd: '0.5' }, { id: 'sms', priceNuvusd: 0.05 }] },
    { line: 'vesk', caps: [{ id: 'echo', priceNuvusd: '0.10' }, { id: 'same', priceNuvusd: 0.5 }] },
  ]).map((r) => r[0] + ' ' + r[1])), ['call#sms 0.05 NUVUSD', 'vesk#echo 0.10 NUVUSD', 'call#dial 0.5 NUVUSD', 'vesk#same 0.5 NUVUSD']);
  const rate = (st) => moneyCells(st)[2][1];
  for (const [st, want] of [[null, '1.05 NUVUSD per $1'], [{ rateNuvPerUsd: 0 }, '1.05 NUVUSD per $1'], [{}, '1.05 NUVUSD per $1'], [{ rateNuvPerUsd: 1.1 }, '1.1 NUVUSD per $1'], [{ rateNuvPerUsd: '1.070' }, '1.070 NUVUSD per $1']]) {
    assert.equal(rate(st), want);
  }
  assert.equal(moneyCells(null).length, 6);
  assert.deepEqual(plain(workCells({ label: 'Pro', annualNuvusd: 120, monthlyNuvusd: 12, executionsPerYear: 100000, contacts: 5000, workflows: 10, dailyMessages: 2500 }).map(String)),
    ['Pro', '120 NUVUSD /year', '12 NUVUSD /month', (100000).toLocaleString() + ' runs/yr · ' + (5000).toLocaleString() + ' contacts · 10 workflows · ' + (2500).toLocaleString() + ' msgs/day']);
});

test('composed features and prices', () => {
  for (const [p, want] of [[0.05, '0.15'], [1, '1.10'], ['2.5', '2.60'], [0, '0.10']]) assert.equal(proposedPrice(p), want);
  const cases = [
    ['call#dial', '1.2', { title: 'call#dial', priceNuvusd: 1.2, steps: [{ sld: 'call', capability: 'dial' }] }],
    ['a#b#c', '', { title: 'a#b#c', priceNuvusd: 0, steps: [{ sld: 'a', capability: 'b' }] }],
    ['x#y', 'abc', { title: 'x#y', priceNuvusd: 0, steps: [{ sld: 'x', capability: 'y' }] }],
  ];
  for (const [ref, price, want] of cases) assert.deepEqual(plain(composeFeature(ref, price)), want);
  assert.equal(composeSuccessText({ ok: true, note: 'minting', features: [{ title: 'a#b', priceNuvusd: 1.1 }, { title: 'c#d', priceNuvusd: 0 }] }),
    '✅ minting\nFeatures: a#b @ 1.1 NUVUSD, c#d @ 0 NUVUSD\nList it for rent from My names & chips → Rent out once it finishes minting.');
});

test('a store row shows what its press pays', () => {
  const units = (n) => String(BigInt(n) * 10n ** 18n);
  for (const [row, want] of [
    [{ priceNuv: 20, amountWei: units(20) }, '20 NUVUSD'],
    [{ priceNuv: 20, amountWei: units(21) }, '21 NUVUSD (priced $20)'],
    [{ priceNuv: 19.6, amountWei: units(20) }, '20 NUVUSD (priced $19.6)'],
    [{ priceNuv: null, amountWei: units(21) }, '21 NUVUSD'],
    [{ priceNuv: null, amountWei: null }, '—'],
    [{ priceNuv: 20, amountWei: null }, '20 NUVUSD'],
  ]) assert.equal(rowPriceText(row), want, JSON.stringify(row));
});

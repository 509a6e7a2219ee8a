// Payments against what the page's storage does: full when an entry is to be written, or holding
// a record that cannot be read. Chromium, the real dispatcher signing, the local node (its
// JSON-RPC routed through the test) and the fake rail.
import { test, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { ethers } from 'ethers';
import { LEASED, openLeaser } from '../harness/leaser.mjs';

const W = 10n ** 18n;
const LEDGER = 'corvane.ledger.';
let f;
let env;
let p;
let s;
let page;
let rpc;
let alpha;
let other;
let leaseButton;
let holdExactly;
let sentSince;
let leasesOf;
let showMarket;

before(async () => {
  f = await openLeaser('stored');
  ({ env, p, alpha, other, holdExactly, sentSince, leasesOf, showMarket } = f);
  leaseButton = f.button;
  ({ s, page, rpc } = p);
});
after(async () => {
  if (f) await f.close();
});
beforeEach(() => p.reset());

test("a lease pressed while the page's storage is full: nothing is sent, and the press after room is made pays once", { timeout: 120000 }, async () => {
  await holdExactly(10n * W);
  await showMarket();
  const from = rpc.sent().length;
  const leases = env.rail.state.leases.length;
  // the origin's storage filled to the last character
  await page.evaluate(() => {
    let chunk = 'x'.repeat(1 << 20);
    for (let i = 0; chunk.length; i += 1) {
      try { window.localStorage.setItem('test.fill.' + i, chunk); } catch (_) { chunk = chunk.slice(0, chunk.length >> 1); }
    }
  });
  let out;
  try {
    out = await s.textAfter(() => leaseButton().click(), 'mktOut', /^(✅|Lease failed)/, { timeout: 30000 });
  } finally {
    await page.evaluate(() => Object.keys(window.localStorage).filter((k) => k.startsWith('test.fill.')).forEach((k) => window.localStorage.removeItem(k)));
  }
  assert.equal(out, "Lease failed: the page's storage is full, so this payment could not be recorded and was not sent\nNo payment left this device.");
  assert.equal(rpc.sent().length, from, 'nothing handed to the node');
  assert.equal(env.rail.state.leases.length, leases);
  assert.equal(await env.chain.balance(alpha.address), 10n * W);
  const paid = await s.textAfter(() => leaseButton().click(), 'mktOut', LEASED, { timeout: 30000 });
  assert.match(paid, /^✅ Leased bot\.vesk\.quorl/);
  assert.equal(sentSince(from).length, 1);
  assert.equal(await env.chain.balance(alpha.address), 7n * W);
});

test('a damaged record in the ledger: it is named on its line and left out, and a lease beside it is registered', { timeout: 120000 }, async () => {
  // a transfer of alpha's own, mined: its nonce is one the account has used
  await holdExactly(11n * W);
  const own = await (await env.chain.token.connect(alpha.connect(env.chain.provider)).transfer(other, W)).wait();
  const used = (await env.chain.provider.getTransaction(own.hash)).nonce;
  const block = own.blockNumber;
  const signed = await alpha.signTransaction({ type: 0, nonce: used, gasPrice: 1n, gasLimit: 100000, to: other, value: 0, data: '0x', chainId: 137 });
  const someHash = ethers.keccak256(ethers.toUtf8Bytes('a payment of another page life'));
  const record = (fields) => ({ account: alpha.address.toLowerCase(), nonce: used, hash: someHash, raw: signed, block, line: 'ssOut',
    kind: 'stake', facts: {}, q: {}, reg: null, state: 'handed', status: null, seq: 1, ...fields });
  const cases = [
    { name: 'a hash that is no hash', record: record({ hash: '0x5eed' }), named: ethers.keccak256(signed) },
    { name: 'raw bytes cut short', record: record({ raw: signed.slice(0, 60) }), named: someHash },
    { name: 'raw bytes of the wrong type', record: record({ raw: 12345 }), named: someHash },
  ];
  const key = LEDGER + alpha.address.toLowerCase();
  for (const c of cases) {
    // stored as the page stores it: in local storage and in the shell's record
    await page.evaluate(([k, v]) => window.localStorage.setItem(k, v), [key, JSON.stringify([c.record])]);
    await s.dispatcher.value('record_put', { key, value: JSON.stringify([c.record]) });
    await s.reload();
    await page.waitForSelector('#shell:not(.hidden)');
    await showMarket();
    const from = rpc.sent().length;
    const out = await s.textAfter(() => leaseButton().click(), 'mktOut', LEASED, { timeout: 30000 });
    const hash = sentSince(from)[0].hash;
    assert.match(out, new RegExp('^✅ Leased bot\\.vesk\\.quorl[^]*\\ntx ' + hash + '$'), c.name);
    assert.equal(leasesOf(hash), 1, c.name);
    const named = await p.text('ssOut');
    assert.match(named, /^Could not stake: this device's record of the payment cannot be read, so it is not watched\n/, c.name);
    assert.ok(named.includes('tx ' + c.named), c.name + ': ' + named);
    // the record stays as it was stored
    assert.deepEqual(await page.evaluate((k) => JSON.parse(window.localStorage.getItem(k)), key), [c.record], c.name);
    await page.evaluate((k) => window.localStorage.removeItem(k), key);
    await s.dispatcher.value('record_put', { key, value: '' });
  }
});

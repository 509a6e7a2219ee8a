// Payments against a chain endpoint as a public one answers: several members behind a gateway,
// other nodes carrying the same transactions, members at different heights; and against a page
// whose storage is full or holds a damaged record. Chromium, the real dispatcher signing, the
// local node (its JSON-RPC routed through the test as such an endpoint) and the fake rail.
import { test, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { ethers } from 'ethers';
import { setupEnv } from '../harness/env.mjs';
import { textIs } from '../harness/browser.mjs';
import { openPayers } from '../harness/payers.mjs';
import { until } from '../harness/until.mjs';

const PW_A = 'alpha endpoint password 1';
const PW_B = 'beta endpoint password 2';
const CHAIN_BOUND_MS = 4000;
const W = 10n ** 18n;
const LEDGER = 'corvane.ledger.';
const other = ethers.Wallet.createRandom().address;
let env;
let p;
let s;
let page;
let rpc;
let alpha;

before(async () => {
  env = await setupEnv({ settings: { timeoutsMs: { chain: CHAIN_BOUND_MS } } });
  alpha = ethers.Wallet.createRandom();
  const st = env.rail.state;
  st.offers.push({ id: 'of-endpoint', sub: 'bot', parent: 'vesk', priceNuvusd: '3', term: 'day', ownerAddr: other.toLowerCase() });
  st.pool.push({ parent: 'call', productRef: 'a phone line', priceUsd: 5 });
  await env.chain.registerName('call', await env.chain.deployer.getAddress());
  st.lineOwners.call = alpha.address;
  p = await openPayers(env, { alpha: { wallet: alpha, password: PW_A }, beta: { wallet: ethers.Wallet.createRandom(), password: PW_B } });
  ({ s, page, rpc } = p);
});
after(async () => {
  if (p) await p.close();
  if (env) await env.close();
});
beforeEach(() => p.reset());

const leaseButton = () => page.locator('#mktGrid button', { hasText: 'Lease onto this machine' });
const holdExactly = (amount) => env.chain.holdExactly(alpha, amount, other);
const sentSince = (from) => rpc.sent().slice(from);
const leasesOf = (hash) => env.rail.state.leases.filter((l) => l.txHash === hash).length;
// a lease's last text: paid, or failed with nothing left to watch
const LEASED = /^✅|^Lease failed: (?![^]*(STILL PENDING|MAY HAVE GONE THROUGH))/;

async function showMarket() {
  await s.show('market');
  await leaseButton().waitFor();
}

async function stake(amount) {
  await s.show('caps');
  await page.fill('#ssSld', 'call');
  await page.fill('#ssAmt', amount);
  return s.textAfter(() => page.click('#ssFund'), 'ssOut', /^(🥚|Could not stake: (?!confirmation still pending))/, { timeout: 30000 });
}

test('a send that never reached a member: the watch hands its bytes again, the lease is registered once, and the account pays again', async () => {
  const cases = [
    { name: "the gateway's 502 page", how: { gateway: 502 } },
    { name: 'the connection refused', how: { unreached: true } },
    // the page closed before the gateway's answer came: the entry is still as signed
    { name: 'a reload before the answer', how: { gateway: 502 }, reload: true },
  ];
  for (const c of cases) {
    await holdExactly(10n * W);
    await showMarket();
    const from = rpc.sent().length;
    const gone = rpc.gatewayed.length;
    rpc.sendAs(c.how);
    if (c.reload) {
      rpc.hold('eth_sendRawTransaction');
      await leaseButton().click();
      await until(() => rpc.heldCount() === 1, 'the send held at the gateway');
      await s.reload();
      rpc.release();
      await page.waitForSelector('#shell:not(.hidden)');
    } else {
      await leaseButton().click();
    }
    await until(() => rpc.gatewayed.length === gone + 1, 'the gateway answering the send');
    const hash = rpc.gatewayed.at(-1).hash;
    assert.match(await textIs(page, 'mktOut', LEASED, { timeout: 30000 }), new RegExp('^✅ Leased bot\\.vesk\\.quorl[^]*\\ntx ' + hash + '$'), c.name);
    assert.equal(leasesOf(hash), 1, c.name + ': registered once');
    assert.deepEqual(sentSince(from).map((x) => x.hash), [hash], c.name + ': the same bytes handed again, once taken');
    // the next payment of the account is signed at the nonce after the lease's and is mined
    assert.match(await stake('1'), /^🥚 Pool live on call\.quorl — /, c.name);
    assert.equal(sentSince(from)[1].tx.nonce, sentSince(from)[0].tx.nonce + 1, c.name);
    assert.equal(await env.chain.balance(alpha.address), 6n * W, c.name);
  }
});

test('a send refused by a member that already had it from another node: the lease is watched and registered once', async () => {
  const cases = [
    { name: 'already known', refuse: () => 'already known', hold: true },
    { name: 'known transaction', refuse: (hash) => 'known transaction: ' + hash.slice(2), hold: true },
    // mined before the member answered
    { name: 'nonce too low', refuse: (hash, tx) => 'nonce too low: address ' + tx.from + ', tx: ' + tx.nonce + ' state: ' + (tx.nonce + 1) },
  ];
  for (const c of cases) {
    await holdExactly(10n * W);
    await showMarket();
    const from = rpc.sent().length;
    rpc.sendAs({ refuse: c.refuse });
    if (c.hold) await p.holdMining();
    let lease;
    try {
      await leaseButton().click();
      await until(() => sentSince(from).length === 1 && sentSince(from)[0].res, 'the send answered');
      lease = sentSince(from)[0];
      assert.ok(lease.res.error, c.name + ': refused');
    } finally {
      await p.mineAgain();
    }
    const out = await textIs(page, 'mktOut', LEASED, { timeout: 30000 });
    assert.match(out, new RegExp('^✅ Leased bot\\.vesk\\.quorl[^]*\\ntx ' + lease.hash + '$'), c.name);
    assert.equal(leasesOf(lease.hash), 1, c.name + ': registered once');
    assert.equal(sentSince(from).length, 1, c.name);
    assert.equal(await env.chain.balance(alpha.address), 7n * W, c.name);
  }
});

test("a lease read through members at different heights: it is paid and registered once, never told as not gone through", async () => {
  const cases = [
    // the mined count from a member ahead; the head, the receipt and the blocks from one behind
    { name: 'the head behind', behind: ['eth_blockNumber', 'eth_getTransactionReceipt', 'eth_getBlockByNumber'] },
    { name: 'the head ahead', behind: ['eth_getTransactionReceipt', 'eth_getBlockByNumber'] },
  ];
  for (const c of cases) {
    await holdExactly(10n * W);
    await showMarket();
    const from = rpc.sent().length;
    // blocks come with transactions only, so that the lease's block stays the newest
    await env.chain.provider.send('evm_setIntervalMining', [0]);
    rpc.behind = new Set(c.behind);
    let hash;
    try {
      const first = await s.textAfter(() => leaseButton().click(), 'mktOut', /STILL PENDING|did not go through|^✅/, { timeout: 30000 });
      hash = sentSince(from)[0].hash;
      assert.equal((await env.chain.provider.getTransactionReceipt(hash)).status, 1, c.name + ': mined');
      assert.match(first, /STILL PENDING/, c.name);
      await env.chain.provider.send('hardhat_mine', ['0x3']);
      assert.match(await textIs(page, 'mktOut', LEASED, { timeout: 30000 }), new RegExp('^✅ Leased bot\\.vesk\\.quorl[^]*\\ntx ' + hash + '$'), c.name);
    } finally {
      rpc.behind = null;
      await p.mineAgain();
    }
    assert.equal(leasesOf(hash), 1, c.name + ': registered once');
  }
});

test("a lease pressed while the page's storage is full: nothing is sent, and the press after room is made pays once", async () => {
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

test('a damaged record in the ledger: it is named on its line and left out, and a lease beside it is registered', async () => {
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
    await page.evaluate(([k, v]) => window.localStorage.setItem(k, v), [key, JSON.stringify([c.record])]);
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
  }
});

// Payments against a chain endpoint as a public one answers: several members behind a gateway,
// other nodes carrying the same transactions, members at different heights. Chromium, the real
// dispatcher signing, the local node (its JSON-RPC routed through the test as such an endpoint)
// and the fake rail.
import { test, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { textIs } from '../harness/browser.mjs';
import { LEASED, openLeaser } from '../harness/leaser.mjs';
import { until } from '../harness/until.mjs';

const W = 10n ** 18n;
let f;
let env;
let p;
let s;
let page;
let rpc;
let alpha;
let leaseButton;
let holdExactly;
let sentSince;
let leasesOf;
let showMarket;

before(async () => {
  f = await openLeaser('endpoint', { line: 'call' });
  ({ env, p, alpha, holdExactly, sentSince, leasesOf, showMarket } = f);
  leaseButton = f.button;
  ({ s, page, rpc } = p);
});
after(async () => {
  if (f) await f.close();
});
beforeEach(() => p.reset());

async function stake(amount) {
  await s.show('caps');
  await page.fill('#ssSld', 'call');
  await page.fill('#ssAmt', amount);
  return s.textAfter(() => page.click('#ssFund'), 'ssOut', /^(🥚|Could not stake: (?!confirmation still pending))/, { timeout: 30000 });
}

test('a send that never reached a member: the watch hands its bytes again, the lease is registered once, and the account pays again', { timeout: 120000 }, async () => {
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
    assert.equal(await env.chain.balance(alpha.address), 7n * W, c.name);
  }
  // the next payment of the account is signed at the nonce after the last lease's and is mined
  const from = rpc.sent().length;
  assert.match(await stake('1'), /^🥚 Pool live on call\.quorl — /);
  assert.equal(sentSince(from)[0].tx.nonce, sentSince(from - 1)[0].tx.nonce + 1);
  assert.equal(await env.chain.balance(alpha.address), 6n * W);
});

test('a send refused by a member that already had it from another node: the lease is watched and registered once', { timeout: 120000 }, async () => {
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

test("a lease read through members at different heights: it is paid and registered once, never told as not gone through", { timeout: 120000 }, async () => {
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
      assert.doesNotMatch(first, /did not go through/, c.name);
      // blocks after the lease's, unless a payment of another file on the node brought them already
      if (/STILL PENDING/.test(first)) await env.chain.provider.send('hardhat_mine', ['0x3']);
      assert.match(await textIs(page, 'mktOut', LEASED, { timeout: 30000 }), new RegExp('^✅ Leased bot\\.vesk\\.quorl[^]*\\ntx ' + hash + '$'), c.name);
    } finally {
      rpc.behind = null;
      await p.mineAgain();
    }
    assert.equal(leasesOf(hash), 1, c.name + ': registered once');
  }
});

// Payments against a chain endpoint as a public one answers: several members behind a gateway,
// other nodes carrying the same transactions, members at different heights. Chromium, the real
// dispatcher signing, the local node (its JSON-RPC routed through the test as such an endpoint)
// and the fake rail.
import { test, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { textIs } from '../harness/browser.mjs';
import { LEASED, openLeaser } from '../harness/leaser.mjs';
import { until } from '../harness/until.mjs';
import { Transaction, Wallet } from 'ethers';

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

test("a first send's error answer: only the node's own refusals end the lease, any other is watched until the chain decides", { timeout: 240000 }, async () => {
  const upstream = { code: -32603, message: 'upstream request timeout' };
  const cases = [
    // a member took the bytes; the gateway then answered with its own error
    { name: 'the gateway timing out over 504', how: { answer: { status: 504, error: upstream }, forwarded: true } },
    { name: 'the gateway timing out over 200', how: { answer: { status: 200, error: upstream }, forwarded: true } },
    { name: 'an internal error', how: { answer: { status: 200, error: { code: -32000, message: 'internal error' } }, forwarded: true } },
    { name: 'a code of its own', how: { answer: { status: 200, error: { code: 1234, message: 'try another member' } }, forwarded: true } },
    // nothing was taken
    { name: 'insufficient funds', refused: true, how: { answer: { error: { code: -32000, message: 'insufficient funds for gas * price + value: balance 0' } } } },
    { name: 'underpriced', refused: true, how: { answer: { error: { code: -32000, message: 'transaction underpriced' } } } },
    { name: 'replacement underpriced', refused: true, how: { answer: { error: { code: -32000, message: 'replacement transaction underpriced' } } } },
    { name: 'intrinsic gas', refused: true, how: { answer: { error: { code: -32000, message: 'intrinsic gas too low' } } } },
    { name: 'block gas limit', refused: true, how: { answer: { error: { code: -32000, message: 'exceeds block gas limit' } } } },
    { name: 'the rate limit', refused: true, how: { answer: { status: 429, error: { code: -32005, message: 'request rate exceeded, retry later' } } } },
  ];
  for (const c of cases) {
    await holdExactly(10n * W);
    await showMarket();
    const from = rpc.sent().length;
    const gone = rpc.gatewayed.length;
    rpc.sendAs(c.how);
    // the bytes a member took wait in its pool
    if (!c.refused) await p.holdMining();
    let out;
    try {
      out = await s.textAfter(() => leaseButton().click(), 'mktOut', c.refused ? LEASED : /^Lease failed: /, { timeout: 30000 });
      if (!c.refused) assert.match(out, /MAY HAVE GONE THROUGH/, c.name);
    } finally {
      await p.mineAgain();
    }
    if (!c.refused) out = await textIs(page, 'mktOut', LEASED, { timeout: 30000 });
    if (c.refused) {
      assert.equal(rpc.gatewayed.length, gone + 1, c.name);
      assert.equal(out, 'Lease failed: ' + c.how.answer.error.message + '\nNo payment left this device.', c.name);
      assert.equal(sentSince(from).length, 0, c.name + ': nothing taken');
      // the line is free, and the next press pays once, at the same nonce
      const again = await s.textAfter(() => leaseButton().click(), 'mktOut', LEASED, { timeout: 30000 });
      const lease = sentSince(from)[0];
      assert.match(again, new RegExp('^✅ Leased bot\\.vesk\\.quorl[^]*\\ntx ' + lease.hash + '$'), c.name);
      assert.equal(lease.tx.nonce, Transaction.from(rpc.gatewayed.at(-1).raw).nonce, c.name);
      assert.equal(leasesOf(lease.hash), 1, c.name + ': registered once');
    } else {
      const lease = sentSince(from)[0];
      assert.match(out, new RegExp('^✅ Leased bot\\.vesk\\.quorl[^]*\\ntx ' + lease.hash + '$'), c.name);
      assert.equal(leasesOf(lease.hash), 1, c.name + ': registered once');
      assert.deepEqual([...new Set(sentSince(from).map((x) => x.hash))], [lease.hash], c.name + ': the same bytes every time');
    }
    assert.equal(await env.chain.balance(alpha.address), 7n * W, c.name + ': paid once');
  }
});

test("a second send whose count comes from the endpoint's cache: it is signed after the first one's nonce and paid on its own", { timeout: 120000 }, async () => {
  await holdExactly(10n * W);
  const target = Wallet.createRandom().address;
  const send = async () => {
    await s.show('pay');
    await page.fill('#srTo', target);
    await page.fill('#srAmt', '1');
    return s.textAfter(async () => { await page.click('#srSend'); await p.confirmSend(); }, 'srOut', /NUVUSD sent to |failed|did not go through/, { timeout: 30000 });
  };
  const from = rpc.sent().length;
  const before = await env.chain.provider.getBlockNumber();
  const first = await send();
  const one = sentSince(from)[0];
  assert.equal(first, 'tx ' + one.hash + '\n✅ 1 NUVUSD sent to ' + target.slice(0, 10) + '…');
  // the counts the next press reads are the cache's, from before the first send was mined
  rpc.staleCounts(before, 2);
  const second = await send();
  const two = sentSince(from)[1];
  assert.equal(second, 'tx ' + two.hash + '\n✅ 1 NUVUSD sent to ' + target.slice(0, 10) + '…');
  assert.equal(two.tx.nonce, one.tx.nonce + 1);
  assert.equal(await env.chain.balance(target), 2n * W);
  assert.equal(await env.chain.balance(alpha.address), 8n * W);
});

// Payments through a public endpoint whose members keep pools and heights of their own: a send
// one member took with its answer lost, then read on a member that never saw it; a pool that
// evicts what it took. Chromium, the real dispatcher signing, the local node (its JSON-RPC routed
// through the test as such an endpoint) and the fake rail.
import { test, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { textIs } from '../harness/browser.mjs';
import { LEASED, openLeaser } from '../harness/leaser.mjs';
import { RATE_LIMITED } from '../harness/rpc-route.mjs';
import { until } from '../harness/until.mjs';
import { ethers } from 'ethers';

const W = 10n ** 18n;
let f;
let env;
let p;
let page;
let rpc;
let alpha;

before(async () => {
  f = await openLeaser('members');
  ({ env, p, alpha } = f);
  ({ page, rpc } = p);
});
after(async () => {
  if (f) await f.close();
});
beforeEach(() => p.reset());

const leased = (hash) => new RegExp('^✅ Leased bot\\.vesk\\.quorl[^]*\\ntx ' + hash + '$');

test('a lease one member took with its answer lost, its bytes refused when handed again: it is registered once and paid once', { timeout: 180000 }, async () => {
  const cases = [
    // the lease waits in the pool of the member that took it
    { name: 'known transaction', held: true },
    // mined at once; the reads from a member a block behind that never had it in its pool
    { name: 'nonce too low', behind: ['eth_blockNumber', 'eth_getTransactionCount', 'eth_getTransactionByHash', 'eth_getTransactionReceipt', 'eth_getBlockByNumber'] },
    { name: "the endpoint's rate limit", held: true, again: { limited: true } },
  ];
  for (const c of cases) {
    await f.holdExactly(10n * W);
    await f.showMarket();
    const from = rpc.sent().length;
    const limited = rpc.gatewayed.length;
    rpc.sendAs({ taken: 504 });
    if (c.again) rpc.sendAs(c.again);
    if (c.held) await p.holdMining();
    // blocks come with transactions only: the member behind stays behind the lease's block
    else await env.chain.provider.send('evm_setIntervalMining', [0]);
    rpc.behind = c.behind ? new Set(c.behind) : null;
    let hash;
    try {
      await f.button().click();
      await until(() => sentSince(from).length === 1, c.name + ': the lease taken by a member');
      hash = sentSince(from)[0].hash;
      // handed again and refused: by the node itself, or by the endpoint's limit
      if (c.again) await until(() => rpc.gatewayed.length > limited, c.name + ': the limit answered');
      else await until(() => sentSince(from).some((x) => x.res && x.res.error), c.name + ': the bytes handed again refused', 30000);
    } finally {
      rpc.behind = null;
      await p.mineAgain();
    }
    assert.match(await textIs(page, 'mktOut', LEASED, { timeout: 30000 }), leased(hash), c.name);
    assert.equal(f.leasesOf(hash), 1, c.name + ': registered once');
    assert.deepEqual([...new Set(sentSince(from).map((x) => x.hash))], [hash], c.name + ': the same bytes every time');
    assert.equal(await env.chain.balance(alpha.address), 7n * W, c.name + ': paid once');
  }
});

test('a lease the pool dropped after taking it: the watch hands its same bytes again, and it is registered once', { timeout: 120000 }, async () => {
  await f.holdExactly(10n * W);
  await f.showMarket();
  const from = rpc.sent().length;
  let hash;
  await p.holdMining();
  try {
    await f.button().click();
    await until(() => sentSince(from).length === 1 && sentSince(from)[0].res, 'the lease handed to the node');
    hash = sentSince(from)[0].hash;
    assert.ok(sentSince(from)[0].res.result, 'the node took it');
    // a member restarted behind the balancer: its pool is empty
    assert.equal(await p.drop(hash), true);
  } finally {
    await p.mineAgain();
  }
  assert.match(await textIs(page, 'mktOut', LEASED, { timeout: 30000 }), leased(hash));
  assert.equal(f.leasesOf(hash), 1, 'registered once');
  assert.ok(sentSince(from).length >= 2, 'handed again');
  assert.deepEqual([...new Set(sentSince(from).map((x) => x.hash))], [hash], 'the same bytes every time');
  assert.equal(await env.chain.balance(alpha.address), 7n * W, 'paid once');
});

test("a lease whose nonce the same key used elsewhere, looked at again 200 blocks on through full nodes: it did not go through, whatever that paid", { timeout: 240000 }, async () => {
  const cases = [
    { name: 'another transaction', other: () => ({ to: alpha.address, data: '0x', gasLimit: 21000 }) },
    // the same payment signed again at a higher price on another computer, never registered: not this device's
    { name: 'the lease repriced', other: (lease) => ({ to: lease.tx.to, data: lease.tx.data, gasLimit: 100000 }) },
    // another computer leasing a second offer of the same price and owner, and registering it
    { name: 'another offer registered there', second: true, other: (lease) => ({ to: lease.tx.to, data: lease.tx.data, gasLimit: 100000 }) },
  ];
  const second = { id: 'of-members-2', sub: 'bot2', parent: 'vesk', priceNuvusd: '3', term: 'day', ownerAddr: f.other.toLowerCase() };
  for (const c of cases) {
    await f.holdExactly(10n * W);
    await f.showMarket();
    rpc.pruned = true;
    const from = rpc.sent().length;
    const leases = env.rail.state.leases.length;
    let lease;
    let other;
    await p.holdMining();
    try {
      await f.button().click();
      await until(() => sentSince(from).length === 1 && sentSince(from)[0].res, c.name + ': the lease handed to the node');
      lease = sentSince(from)[0];
      // the page asleep: its next look waits
      rpc.hold('eth_blockNumber');
      await until(() => rpc.heldCount() > 0, c.name + ': the next look held');
      other = await alpha.connect(env.chain.provider).sendTransaction({ type: 0, nonce: lease.tx.nonce, gasPrice: lease.tx.gasPrice * 2n,
        value: 0, chainId: 137, ...c.other(lease) });
    } finally {
      await p.mineAgain();
    }
    assert.equal((await other.wait()).status, 1, c.name);
    if (c.second) {
      env.rail.state.offers.push(second);
      const r = await fetch(env.rail.url + '/api/chiprent/take', { method: 'POST', headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify({ offerId: second.id, renterAddr: alpha.address, txHash: other.hash }) });
      assert.equal((await r.json()).ok, true, c.name + ': registered by the other computer');
    }
    await mineBlocks(200);
    rpc.release();
    const out = await textIs(page, 'mktOut', LEASED, { timeout: 30000 });
    assert.equal(out, 'Lease failed: another transaction was mined at its nonce\n⚠ tx ' + lease.hash +
      ' was replaced on the chain — this PAYMENT did not go through.', c.name);
    assert.equal(f.leasesOf(lease.hash), 0, c.name);
    assert.equal(f.leasesOf(other.hash), c.second ? 1 : 0, c.name + ': the other transaction registered only where it was');
    assert.equal(env.rail.state.leases.length, leases + (c.second ? 1 : 0), c.name + ': the offer is not leased');
    if (c.second) {
      env.rail.state.offers.splice(env.rail.state.offers.indexOf(second), 1);
      env.rail.state.leases.splice(env.rail.state.leases.findIndex((l) => l.offerId === second.id), 1);
    }
    // the line is free: the next press pays
    await f.showMarket();
    await f.button().click();
    await until(() => sentSince(from).length === 2, c.name + ': the next lease handed');
    const next = sentSince(from)[1];
    assert.match(await textIs(page, 'mktOut', LEASED, { timeout: 30000 }), leased(next.hash), c.name);
  }
});

test("a read at the press over the endpoint's rate limit: nothing is signed, and the text is the endpoint's", { timeout: 120000 }, async () => {
  const cases = [
    { name: 'the gas price', method: 'eth_gasPrice' },
    { name: 'the balance', method: 'eth_call' },
    { name: 'the nonce', method: 'eth_getTransactionCount' },
  ];
  for (const c of cases) {
    await f.holdExactly(10n * W);
    await f.showMarket();
    const from = rpc.sent().length;
    const signs = p.signs();
    rpc.limited.add(c.method);
    let out;
    try {
      out = await p.s.textAfter(() => f.button().click(), 'mktOut', LEASED, { timeout: 30000 });
    } finally {
      rpc.limited.clear();
    }
    assert.equal(out, 'Lease failed: ' + RATE_LIMITED.message + '\nNo payment left this device.', c.name);
    assert.equal(p.signs(), signs, c.name + ': nothing signed');
    assert.equal(sentSince(from).length, 0, c.name + ': nothing sent');
    assert.equal(await env.chain.balance(alpha.address), 10n * W, c.name);
  }
});

test('a lease whose nonce another transaction took in two blocks the chain then reorganised: never told as not gone through, it is registered once mined', { timeout: 180000 }, async () => {
  const cases = [
    { name: "the members' finalized block", finality: 4 },
    { name: 'members without a finalized block', finality: false },
  ];
  for (const c of cases) {
    await f.holdExactly(10n * W);
    await f.showMarket();
    rpc.finality = c.finality;
    const from = rpc.sent().length;
    let lease;
    await p.holdMining();
    try {
      await f.button().click();
      await until(() => sentSince(from).length === 1 && sentSince(from)[0].res, c.name + ': the lease handed to the node');
      lease = sentSince(from)[0];
      const snapshot = await env.chain.provider.send('evm_snapshot', []);
      // the same key on another computer, its transaction mined in the two blocks to come
      await alpha.connect(env.chain.provider).sendTransaction({ type: 0, nonce: lease.tx.nonce, gasPrice: lease.tx.gasPrice * 2n,
        value: 0, chainId: 137, to: alpha.address, data: '0x', gasLimit: 21000 });
      await mineBlocks(2);
      const top = await env.chain.provider.getBlockNumber();
      // a whole look of the watch at the new head, and the next one begun (or the watch ended)
      await until(async () => rpc.calls.filter((x) => x.method === 'eth_blockNumber' && x.res && Number(x.res.result) >= top).length >= 2 ||
        /did not go through/.test(await p.text('mktOut')), c.name + ': two looks at the new head');
      assert.doesNotMatch(await p.text('mktOut'), /did not go through/, c.name);
      await env.chain.provider.send('evm_revert', [snapshot]);
    } finally {
      rpc.finality = null;
      await p.mineAgain();
    }
    assert.match(await textIs(page, 'mktOut', LEASED, { timeout: 30000 }), leased(lease.hash), c.name);
    assert.equal(f.leasesOf(lease.hash), 1, c.name + ': registered once');
    assert.equal(await env.chain.balance(alpha.address), 7n * W, c.name + ': paid once');
  }
});

// Mines `n` blocks, each on its own: the blocks hardhat_mine reserves at once answer state reads
// at their numbers with an older state.
async function mineBlocks(n) {
  const batch = Array.from({ length: n }, (_, i) => ({ jsonrpc: '2.0', id: i, method: 'evm_mine', params: [] }));
  await fetch(env.chain.rpcUrl, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(batch) });
}

function sentSince(from) {
  return f.sentSince(from);
}

test("the store's balance read over the endpoint's rate limit: the text is the endpoint's", { timeout: 60000 }, async () => {
  await f.holdExactly(10n * W);
  rpc.limited.add('eth_call');
  let out;
  try {
    // an unlock reads the store's balances
    out = await p.s.textAfter(() => p.s.unlock('alpha', 'alpha members password 1'), 'buyBal', /^Balance check failed: |^This device holds/, { timeout: 30000 });
  } finally {
    rpc.limited.clear();
  }
  assert.equal(out, 'Balance check failed: ' + RATE_LIMITED.message);
});

test('a lease pending through a fee spike: its pending text says why, and it is registered once the fee falls', { timeout: 120000 }, async () => {
  await f.holdExactly(10n * W);
  await f.showMarket();
  const from = rpc.sent().length;
  let lease;
  let pending;
  await p.holdMining();
  try {
    await f.button().click();
    await until(() => sentSince(from).length === 1 && sentSince(from)[0].res, 'the lease handed to the node');
    lease = sentSince(from)[0];
    // the next block's base fee far above the lease's price: it waits in the pool
    await env.chain.provider.send('hardhat_setNextBlockBaseFeePerGas', [ethers.toQuantity(lease.tx.gasPrice * 10n)]);
    await env.chain.provider.send('evm_mine', []);
    pending = await textIs(page, 'mktOut', /STILL PENDING[^]*base fee|base fee[^]*STILL PENDING/, { timeout: 30000 });
    await env.chain.provider.send('hardhat_setNextBlockBaseFeePerGas', [ethers.toQuantity(1n)]);
  } finally {
    await p.mineAgain();
  }
  assert.equal(pending, 'Lease failed: confirmation still pending after 4 s — its fee is below the chain\'s current base fee: it goes through once that falls\n' +
    '⏳ YOUR PAYMENT IS STILL PENDING ON THE CHAIN — tx ' + lease.hash + '\nKeep that hash: the lease can be registered with it.');
  assert.match(await textIs(page, 'mktOut', LEASED, { timeout: 30000 }), leased(lease.hash));
  assert.equal(f.leasesOf(lease.hash), 1, 'registered once');
});

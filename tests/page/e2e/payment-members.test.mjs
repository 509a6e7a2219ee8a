// Payments through a public endpoint whose members keep pools and heights of their own: a send
// one member took with its answer lost, then read on a member that never saw it; a pool that
// evicts what it took. Chromium, the real dispatcher signing, the local node (its JSON-RPC routed
// through the test as such an endpoint) and the fake rail.
import { test, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { textIs } from '../harness/browser.mjs';
import { LEASED, openLeaser } from '../harness/leaser.mjs';
import { until } from '../harness/until.mjs';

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

function sentSince(from) {
  return f.sentSince(from);
}

// A payment is an entry of its account's ledger: a line is busy from the press until the chain
// has settled its entry, only the chain ends an entry, and an entry outlives the page that signed
// it. Chromium, the real dispatcher signing, the local node with its sends held, its mining held
// back or its transactions dropped (as behind a load balancer, where other nodes still carry
// them), and the fake rail.
import { test, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { ethers } from 'ethers';
import { setupEnv } from '../harness/env.mjs';
import { textIs } from '../harness/browser.mjs';
import { openPayers } from '../harness/payers.mjs';
import { until } from '../harness/until.mjs';

const PW_A = 'alpha ledger password 1';
const PW_B = 'beta ledger password 2';
const CHAIN_BOUND_MS = 4000;
const W = 10n ** 18n;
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
  st.offers.push({ id: 'of-ledger', sub: 'bot', parent: 'vesk', priceNuvusd: '3', term: 'day', ownerAddr: other.toLowerCase() });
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

// a press for an item whose payment may still go through
const itemOpen = (h) => '⏳ The payment already made for this may still go through — tx ' + h +
  '\nNothing new was signed: this line shows the chain\'s word on that payment once it is decided.';
const leaseButton = () => page.locator('#mktGrid button', { hasText: 'Lease onto this machine' });
const holdExactly = (amount) => env.chain.holdExactly(alpha, amount, other);
const sentSince = (from) => rpc.sent().slice(from);
const leasesOf = (hash) => env.rail.state.leases.filter((l) => l.txHash === hash).length;

async function showMarket() {
  await s.show('market');
  await leaseButton().waitFor();
}

async function showSeat(handle) {
  await s.show('store');
  await page.fill('#stQuery', handle);
  await page.click('#stCheck');
  const row = page.locator('#stRows > div').filter({ hasText: new RegExp('^' + handle + '\\.call\\.quorl\\s*available') });
  await row.locator('button').waitFor();
  return row.locator('button');
}

test('a second press while the first send waits at the node pays nothing and says so: a lease and a store seat', async () => {
  const cases = [
    { name: 'lease', out: 'mktOut', open: async () => { await showMarket(); return leaseButton(); }, done: /^✅ Leased bot\.vesk\.quorl/,
      redraw: '#mktLoad', registered: (h) => leasesOf(h) },
    { name: 'store seat', out: 'buyOut', open: () => showSeat('twicepress'), done: /^✅ Paid 5 NUVUSD on-chain/,
      redraw: '#stCheck', registered: (h) => env.rail.state.purchases2.filter((x) => x.txHash === h).length },
  ];
  for (const c of cases) {
    await holdExactly(20n * W);
    const button = await c.open();
    const from = rpc.sent().length;
    const n = p.signs();
    const treasury = await env.chain.balance(env.chain.treasury);
    rpc.hold('eth_sendRawTransaction');
    try {
      await button.click();
      await until(() => rpc.heldCount() === 1, 'the send held at the node');
      // the pressed button takes no press while its payment runs; the same button drawn anew does
      const pressed = await button.elementHandle();
      assert.equal(await pressed.isDisabled(), true, c.name);
      await page.click(c.redraw);
      await page.waitForFunction((b) => !b.isConnected, pressed);
      await button.click();
      // the item's payment named, or the queue's text of a second payment going ahead
      await page.waitForFunction(([id]) => {
        const t = document.getElementById(id).textContent;
        return t.includes('already made for this') || t.includes('waiting — another payment');
      }, [c.out]);
      const h = (await p.text(c.out)).match(/0x[0-9a-f]{64}/)[0];
      assert.ok((await p.text(c.out)).endsWith('\ntx ' + h + '\n\n' + itemOpen(h)), c.name + ': ' + (await p.text(c.out)));
    } finally {
      rpc.release();
    }
    const final = await textIs(page, c.out, /^(✅|Lease failed|Purchase failed|Payment went)/, { timeout: 30000 });
    assert.match(final, c.done, c.name);
    const sent = sentSince(from);
    assert.equal(p.signs() - n, 1, c.name + ': one signed');
    assert.equal(sent.length, 1, c.name);
    assert.equal(c.registered(sent[0].hash), 1, c.name + ': registered once');
    const paid = await env.chain.balance(env.chain.treasury) - treasury;
    assert.equal(await env.chain.balance(alpha.address), 20n * W - paid, c.name + ': one paid');
  }
});

test('a lease the node dropped, a stake accepted at its nonce, then the lease mined after all: the lease is registered, the stake did not go through', async () => {
  await holdExactly(10n * W);
  await s.show('caps');
  await page.fill('#ssSld', 'call');
  await page.fill('#ssAmt', '2');
  await showMarket();
  const from = rpc.sent().length;
  const funds = env.rail.requests('POST /api/sldstake/fund').length;
  let lease;
  let stake;
  await p.holdMining();
  try {
    await leaseButton().click();
    await until(() => sentSince(from).length === 1, 'the lease handed to the node');
    lease = sentSince(from)[0];
    assert.equal(await p.evict(lease.hash), true);
    await p.pressHidden('ssFund');
    await until(() => sentSince(from).length === 2, 'the stake handed to the node');
    stake = sentSince(from)[1];
    assert.equal(stake.tx.nonce, lease.tx.nonce, 'the stake filled the gap');
    assert.ok(stake.res.result, 'the node accepted the stake');
    // this node loses the stake; another node still carried the lease, and the chain mines it
    assert.equal(await p.evict(stake.hash), true);
    await env.chain.provider.send('eth_sendRawTransaction', [lease.raw]);
  } finally {
    await p.mineAgain();
  }
  assert.equal((await env.chain.provider.waitForTransaction(lease.hash)).status, 1);
  const leased = await textIs(page, 'mktOut', /^(✅|Lease failed: (?!confirmation still pending))/, { timeout: 30000 });
  assert.match(leased, new RegExp('^✅ Leased bot\\.vesk\\.quorl[^]*\\ntx ' + lease.hash + '$'));
  assert.equal(leasesOf(lease.hash), 1);
  assert.equal(await textIs(page, 'ssOut', /^(🥚|Could not stake: (?!confirmation still pending))/, { timeout: 30000 }),
    'Could not stake: an earlier payment of this device was mined at its nonce\n⚠ tx ' + stake.hash +
    ' was replaced on the chain — this STAKE did not go through.');
  assert.equal(env.rail.requests('POST /api/sldstake/fund').length, funds, 'the stake not registered');
  assert.equal(await env.chain.balance(alpha.address), 7n * W);
});

test('a lease pending past the bound and the page loaded again: its line is busy while the node holds it, and once mined it is registered once', async () => {
  await holdExactly(10n * W);
  await showMarket();
  const from = rpc.sent().length;
  const n = p.signs();
  let hash;
  let pending;
  await p.holdMining();
  try {
    pending = await s.textAfter(() => leaseButton().click(), 'mktOut', /STILL PENDING/, { timeout: CHAIN_BOUND_MS * 5 });
    hash = sentSince(from)[0].hash;
    await s.reload();
    await page.waitForSelector('#shell:not(.hidden)');
    // the entry is shown on its line again, and its line is busy
    assert.equal(await textIs(page, 'mktOut', pending), pending);
    await showMarket();
    await s.textAfter(() => leaseButton().click(), 'mktOut', pending + '\n\n' + itemOpen(hash));
    assert.equal(p.signs() - n, 1, 'nothing signed again');
  } finally {
    await p.mineAgain();
  }
  await textIs(page, 'mktOut', new RegExp('^✅ Leased bot\\.vesk\\.quorl[^]*\\ntx ' + hash + '$'), { timeout: 30000 });
  assert.equal(leasesOf(hash), 1);
  // loaded once more: nothing is left of the entry to register again
  await s.reload();
  await page.waitForSelector('#shell:not(.hidden)');
  assert.deepEqual(await page.evaluate(() => Object.keys(window.localStorage).filter((k) => k.startsWith('corvane.ledger.'))), []);
  assert.equal(leasesOf(hash), 1);
  assert.equal(sentSince(from).length, 1);
  assert.equal(await env.chain.balance(alpha.address), 7n * W);
});

test("a send of this device read again the balances the page shows: the header's, the overview's and the store's", async () => {
  await holdExactly(10n * W);
  // an unlock reads them: 10 before the send
  await s.unlock('alpha', PW_A);
  await textIs(page, 'hdrBal', '10');
  await textIs(page, 'buyBal', /^This device holds: 10\.00 NUVUSD · /);
  const target = ethers.Wallet.createRandom().address;
  await s.show('pay');
  await page.fill('#srTo', target);
  await page.fill('#srAmt', '2.5');
  await s.textAfter(async () => { await page.click('#srSend'); await p.confirmSend(); }, 'srOut', /\n✅ 2\.5 NUVUSD sent to /, { timeout: 30000 });
  assert.equal(await env.chain.balance(alpha.address), 75n * W / 10n);
  await textIs(page, 'hdrBal', '7.5');
  await textIs(page, 'bal', '7.5');
  // the store page opened next holds the balance read after the send
  await s.show('store');
  assert.match(await textIs(page, 'buyBal', /^This device holds: 7\.50 NUVUSD · /), /^This device holds: 7\.50 NUVUSD · /);
});

// One payment per item at every site that pays for one: a press while the item's first payment
// may still go through (its send's answer unreadable) signs nothing and names that
// payment, before and after a reload; a registration the rail refused is registered by the next
// press at compose and stake as at the other sites. Chromium, the real dispatcher signing, the
// local node (its JSON-RPC routed through the test) and the fake rail.
import { test, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { ethers } from 'ethers';
import { setupEnv } from '../harness/env.mjs';
import { openPayers } from '../harness/payers.mjs';
import { until } from '../harness/until.mjs';
import { textIs } from '../harness/browser.mjs';

const PW_A = 'alpha once password 1';
const PW_B = 'beta once password 2';
const NAME_KEY = 'rk_walletdemo_once';
const CHAIN_BOUND_MS = 2000;
const RAIL_BOUND_MS = 8000;
const W = 10n ** 18n;
const HASH = /0x[0-9a-f]{64}/;
const other = ethers.Wallet.createRandom().address;
const HELD = '⏸ Paid, not registered yet: press it again to register this payment — it is not paid a second time.';
let env;
let p;
let s;
let page;
let rpc;
let alpha;

before(async () => {
  env = await setupEnv({ settings: { timeoutsMs: { chain: CHAIN_BOUND_MS, rail: RAIL_BOUND_MS } } });
  alpha = ethers.Wallet.createRandom();
  const beta = ethers.Wallet.createRandom();
  const st = env.rail.state;
  st.pool.push({ parent: 'call', productRef: 'a phone line', priceUsd: 5 });
  await env.chain.registerName('call', await env.chain.deployer.getAddress());
  st.lineOwners.call = alpha.address;
  st.offers.push({ id: 'of-once', sub: 'bot', parent: 'vesk', priceNuvusd: '2', term: 'day', ownerAddr: other.toLowerCase() });
  st.sales.push({ id: 'sale-once', sub: 'shop', parent: 'call', priceNuvusd: '3', sellerAddr: other.toLowerCase() });
  st.corvCatalog.push({ ref: 'call#dial', priceNuvusd: 0.05 });
  st.apiKeys.walletdemo = NAME_KEY;
  st.vault['jolt.vesk'] = 'o@x.io';
  p = await openPayers(env, { alpha: { wallet: alpha, password: PW_A }, beta: { wallet: beta, password: PW_B } }, { 'apikey-walletdemo': NAME_KEY });
  ({ s, page, rpc } = p);
  await page.evaluate(() => localStorage.setItem('kvd.machine', 'once7tag'));
  st.machines[alpha.address.toLowerCase()] = [{ label: 'desk', machineId: 'kvd-once7tag', emailTagged: true, email: 'o@x.io' }];
  await env.chain.mint(alpha.address, 200n * W);
});
after(async () => {
  if (p) await p.close();
  if (env) await env.close();
});
beforeEach(() => { env.rail.releaseHeld(); return p.reset(); });

async function storeRow(label) {
  const handle = label.split('.')[0];
  await s.show('store');
  await page.fill('#stQuery', handle);
  await page.click('#stCheck');
  const row = page.locator('#stRows > div').filter({ hasText: new RegExp('^' + label.replace(/\./g, '\\.') + '\\s*available') });
  await row.waitFor();
  return () => row.locator('button').click();
}

async function marketCard(tab, chip) {
  await s.show('market');
  if (tab) await s.textAfter(() => page.click(tab), 'mktNote', /for sale/);
  const card = page.locator('#mktGrid > div').filter({ hasText: chip });
  await card.locator('button').waitFor();
  return () => card.locator('button').click();
}

async function composeForm(name) {
  await s.show('caps');
  await s.textAfter(() => page.click('#vrkCatalog'), 'vrkParked', /ready/);
  await page.fill('#vrkName', name);
  await page.locator('#vrkPick .vrksel').nth(0).check();
  return () => page.click('#vrkMint');
}

async function stakeForm(amount) {
  await s.show('caps');
  await page.fill('#ssSld', 'call');
  await page.fill('#ssAmt', amount);
  return () => page.click('#ssFund');
}

// Every site that pays for an item: how to reach its press, its line, its success and its price.
const SITES = [
  { name: 'store name', out: 'buyOut', open: () => storeRow('oncebuyer.quorl'), done: /^✅ Paid 5 NUVUSD on-chain/, price: 5n * W },
  { name: 'store seat', out: 'buyOut', open: () => storeRow('onceseat.call.quorl'), done: /^✅ Paid 5 NUVUSD on-chain/, price: 5n * W },
  { name: 'lease', out: 'mktOut', open: () => marketCard(null, 'bot.vesk.quorl'), done: /^✅ Leased bot\.vesk\.quorl/, price: 2n * W },
  { name: 'chip sale', out: 'mktBuyOut', open: () => marketCard('#mktSales', 'shop.call.quorl'), done: /^✅ Paid\. The desk is holding your 3 NUVUSD/, price: 3n * W },
  {
    name: 'chip move',
    out: 'mvOut',
    open: async () => {
      await s.show('home');
      await s.textAfter(() => s.show('names'), 'mvFeeNote', /^2\.5 NUVUSD/);
      await page.fill('#mvChip', 'jolt.vesk');
      return () => page.click('#mvGo');
    },
    done: /^✅ Paid and queued/,
    price: 25n * W / 10n,
  },
  {
    name: 'funding',
    out: 'payFundOut',
    open: async () => {
      await s.show('pay');
      if (await page.locator('#payBox').isHidden()) {
        await page.fill('#payName', 'walletdemo');
        await s.textAfter(() => page.click('#payLink'), 'payBal', /credits/);
      }
      await page.fill('#payFundAmt', '4');
      return () => page.click('#payFund');
    },
    done: /^✅ Credited 4 NUVUSD/,
    price: 4n * W,
  },
  { name: 'compose', out: 'vrkOut', open: () => composeForm('oncechip'), done: /^✅ oncechip\.corvchip is being minted/, price: 10n * W },
  { name: 'stake', out: 'ssOut', open: () => stakeForm('2.25'), done: /^🥚 Pool live on call\.quorl/, price: 225n * W / 100n },
];

test('a press for an item whose payment may still go through signs nothing and names that payment, before and after a reload', async () => {
  for (const c of SITES) {
    const { out } = c;
    const bal0 = await env.chain.balance(alpha.address);
    const n = p.signs();
    const from = rpc.sent().length;
    const asked = rpc.gatewayed.length;
    let press = await c.open();
    // the endpoint answers every send with its gateway's page until the test lets the node take it
    rpc.sendAs({ gateway: 502 }, 1000);
    const lost = await s.textAfter(press, out, /No chain node has shown it has tx/, { timeout: 30000 });
    assert.doesNotMatch(lost, /Keep that hash/, c.name);
    const hash = lost.match(HASH)[0];
    assert.equal(p.signs() - n, 1, c.name);
    const open = '⏳ The payment already made for this may still go through — tx ' + hash +
      '\nNothing new was signed: this line shows the chain\'s word on that payment once it is decided.';
    const again = await s.textAfter(press, out, /already made for this/, { timeout: 30000 });
    assert.ok(again.endsWith(open), c.name + ': ' + JSON.stringify(again));
    assert.equal(p.signs() - n, 1, c.name + ': nothing signed again');
    if (c.name === 'lease' || c.name === 'compose') {
      // the entry is this device's record: a reload keeps the item's payment open
      await s.reload();
      await page.waitForSelector('#shell:not(.hidden)');
      press = await c.open();
      const resumed = await s.textAfter(press, out, /already made for this/, { timeout: 30000 });
      assert.ok(resumed.endsWith(open), c.name + ' after the reload: ' + JSON.stringify(resumed));
      assert.equal(p.signs() - n, 1, c.name + ' after the reload: nothing signed again');
    }
    // the node takes the payment: the item is paid once, by that payment
    rpc.calm();
    await page.waitForFunction(([id, src]) => new RegExp(src).test(document.getElementById(id).textContent), [out, c.done.source], { timeout: 60000 });
    assert.ok((await p.text(out)).includes(hash), c.name);
    assert.deepEqual([...new Set([...rpc.gatewayed.slice(asked), ...rpc.sent().slice(from)].map((x) => x.hash))], [hash], c.name);
    assert.equal(bal0 - (await env.chain.balance(alpha.address)), c.price, c.name + ': paid once');
  }
});

test('a compose or a stake whose registration the rail refused: the next press registers that payment, never pays again', async () => {
  const cases = [
    { name: 'compose', out: 'vrkOut', route: 'POST /api/corvchip/compose', open: () => composeForm('heldchip'), done: /^✅ heldchip\.corvchip is being minted/, paid: 10n * W, word: 'FEE' },
    { name: 'stake', out: 'ssOut', route: 'POST /api/sldstake/fund', open: () => stakeForm('1.5'), done: /^🥚 Pool live on call\.quorl/, paid: 15n * W / 10n, word: 'STAKE' },
  ];
  for (const c of cases) {
    const bal0 = await env.chain.balance(alpha.address);
    const n = p.signs();
    const asked = env.rail.requests(c.route).length;
    const regs = () => env.rail.requests(c.route).slice(asked).map((r) => r.body.txHash);
    const press = await c.open();
    env.rail.fail(c.route, 'refuse');
    const refused = await s.textAfter(press, c.out, /WENT THROUGH/, { timeout: 30000 });
    const hash = refused.match(HASH)[0];
    assert.ok(refused.includes('💰 YOUR ' + c.word + ' WENT THROUGH — tx ' + hash), c.name + ': ' + refused);
    assert.ok(refused.endsWith(HELD), c.name + ': held: ' + refused);
    const done = await s.textAfter(press, c.out, c.done, { timeout: 30000 });
    assert.ok(done.includes(hash), c.name);
    assert.equal(p.signs() - n, 1, c.name + ': one payment signed');
    assert.deepEqual(regs(), [hash, hash], c.name);
    await until(async () => bal0 - (await env.chain.balance(alpha.address)) === c.paid, c.name + ': paid once');
  }
});

test('a payment the rail already holds ends its hold at the next press: the name confirmed as this account\'s, elsewhere the rail\'s word with the hash', async () => {
  const railHeld = (h) => '✅ The rail already holds this payment — tx ' + h + '. It is registered there; nothing was paid twice.';
  const cases = [
    {
      name: 'store name, its registration taken and its answer later than the bound',
      out: 'buyOut',
      route: 'POST /api/sld/buy-crypto',
      open: () => storeRow('heldname.quorl'),
      take: (c) => env.rail.fail(c.route, 'taken-hold'),
      done: (h) => new RegExp('^✅ Paid 5 NUVUSD on-chain \\(tx ' + h + '\\)\\.\\nheldname\\.quorl is MINTED to this wallet'),
      taken: () => env.rail.state.purchases2.filter((x) => x.name === 'heldname').length,
    },
    {
      name: 'chip sale, registered by the desk from the hash',
      out: 'mktBuyOut',
      route: 'POST /api/chipsale/buy',
      open: () => marketCard('#mktSales', 'shop.call.quorl'),
      take: (c) => env.rail.fail(c.route, 'refuse'),
      // the desk registers the hash shown, as the line's advice says
      desk: (h) => fetch(env.rail.url + '/api/chipsale/buy', { method: 'POST', headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify({ saleId: 'sale-once', buyerAddr: alpha.address, txHash: h }) }).then((r) => r.json()),
      done: (h) => new RegExp('^' + railHeld(h).replace(/[.()]/g, '\\$&') + '$'),
      own: 'Buy this business',
      taken: (h) => env.rail.state.purchases.filter((x) => x.txHash === h).length,
    },
  ];
  for (const c of cases) {
    const n = p.signs();
    const from = rpc.sent().length;
    const bal0 = await env.chain.balance(alpha.address);
    const press = await c.open();
    c.take(c);
    const first = await s.textAfter(press, c.out, /⏸/, { timeout: 30000 });
    env.rail.releaseHeld();
    const hash = rpc.sent().slice(from)[0].hash;
    assert.ok(first.includes(hash), c.name);
    if (c.desk) assert.equal((await c.desk(hash)).ok, true, c.name + ': the desk registered it');
    assert.equal(c.taken(hash), 1, c.name + ': the rail holds it');
    // the next press registers that payment: the rail answers that it holds it
    const done = await s.textAfter(press, c.out, /^✅/, { timeout: 30000 });
    assert.match(done, c.done(hash), c.name);
    assert.equal(env.rail.requests(c.route).at(-1).reply.error, 'tx_already_used', c.name);
    assert.equal(c.taken(hash), 1, c.name);
    assert.equal(p.signs() - n, 1, c.name + ': one payment signed');
    assert.equal(bal0 - (await env.chain.balance(alpha.address)) > 0n, true, c.name);
    // the hold is over: the item's own button again, nothing held in this device's ledger
    if (c.own) await page.waitForFunction(([sel, t]) => [...document.querySelectorAll(sel)].some((b) => b.textContent === t), ['#mktGrid button', c.own]);
    assert.equal(await page.evaluate((a) => (JSON.parse(localStorage.getItem('corvane.ledger.' + a) || '[]')).length, alpha.address.toLowerCase()), 0, c.name);
  }
});

test('a payment mined at once whose registration outlasts the confirmation bound is never told pending on the chain; the rail that took it ends its hold', async () => {
  const route = 'POST /api/chiprent/take';
  const railHeld = (h) => '✅ The rail already holds this payment — tx ' + h + '. It is registered there; nothing was paid twice.';
  const from = rpc.sent().length;
  const n = p.signs();
  const press = await marketCard(null, 'bot.vesk.quorl');
  await page.evaluate(() => {
    const e = document.getElementById('mktOut');
    window.__texts = [];
    new MutationObserver(() => window.__texts.push(e.textContent)).observe(e, { childList: true, characterData: true, subtree: true });
  });
  // the rail takes the lease at once; its answer comes after the page's bound for it
  env.rail.fail(route, 'taken-hold');
  const first = await s.textAfter(press, 'mktOut', /⏸/, { timeout: 30000 });
  env.rail.releaseHeld();
  const hash = rpc.sent().slice(from)[0].hash;
  assert.equal(first, 'Lease failed: no answer within ' + RAIL_BOUND_MS / 1000 + ' s\n💰 YOUR PAYMENT WENT THROUGH — tx ' + hash +
    '\nKeep that hash: the lease can be registered with it.\n' + HELD);
  const texts = await page.evaluate(() => window.__texts);
  assert.ok(texts.some((t) => t.startsWith('2/3 paid — tx ' + hash)), JSON.stringify(texts));
  assert.deepEqual(texts.filter((t) => /PENDING|pending/.test(t)), []);
  assert.equal(env.rail.state.leases.filter((x) => x.txHash === hash).length, 1);
  // the market drawn again: the card offers to register the payment made
  const card = page.locator('#mktGrid > div').filter({ hasText: 'bot.vesk.quorl' });
  await page.click('#mktLoad');
  await page.waitForFunction(() => [...document.querySelectorAll('#mktGrid button')].some((b) => b.textContent === 'Register the payment made'));
  const done = await s.textAfter(() => card.locator('button').click(), 'mktOut', /^✅/, { timeout: 30000 });
  assert.equal(done, railHeld(hash));
  assert.equal(env.rail.state.leases.filter((x) => x.txHash === hash).length, 1);
  assert.equal(p.signs() - n, 1);
  // the card has its own button again
  await page.waitForFunction(() => [...document.querySelectorAll('#mktGrid button')].some((b) => b.textContent === 'Lease onto this machine'));
  assert.equal(await page.locator('#mktGrid button', { hasText: 'Register the payment made' }).count(), 0);
});

test('a purchase paid and not registered: the header and the store read the balance the chain holds after it', async () => {
  await env.chain.holdExactly(alpha, 20n * W, other);
  // an unlock reads them: 20 before the purchase
  await s.unlock('alpha', PW_A);
  await textIs(page, 'hdrBal', '20');
  const press = await storeRow('balbuyer.quorl');
  await textIs(page, 'buyBal', /^This device holds: 20\.00 NUVUSD · /);
  env.rail.fail('POST /api/sld/buy-crypto', 'refuse');
  const held = await s.textAfter(press, 'buyOut', /⏸/, { timeout: 30000 });
  assert.match(held, /registration failed: injected_refusal/);
  assert.equal(await env.chain.balance(alpha.address), 15n * W);
  await textIs(page, 'hdrBal', '15');
  await textIs(page, 'buyBal', /^This device holds: 15\.00 NUVUSD · /);
});

test('a funding whose name key the rail no longer takes stops before paying, with nothing signed', async () => {
  const st = env.rail.state;
  const funding = SITES.find((c) => c.name === 'funding');
  const bal0 = await env.chain.balance(alpha.address);
  const n = p.signs();
  const press = await funding.open();
  // the name's key was replaced from another device since this one claimed it
  st.apiKeys.walletdemo = 'rk_walletdemo_rotated';
  try {
    const out = await s.textAfter(press, 'payFundOut', /no longer takes|crediting failed|Credited/, { timeout: 30000 });
    assert.equal(out, 'The rail no longer takes the key this device holds for "walletdemo" — claim it again in the Device key panel. Nothing was paid.');
  } finally {
    st.apiKeys.walletdemo = NAME_KEY;
  }
  assert.equal(p.signs(), n);
  assert.equal(await env.chain.balance(alpha.address), bal0);
});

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

const PW_A = 'alpha once password 1';
const PW_B = 'beta once password 2';
const NAME_KEY = 'rk_walletdemo_once';
const CHAIN_BOUND_MS = 2000;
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
  env = await setupEnv({ settings: { timeoutsMs: { chain: CHAIN_BOUND_MS } } });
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
beforeEach(() => p.reset());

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
  { name: 'chip sale', out: 'mktOut', open: () => marketCard('#mktSales', 'shop.call.quorl'), done: /^✅ Paid\. The desk is holding your 3 NUVUSD/, price: 3n * W },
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
    const lost = await s.textAfter(press, out, /MAY HAVE GONE THROUGH/, { timeout: 30000 });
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

// What a money site keeps to the terms it was given: a guest key ends with its lease, a top-up
// keeps the pool's rules, a store row names the NUVUSD its press pays. Chromium, the real
// dispatcher, the local node and the fake rail.
import { test, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { ethers } from 'ethers';
import { setupEnv } from '../harness/env.mjs';
import { openSession } from '../harness/browser.mjs';

const PW = 'terms password 1';
const W = 10n ** 18n;
let env;
let s;
let page;
let wallet;
let addr;

before(async () => {
  env = await setupEnv();
  const st = env.rail.state;
  st.pool.push({ parent: 'vesk', priceUsd: 5 }, { parent: 'call', priceUsd: 19.6 });
  for (const l of st.pool) await env.chain.registerName(l.parent, await env.chain.deployer.getAddress());
  wallet = ethers.Wallet.createRandom();
  addr = wallet.address.toLowerCase();
  await env.chain.fundGas(wallet.address, ethers.parseEther('1'));
  s = await openSession(env);
  page = s.page;
  await s.signIn('terms', wallet.privateKey, PW);
});
after(async () => { if (s) await s.close(); if (env) await env.close(); });
beforeEach(() => env.rail.clearFailures());

async function topUp(units) {
  const have = await env.chain.balance(wallet.address);
  if (have < units) await env.chain.mint(wallet.address, units - have);
}

const leaves = (action, id, re) => s.textAfter(action, id, re, { timeout: 30000 });

async function answerDialog(ok) {
  await page.waitForSelector('#dlg');
  await page.click(ok ? '#dlgOk' : '#dlgCancel');
  await page.waitForFunction(() => !document.getElementById('dlg'));
}

const unlockButton = '#guList button:has-text("🔑 Unlock 1 feature")';
const useButton = '#guList button:has-text("Use")';

async function unlockChip() {
  await leaves(() => page.locator(unlockButton).click(), 'guOut', /^🔓 |^Unlock failed/);
  await page.waitForSelector(useButton);
}

function use() {
  return leaves(async () => {
    await page.locator(useButton).click();
    await answerDialog(true);
  }, 'guOut', /^✅|^Use failed/);
}

const USED = '✅ Greeter ran on x.call.quorl\noutput: {"reply":"echo: hello"}\ncharged 0 NUVUSD to you (the renter), not the owner.';

test('a guest key the rail refuses, or one of another lease term, is dropped and Unlock is offered again', async () => {
  const until = Date.now() + 86400000;
  env.rail.state.rented[addr] = [{ chip: 'x.call.quorl', until, features: [{ id: 'greet', title: 'Greeter' }] }];
  await s.show('market');
  await s.textAfter(() => page.click('#guLoad'), 'guList', /🔑 Unlock/);
  await unlockChip();
  assert.equal(await use(), USED);

  // the lease ended and the chip is leased again: the rail ended the key, the list still offers Use
  env.rail.state.rented[addr][0].until = until + 1000;
  assert.equal(await use(), 'Use failed: bad_key');
  await page.waitForSelector(unlockButton);
  assert.equal(await page.locator(useButton).count(), 0);
  await unlockChip();
  assert.equal(await use(), USED);

  // leased again once more: the list read now names another term than the key's
  env.rail.state.rented[addr][0].until = until + 2000;
  await s.textAfter(() => page.click('#guLoad'), 'guList', /This line|🔑 Unlock|Greeter/);
  assert.equal(await page.locator(unlockButton).count(), 1);
  assert.equal(await page.locator(useButton).count(), 0);
  await unlockChip();
  assert.equal(await use(), USED);
});

test("a pool check fills the rule fields with the pool's rules, and a top-up keeps them", async () => {
  const st = env.rail.state;
  st.lineOwners.call = addr;
  const rules = { activationNuv: 2, perServeNuv: 0.1, perSaleBps: 1000 };
  st.pools.call = { balanceNuv: 10, totalStakedNuv: 10, totalPaidNuv: 0, nodes: 0, rules, owner: addr };
  await s.show('caps');
  const fields = () => Promise.all(['ssAct', 'ssServe', 'ssSale'].map((id) => page.inputValue('#' + id)));
  assert.deepEqual(await fields(), ['1', '0.05', '5'], 'the form\'s defaults');
  await page.fill('#ssSld', 'call');
  const view = await leaves(() => page.click('#ssCheck'), 'ssOut', /pool/);
  assert.equal(view.split('\n')[1], 'rules: 2 activation · 0.1/call (cap 20/day) · 10% of settled sales');
  assert.deepEqual(await fields(), ['2', '0.1', '10']);

  await topUp(5n * W);
  await page.fill('#ssAmt', '5');
  assert.match(await leaves(() => page.click('#ssFund'), 'ssOut', /^🥚|^Could not/), /^🥚 Pool live on call\.quorl — 15 NUVUSD\./);
  assert.deepEqual(env.rail.requests('POST /api/sldstake/fund').at(-1).body.rules, rules);
  assert.deepEqual(st.pools.call.rules, rules);
});

test('a store row names the NUVUSD its press pays where that is not its dollar price', async () => {
  env.rail.state.namePrice.parisx = { priceUsd: 20, tokens: { nuvusd: { amount: (21n * W).toString() } } };
  await topUp(30n * W);
  await s.show('store');
  await page.fill('#stQuery', 'parisx');
  await s.textAfter(() => page.click('#stCheck'), 'stRows', /parisx\.call\.quorl/);
  const rows = (await page.locator('#stRows > div').allInnerTexts()).map((r) => r.replace(/\s+/g, ' ').trim());
  assert.deepEqual(rows, [
    'parisx.quorl available 21 NUVUSD (priced $20) Buy',
    'parisx.vesk.quorl available 5 NUVUSD Buy',
    'parisx.call.quorl available 20 NUVUSD (priced $19.6) Buy',
  ]);

  // every text the purchase writes on its line
  const seen = await page.evaluateHandle(() => {
    const out = document.getElementById('buyOut');
    const m = { texts: [] };
    m.observer = new MutationObserver(() => { if (m.texts.at(-1) !== out.textContent) m.texts.push(out.textContent); });
    m.observer.observe(out, { childList: true, characterData: true, subtree: true });
    return m;
  });
  const treasury = await env.chain.balance(env.chain.treasury);
  const done = await leaves(() => page.locator('#stRows > div').first().locator('button').click(), 'buyOut', /^(✅|Payment went|Purchase failed|Not enough|No POL)/);
  const texts = await seen.evaluate((m) => { m.observer.disconnect(); return m.texts; });
  assert.ok(texts.includes('1/4 building the payment for parisx.quorl (21 NUVUSD)…'), JSON.stringify(texts));
  assert.match(done, /^✅ Paid 21 NUVUSD on-chain \(tx 0x[0-9a-f]{64}\)\.\nparisx\.quorl is MINTED to this wallet/);
  assert.equal(await env.chain.balance(env.chain.treasury) - treasury, 21n * W);
});

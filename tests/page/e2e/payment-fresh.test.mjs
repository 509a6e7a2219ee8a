// What a money site reads and checks at the press, before anything is signed: the price and the
// availability of what it pays for, as the rail has them now, and what the rail would refuse for
// good. Chromium, the real dispatcher signing, the local chain node and the fake rail.
import { test, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { ethers } from 'ethers';
import { setupEnv } from '../harness/env.mjs';
import { openSession, textIs } from '../harness/browser.mjs';
import { until } from '../harness/until.mjs';

const PW = 'fresh password 1';
const W = 10n ** 18n;
let env;
let s;
let page;
let wallet;
const other = ethers.Wallet.createRandom().address;

before(async () => {
  env = await setupEnv();
  const st = env.rail.state;
  st.pool.push({ parent: 'call', productRef: 'a phone line', priceUsd: 5 }, { parent: 'vesk', productRef: 'a desk line', priceUsd: 5 });
  st.offers.push({ id: 'of-fresh', sub: 'bot', parent: 'vesk', priceNuvusd: '3', term: 'day', ownerAddr: other.toLowerCase() });
  st.sales.push({ id: 'sa-fresh', sub: 'shop', parent: 'vesk', priceNuvusd: '7', sellerAddr: other.toLowerCase() });
  wallet = ethers.Wallet.createRandom();
  await env.chain.registerName('call', wallet.address);
  await env.chain.registerName('vesk', other);
  await env.chain.fundGas(wallet.address, ethers.parseEther('1'));
  s = await openSession(env);
  page = s.page;
  await s.signIn('fresh', wallet.privateKey, PW);
});
after(async () => {
  if (s) await s.close();
  if (env) await env.close();
});
beforeEach(async () => {
  env.rail.clearFailures();
  await env.chain.fundGas(wallet.address, ethers.parseEther('1'));
});

const show = (key) => s.show(key);
const signs = () => s.commands.filter((c) => c.cmd === 'signer_sign_transaction').length;
const waitText = (id, re) => textIs(page, id, new RegExp(re.source, 's'), { timeout: 30000 });
const balance = () => env.chain.balance(wallet.address);

async function storeRows(handle) {
  await show('store');
  await page.fill('#stQuery', handle);
  await page.click('#stCheck');
  await page.waitForFunction((h) => {
    const rows = document.querySelectorAll('#stRows > div');
    return rows.length === 3 && rows[0].innerText.startsWith(h + '.quorl');
  }, handle);
}

const storeRow = (label) => page.locator('#stRows > div').filter({ hasText: new RegExp('^' + label.replace(/\./g, '\\.')) });

const leaseCard = () => page.locator('#mktGrid > div', { hasText: 'bot.vesk.quorl' });
const saleCard = () => page.locator('#mktGrid > div', { hasText: 'shop.vesk.quorl' });

test('a price or an availability changed since the site was drawn stops the press with nothing signed and the new price shown; the next press pays that price', async () => {
  const st = env.rail.state;
  const cases = [
    {
      name: 'a lease repriced from 3 to 4',
      draw: async () => { await show('market'); await leaseCard().locator('button').waitFor(); },
      change: () => { st.offers.find((o) => o.id === 'of-fresh').priceNuvusd = '4'; },
      press: () => leaseCard().locator('button').click(),
      out: 'mktOut',
      stop: /^The rent of bot\.vesk\.quorl is now 4 NUVUSD per day, not the price shown — nothing was signed\./,
      shown: async () => assert.match(await leaseCard().innerText(), /4 NUVUSD per day/),
      paid: 4n * W,
      done: /^✅ Leased bot\.vesk\.quorl/,
      registered: () => st.leases.length === 1,
    },
    {
      name: 'a chip sale repriced from 7 to 8',
      draw: async () => { await show('market'); await page.click('#mktSales'); await saleCard().locator('button').waitFor(); },
      change: () => { st.sales.find((x) => x.id === 'sa-fresh').priceNuvusd = '8'; },
      press: () => saleCard().locator('button').click(),
      out: 'mktBuyOut',
      stop: /^shop\.vesk\.quorl is now for sale at 8 NUVUSD, not the price shown — nothing was signed\./,
      shown: async () => assert.match(await saleCard().innerText(), /8 NUVUSD/),
      paid: 8n * W,
      done: /^✅ Paid\. The desk is holding your 8 NUVUSD/,
      registered: () => st.purchases.some((x) => x.saleId === 'sa-fresh' && x.buyerAddr.toLowerCase() === wallet.address.toLowerCase()),
    },
    {
      name: 'a chip sale withdrawn since the sales were drawn',
      draw: async () => {
        st.sales.push({ id: 'sa-gone', sub: 'gone', parent: 'vesk', priceNuvusd: '2', sellerAddr: other.toLowerCase() });
        await show('market');
        await page.click('#mktSales');
        await page.locator('#mktGrid > div', { hasText: 'gone.vesk.quorl' }).locator('button').waitFor();
      },
      change: () => { st.sales.splice(st.sales.findIndex((x) => x.id === 'sa-gone'), 1); },
      press: () => page.locator('#mktGrid > div', { hasText: 'gone.vesk.quorl' }).locator('button').click(),
      out: 'mktBuyOut',
      stop: /^gone\.vesk\.quorl is no longer for sale — nothing was signed\./,
      shown: () => until(async () => (await page.locator('#mktGrid > div', { hasText: 'gone.vesk.quorl' }).count()) === 0, 'the sales drawn again'),
    },
    {
      name: 'a seat repriced from 5 to 6 since the catalogue was read',
      draw: () => storeRows('seatup'),
      change: () => { st.pool.find((l) => l.parent === 'call').priceUsd = 6; },
      press: () => storeRow('seatup.call.quorl').locator('button').click(),
      out: 'buyOut',
      stop: /^seatup\.call\.quorl now costs 6 NUVUSD, not the price shown — nothing was signed\./,
      shown: async () => assert.match(await storeRow('seatup.call.quorl').innerText(), /available\s*6 NUVUSD/),
      paid: 6n * W,
      done: /^✅ Paid 6 NUVUSD on-chain/,
      registered: () => st.seats['call/seatup'] === wallet.address.toLowerCase(),
    },
    {
      name: 'a name repriced from 20 to 30 since the check',
      draw: () => storeRows('namup'),
      change: () => { st.namePrice.namup = { priceUsd: 30, tokens: { nuvusd: { amount: (30n * W).toString() } } }; },
      press: () => storeRow('namup.quorl').locator('button').click(),
      out: 'buyOut',
      stop: /^namup\.quorl now costs 30 NUVUSD, not the price shown — nothing was signed\./,
      shown: async () => assert.match(await storeRow('namup.quorl').innerText(), /available\s*30 NUVUSD/),
      paid: 30n * W,
      done: /^✅ Paid 30 NUVUSD on-chain/,
      registered: () => !!(st.resolve.namup && st.resolve.namup.exists),
    },
    {
      name: 'a name taken by another since the check',
      draw: () => storeRows('gonen'),
      change: () => { st.resolve.gonen = { exists: true, owner: other }; },
      press: () => storeRow('gonen.quorl').locator('button').click(),
      out: 'buyOut',
      stop: /^gonen\.quorl was taken since it was checked — nothing was signed\./,
      shown: async () => {
        assert.match(await storeRow('gonen.quorl').innerText(), /taken/);
        assert.equal(await storeRow('gonen.quorl').locator('button').count(), 0);
      },
    },
    {
      name: 'a seat taken by another since the check',
      draw: () => storeRows('gones'),
      change: () => { st.seats['call/gones'] = other.toLowerCase(); },
      press: () => storeRow('gones.call.quorl').locator('button').click(),
      out: 'buyOut',
      stop: /^gones\.call\.quorl was taken since it was checked — nothing was signed\./,
      shown: async () => assert.equal(await storeRow('gones.call.quorl').locator('button').count(), 0),
    },
  ];
  for (const c of cases) {
    await env.chain.holdExactly(wallet, 40n * W, other);
    await c.draw();
    c.change();
    const n = signs();
    await c.press();
    await waitText(c.out, c.stop);
    assert.equal(signs(), n, c.name + ': nothing signed');
    assert.equal(await balance(), 40n * W, c.name);
    await c.shown();
    if (!c.paid) continue;
    // the site drawn again offers the new price, and that is what the next press pays
    await c.press();
    await waitText(c.out, c.done);
    assert.equal(signs(), n + 1, c.name);
    assert.equal(await balance(), 40n * W - c.paid, c.name);
    await until(c.registered, c.name + ' registered');
  }
});

test('what the rail would refuse is checked before paying; a refusal for good after paying says so, and the corrected press registers that payment', async () => {
  const st = env.rail.state;
  await page.evaluate(() => localStorage.setItem('kvd.machine', 'fresh7'));
  st.machines[wallet.address.toLowerCase()] = [{ label: 'desk', machineId: 'kvd-fresh7', emailTagged: true, email: 'o@x.io' }];
  st.vault['jolt.vesk'] = 'o@x.io';
  // a seat sold to another, never put in the vault
  st.seats['vesk/mine'] = other.toLowerCase();
  const move = async (chip) => {
    await show('names');
    await waitText('mvFeeNote', /^2\.5 NUVUSD/);
    await page.fill('#mvChip', chip);
    await page.click('#mvGo');
  };
  const stake = async (line) => {
    await show('caps');
    await page.fill('#ssSld', line);
    await page.fill('#ssAmt', '2');
    await page.click('#ssFund');
  };
  const HOLD = /^⛔ The rail refuses this for good: pressing it again cannot register it\. Correct the form: the press for what the rail takes registers this same payment — it is not paid a second time\.$/m;
  const cases = [
    {
      name: 'a chip nobody holds',
      press: () => move('jolx.vesk'),
      out: 'mvOut',
      stop: /^Could not move it: That chip is not in the QUORL vault\. .+\nNo payment left this device\.$/,
    },
    {
      name: 'a line the registry does not hold',
      press: () => stake('cal'),
      out: 'ssOut',
      stop: /^Could not stake: there is no line "cal" in the registry on the chain\.\nNo payment left this device\.$/,
    },
    {
      name: 'a chip held, but not in the vault',
      press: () => move('mine.vesk'),
      out: 'mvOut',
      refused: /^Could not move it: That chip is not in the QUORL vault\./,
      fix: () => move('jolt.vesk'),
      done: /✅ Paid and queued\. The vault moves jolt\.vesk to "desk" within a minute\./,
      paid: 25n * W / 10n,
      registered: (hash) => st.moves.some((m) => m.chip === 'jolt.vesk' && m.txHash === hash),
    },
    {
      name: 'a line of another owner',
      press: () => stake('vesk'),
      out: 'ssOut',
      refused: /^Could not stake: this device key does not own that line/,
      fix: () => stake('call'),
      done: /🥚 Pool live on call\.quorl — 2 NUVUSD\./,
      paid: 2n * W,
      registered: () => st.pools.call && st.pools.call.balanceNuv === 2,
    },
  ];
  for (const c of cases) {
    await env.chain.holdExactly(wallet, 40n * W, other);
    const n = signs();
    await c.press();
    if (c.stop) {
      await waitText(c.out, c.stop);
      assert.equal(signs(), n, c.name + ': nothing signed');
      assert.equal(await balance(), 40n * W, c.name);
      continue;
    }
    const refused = await waitText(c.out, new RegExp(c.refused.source + '.*⛔'));
    const hash = refused.match(/0x[0-9a-f]{64}/)[0];
    assert.match(refused, HOLD, c.name);
    assert.doesNotMatch(refused, /press it again to register/, c.name);
    assert.equal(signs(), n + 1, c.name);
    // the form corrected: the payment made is registered for it, nothing is paid again
    await c.fix();
    const done = await waitText(c.out, c.done);
    assert.ok(done.includes(hash), c.name + ': ' + done);
    assert.equal(signs(), n + 1, c.name + ': paid once');
    assert.equal(await balance(), 40n * W - c.paid, c.name);
    assert.ok(await c.registered(hash), c.name + ' registered');
  }
});

test('a name the rail holds for this account, its registration answer lost, is settled by the next unlock or check with the success text', async () => {
  const st = env.rail.state;
  const cases = [
    {
      name: 'the page closed while the rail took the registration: the unlock settles it',
      handle: 'heldw',
      lose: () => env.rail.fail('POST /api/sld/buy-crypto', 'taken-hold'),
      lost: async () => {
        await waitText('buyOut', /4\/4 registering the purchase…/);
        await until(() => env.rail.heldCount() === 1 && st.resolve.heldw && st.resolve.heldw.exists, 'the registration taken');
        await s.reload();
        env.rail.releaseHeld();
        await page.waitForSelector('#shell:not(.hidden)');
      },
      settle: () => show('store'),
      listed: true,
    },
    {
      name: 'the rail took the registration and answered no: a new check settles it',
      handle: 'heldc',
      lose: () => {
        env.rail.answer('POST /api/sld/buy-crypto', { error: 'upstream_timeout' });
      },
      lost: async () => {
        await waitText('buyOut', /⏸ Paid, not registered yet/);
        // the rail minted it all the same
        st.resolve.heldc = { exists: true, owner: wallet.address };
      },
      settle: () => storeRows('heldc'),
    },
  ];
  for (const c of cases) {
    await env.chain.holdExactly(wallet, 40n * W, other);
    await storeRows(c.handle);
    c.lose();
    const n = signs();
    await storeRow(c.handle + '.quorl').locator('button').click();
    await c.lost();
    await c.settle();
    const done = await waitText('buyOut', new RegExp('^✅ Paid 20 NUVUSD on-chain \\(tx 0x[0-9a-f]{64}\\)\\.\\n' + c.handle + '\\.quorl is MINTED to this wallet'));
    assert.doesNotMatch(done, /press it again|not registered/, c.name);
    assert.equal(signs(), n + 1, c.name);
    assert.equal(await balance(), 20n * W, c.name);
    // nothing is held: the next start says nothing of it
    await s.reload();
    await page.waitForSelector('#shell:not(.hidden)');
    await show('store');
    assert.doesNotMatch(await page.locator('#buyOut').textContent(), /⏸|0x[0-9a-f]{64}/, c.name);
    if (c.listed) {
      // as its success text says, the name shows under "Your names" on the next load
      await show('home');
      await page.locator('#names', { hasText: c.handle + '.quorl' }).waitFor();
    }
  }
});

test('a top-up sends the rules its own pool holds, unless the owner typed new ones', async () => {
  const st = env.rail.state;
  const me = wallet.address.toLowerCase();
  const pool = (rules) => ({ balanceNuv: 5, totalStakedNuv: 5, totalPaidNuv: 0, nodes: 0, rules, owner: me });
  const CALL = { activationNuv: 2, perServeNuv: 0.1, perSaleBps: 1000 };
  st.pools.call = pool(CALL);
  st.pools.vesk = pool({ activationNuv: 3, perServeNuv: 0.2, perSaleBps: 700 });
  const topUp = async () => {
    await page.fill('#ssSld', 'call');
    await page.fill('#ssAmt', '1');
    const n = env.rail.requests('POST /api/sldstake/fund').length;
    await page.click('#ssFund');
    const sent = await until(() => env.rail.requests('POST /api/sldstake/fund')[n], 'the fund request');
    await waitText('ssOut', new RegExp('^🥚 Pool live on call\\.quorl.*tx ' + sent.body.txHash));
    assert.equal(env.rail.requests('POST /api/sldstake/fund').length, n + 1);
    return sent.body.rules;
  };
  const cases = [
    { name: 'after a restart', before: async () => { await s.reload(); await page.waitForSelector('#shell:not(.hidden)'); }, rules: CALL },
    {
      name: 'after checking another line',
      before: async () => {
        await page.fill('#ssSld', 'vesk');
        await page.click('#ssCheck');
        await waitText('ssOut', /🥚 vesk pool/);
      },
      rules: CALL,
    },
    { name: 'new rules typed', before: () => page.fill('#ssAct', '4'), rules: { ...CALL, activationNuv: 4 } },
  ];
  for (const c of cases) {
    await env.chain.holdExactly(wallet, 40n * W, other);
    await c.before();
    await show('caps');
    assert.deepEqual(await topUp(), c.rules, c.name);
    assert.deepEqual(st.pools.call.rules, c.rules, c.name);
  }
});

test("the name field is each account's own: emptied for an account that never typed one, restored at its return and after a restart", async () => {
  const second = ethers.Wallet.createRandom();
  const PW2 = 'fresh password 2';
  await s.dispatcher.value('account_import', { name: 'second', secret: second.privateKey, password: PW2 });
  await env.chain.fundGas(second.address, ethers.parseEther('1'));
  await env.chain.mint(second.address, 10n * W);
  const field = () => page.inputValue('#payName');
  await show('pay');
  await page.fill('#payName', 'freshname');
  await s.unlock('second', PW2);
  assert.equal(await field(), '', 'an account that never typed a name sees none');
  // its lease carries no payout name of the account before
  await show('market');
  const n = env.rail.state.leases.length;
  await leaseCard().locator('button').click();
  await waitText('mktOut', /^✅ Leased bot\.vesk\.quorl/);
  assert.equal(env.rail.state.leases.length, n + 1);
  assert.equal(env.rail.state.leases.at(-1).payoutName, '');
  await show('pay');
  await page.fill('#payName', 'secondname');
  await s.unlock('fresh', PW);
  assert.equal(await field(), 'freshname');
  await s.unlock('second', PW2);
  assert.equal(await field(), 'secondname');
  await s.reload();
  await page.waitForSelector('#shell:not(.hidden)');
  assert.equal(await field(), 'secondname', 'after a restart');
  await s.unlock('fresh', PW);
  assert.equal(await field(), 'freshname');
});

test('a dust stake reaches the rail as a plain decimal number and is registered', async () => {
  for (const amount of ['0.0000001', '0.000000000000123']) {
    await env.chain.holdExactly(wallet, 40n * W, other);
    await show('caps');
    await page.fill('#ssSld', 'call');
    await page.fill('#ssAmt', amount);
    const n = env.rail.requests('POST /api/sldstake/fund').length;
    await page.click('#ssFund');
    const sent = await until(() => env.rail.requests('POST /api/sldstake/fund')[n], 'the fund request');
    const out = await waitText('ssOut', new RegExp('(🥚 Pool live|Could not stake).*tx ' + sent.body.txHash));
    assert.match(out, /^🥚 Pool live on call\.quorl/, amount);
    assert.equal(await balance(), 40n * W - ethers.parseUnits(amount, 18), amount);
  }
});

test("a stake's rule amounts reach the rail as plain decimal numbers", async () => {
  for (const [act, serve] of [['0.0000001', '0'], ['1', '1000000000000000000000']]) {
    await env.chain.holdExactly(wallet, 40n * W, other);
    await show('caps');
    await page.fill('#ssSld', 'call');
    await page.fill('#ssAmt', '1');
    await page.fill('#ssAct', act);
    await page.fill('#ssServe', serve);
    await page.fill('#ssSale', '1');
    const n = env.rail.requests('POST /api/sldstake/fund').length;
    await page.click('#ssFund');
    const sent = await until(() => env.rail.requests('POST /api/sldstake/fund')[n], 'the fund request');
    const out = await waitText('ssOut', new RegExp('(🥚 Pool live|Could not stake).*tx ' + sent.body.txHash));
    assert.match(out, /^🥚 Pool live on call\.quorl/, act + ' ' + serve);
    assert.deepEqual(env.rail.state.pools.call.rules, { activationNuv: Number(act), perServeNuv: Number(serve), perSaleBps: 100 });
  }
});

test('a guest key issued under a lease renewed since the list was drawn is kept under its new term', async () => {
  const rented = { chip: 'bot.vesk.quorl', until: Date.now() + 86400000, features: [{ id: 'greet', title: 'Greeter' }] };
  env.rail.state.rented[wallet.address.toLowerCase()] = [rented];
  await show('market');
  await page.click('#guLoad');
  await page.locator('#guList button', { hasText: '🔑 Unlock 1 feature' }).waitFor();
  // renewed between the list and the unlock
  rented.until += 7 * 86400000;
  await page.click('#guList button');
  await waitText('guOut', /^🔓 guest access to bot\.vesk\.quorl/);
  await page.locator('#guList button', { hasText: 'Use' }).waitFor();
  assert.equal(await page.locator('#guList button', { hasText: 'Unlock' }).count(), 0);
  assert.equal(env.rail.requests('POST /api/chiprent/guest-key').length, 1);
});

test('a held stake pressed again registers the rules the form shows', async () => {
  const st = env.rail.state;
  delete st.pools.call;
  await env.chain.holdExactly(wallet, 40n * W, other);
  await show('caps');
  await page.fill('#ssSld', 'call');
  await page.fill('#ssAmt', '3');
  await page.fill('#ssAct', '1');
  await page.fill('#ssServe', '0.05');
  await page.fill('#ssSale', '5');
  env.rail.answer('POST /api/sldstake/fund', { error: 'pool_busy' });
  const n = signs();
  await page.click('#ssFund');
  const hash = (await waitText('ssOut', /⏸ Paid, not registered yet/)).match(/0x[0-9a-f]{64}/)[0];
  await page.fill('#ssAct', '7');
  await page.click('#ssFund');
  await waitText('ssOut', new RegExp('^🥚 Pool live on call\\.quorl — 3 NUVUSD\\..*tx ' + hash));
  const want = { activationNuv: 7, perServeNuv: 0.05, perSaleBps: 500 };
  assert.deepEqual(env.rail.requests('POST /api/sldstake/fund').at(-1).body.rules, want);
  assert.deepEqual(st.pools.call.rules, want);
  assert.equal(signs(), n + 1);
  assert.equal(await balance(), 37n * W);
});

test('Enter in the send amount field presses Send', async () => {
  await env.chain.holdExactly(wallet, 40n * W, other);
  await show('pay');
  await page.fill('#srTo', other);
  await page.fill('#srAmt', '1');
  const n = signs();
  await page.focus('#srAmt');
  await page.keyboard.press('Enter');
  await page.waitForSelector('#dlg #dlgOk');
  await page.keyboard.press('Escape');
  await waitText('srOut', /^Cancelled\.$/);
  assert.equal(signs(), n);
});

test("after a purchase a new search says the name is the user's own, and the purchase's text goes", async () => {
  await env.chain.holdExactly(wallet, 40n * W, other);
  await storeRows('ownme');
  await storeRow('ownme.quorl').locator('button').click();
  await waitText('buyOut', /^✅ Paid 20 NUVUSD on-chain/);
  await storeRows('ownme');
  await page.waitForFunction(() => document.getElementById('buyOut').textContent === '');
  assert.match(await storeRow('ownme.quorl').innerText(), /yours/);
  assert.equal(await storeRow('ownme.quorl').locator('button').count(), 0);
  // a seat of another stays taken
  env.rail.state.seats['call/ownme'] = other.toLowerCase();
  await page.click('#stCheck');
  await page.locator('#stRows > div', { hasText: /^ownme\.call\.quorl\s*taken/ }).waitFor();
});

test('a lease still waiting for the chain does not hold back buying a chip for sale', async () => {
  const st = env.rail.state;
  st.sales.push({ id: 'sale-fresh', sub: 'shop', parent: 'call', priceNuvusd: 3, sellerAddr: other.toLowerCase() });
  await env.chain.holdExactly(wallet, 40n * W, other);
  // the lease at the price the rail lists now, whatever a test before this one made it
  const leasePrice = BigInt(st.offers.find((o) => o.sub === 'bot' && o.parent === 'vesk').priceNuvusd) * W;
  await show('market');
  await page.click('#mktLoad');
  await leaseCard().locator('button').waitFor();
  const n = signs();
  const mining = (auto, interval) => Promise.all([env.chain.provider.send('evm_setAutomine', [auto]), env.chain.provider.send('evm_setIntervalMining', [interval])]);
  await mining(false, 0);
  try {
    await leaseCard().locator('button').click();
    await waitText('mktOut', /^2\/3 broadcasting…/);
    await page.click('#mktSales');
    await page.locator('#mktGrid > div', { hasText: 'shop.call.quorl' }).locator('button').click();
    await waitText('mktBuyOut', /^2\/3 broadcasting…/);
    assert.equal(signs(), n + 2);
  } finally {
    await mining(true, 250);
  }
  await waitText('mktOut', /^✅ Leased bot\.vesk\.quorl/);
  await waitText('mktBuyOut', /^✅ Paid\. The desk is holding your 3 NUVUSD/);
  assert.equal(await balance(), 40n * W - leasePrice - 3n * W);
});

// Bad and failed answers in Chromium against the fake rail and the local node: a malformed entry
// costs only itself and is skipped or marked "?", a reply that lacks what its step needs fails
// the step, a failed read says so, a success stays above a later failure, and every figure shown
// is the one read.
import { test, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import net from 'node:net';
import { ethers } from 'ethers';
import { setupEnv } from '../harness/env.mjs';
import { openSession, textIs } from '../harness/browser.mjs';
import { watchActivity } from '../harness/activity.mjs';
import { until } from '../harness/until.mjs';

const PW = 'answers password 1';
const KEY = 'rk_walletdemo_answers';
let env;
let s;
let page;
let wallet;
let other;
let addr;

const shortAddr = (a) => a.slice(0, 6) + '…' + a.slice(-4);
const rowsOf = async (sel) => (await page.locator(sel).allInnerTexts()).map((r) => r.replace(/\s+/g, ' ').trim());
const table = async (id) => (await page.locator('#' + id + ' tr').allInnerTexts()).map((r) => r.split('\t').map((c) => c.trim()));
const cardLines = async (sel) => (await page.locator(sel).allInnerTexts()).map((t) => t.split('\n').map((x) => x.trim()).filter(Boolean));

// The page loaded anew (the network page is built once per page life), the account still unlocked.
async function fresh() {
  await s.reload();
  await page.waitForSelector('#shell:not(.hidden)');
}

// A loopback port nothing listens on.
function deadPort() {
  return new Promise((done) => {
    const srv = net.createServer();
    srv.listen(0, '127.0.0.1', () => { const { port } = srv.address(); srv.close(() => done(port)); });
  });
}

before(async () => {
  env = await setupEnv();
  wallet = ethers.Wallet.createRandom();
  other = ethers.Wallet.createRandom().address;
  addr = wallet.address.toLowerCase();
  const st = env.rail.state;
  st.pool.push({ parent: 'call', productRef: 'a phone line', priceUsd: 19.6 }, { parent: 'vesk', priceUsd: 5 });
  for (const l of st.pool) await env.chain.registerName(l.parent, await env.chain.deployer.getAddress());
  // walletdemo.call is held by this device; walletdemo.vesk is not minted
  await (await env.chain.agents.mint(await env.chain.registry.tokenIdOf('call'), 'walletdemo', wallet.address, 'ipfs://x')).wait();
  st.apiKeys.walletdemo = KEY;
  s = await openSession(env, { seeds: { 'apikey-walletdemo': KEY } });
  page = s.page;
  await s.signIn('answers', wallet.privateKey, PW);
});
after(async () => { if (s) await s.close(); if (env) await env.close(); });
beforeEach(() => env.rail.clearFailures());

// [what, arrange (gives its undo), run the view and check it]
const MALFORMED = [
  ['a null entry in a line\'s capability list', (st) => {
    st.capabilities.call = { capabilities: [null, { id: 'dial', priceNuvusd: 0.5 }] };
    return () => { delete st.capabilities.call; };
  }, async () => {
    await fresh();
    await s.textAfter(() => s.show('network'), 'prMoney', /PLIO ebook/);
    assert.deepEqual(await table('prCaps'), [['call#dial', '0.5 NUVUSD', 'per call · split 70/20/10']]);
    assert.equal(await page.locator('#prMoney tr').count(), 6);
  }],
  ['a null line in the catalogue', (st) => {
    st.pool.unshift(null);
    return () => { st.pool.shift(); };
  }, async () => {
    await fresh();
    await s.show('store');
    await textIs(page, 'stGrid', /vesk/);
    assert.deepEqual(await rowsOf('#stGrid > div'), ['<you>.call.quorl a phone line 19.6 NUVUSD', '<you>.vesk.quorl 5 NUVUSD']);
    await page.fill('#stQuery', 'zed');
    await s.textAfter(() => page.click('#stCheck'), 'stRows', /zed\.vesk\.quorl/);
    assert.deepEqual(await rowsOf('#stRows > div'), [
      'zed.quorl available 100 NUVUSD Buy', 'zed.call.quorl available 20 NUVUSD (priced $19.6) Buy', 'zed.vesk.quorl available 5 NUVUSD Buy']);
  }],
  ['null entries in "My leases & sales"', (st) => {
    st.leasesMine[addr] = { in: [null, { chip: 'a.vesk.quorl', endedAt: Date.now(), expiresAt: Date.now() + 9e8, paidNuvusd: '2' }], out: [] };
    st.salesSelling[addr] = [null];
    return () => { delete st.leasesMine[addr]; delete st.salesSelling[addr]; };
  }, async () => {
    await s.show('market');
    const out = await s.textAfter(() => page.click('#mktMine'), 'mktOut', /I AM SELLING/);
    assert.ok(out.includes('CHIPS I RENT IN:\n?\na.vesk.quorl  (ended)  2 NUVUSD\n\nMY CHIPS LENT OUT:\n  none'), out);
    assert.ok(out.endsWith('I AM SELLING:\n?'), out);
  }],
  ['a line without a price', (st) => {
    st.pool.splice(1, 0, { parent: 'free', productRef: 'no price yet' });
    return () => { st.pool.splice(1, 1); };
  }, async () => {
    await fresh();
    await s.textAfter(() => s.show('network'), 'prMoney', /PLIO ebook/);
    assert.deepEqual(await table('prChips'), [
      ['<you>.vesk.quorl', '5 NUVUSD', 'one-time NFT minting fee'],
      ['<you>.call.quorl', '19.6 NUVUSD', 'one-time NFT minting fee'],
      ['<you>.free.quorl', '? NUVUSD', 'one-time NFT minting fee'],
    ]);
    assert.deepEqual((await cardLines('#netGrid > div'))[1], ['.free.quorl', 'no price yet', '? NUVUSD', 'one-time NFT minting fee', 'Buy a name']);
  }],
  ['a residency answer without its end', (st) => {
    st.resident['vesk/walletdemo'] = { address: other, via: 'lease' };
    return () => { delete st.resident['vesk/walletdemo']; };
  }, async () => {
    await s.textAfter(() => s.show('names'), 'lnGrid', /walletdemo\.vesk\.quorl/);
    await page.waitForFunction(() => (document.querySelectorAll('#lnGrid > div')[1] || { innerText: '' }).innerText.includes('leased out'));
    assert.deepEqual((await cardLines('#lnGrid > div'))[1],
      ['walletdemo.vesk.quorl', '5 NUVUSD · one-time NFT minting fee', 'not minted — buy in the Store above', '📤 leased out until ? — runs on ' + shortAddr(other)]);
  }],
  ['a guest-key reply without the key', (st) => {
    const until = Date.now() + 86400000;
    st.rented[addr] = [{ chip: 'x.call.quorl', until, features: [{ id: 'greet', title: 'Greeter' }] },
      { chip: 'y.call.quorl', until, features: [{ id: 'one', title: 'One' }] }];
    env.rail.answer('POST /api/chiprent/guest-key', { ok: true, note: 'guest access to x.call.quorl' });
    return () => { delete st.rented[addr]; };
  }, async () => {
    await s.show('market');
    await s.textAfter(() => page.click('#guLoad'), 'guList', /y\.call\.quorl/);
    const out = await s.textAfter(() => page.locator('#guList > div').first().locator('button').click(), 'guOut', /^(Unlock failed|🔓)/);
    assert.equal(out, 'Unlock failed: the rail sent no guest key');
    assert.deepEqual(await page.locator('#guList button').allInnerTexts(), ['🔑 Unlock 1 feature', '🔑 Unlock 1 feature']);
  }],
  ['null entries in the lease and sale listings', (st) => {
    st.offers.push(null, { id: 'of-n', sub: 'desk', parent: 'call', priceNuvusd: 2, ownerAddr: other.toLowerCase() });
    st.sales.push(null, { id: 'sale-n', sub: 'shop', parent: 'call', priceNuvusd: 7, sellerAddr: other.toLowerCase() });
    return () => { st.offers.length = 0; st.sales.length = 0; };
  }, async () => {
    await s.textAfter(() => s.show('market'), 'mktNote', /listed/);
    assert.deepEqual(await cardLines('#mktGrid > div'),
      [['desk.call.quorl', '2 NUVUSD per ?', 'owner ' + shortAddr(other.toLowerCase()), 'Lease onto this machine']]);
    assert.equal(await page.locator('#mktNote').textContent(), '1 listed');
    await s.textAfter(() => page.click('#mktSales'), 'mktNote', /for sale/);
    assert.deepEqual(await cardLines('#mktGrid > div'),
      [['shop.call.quorl', 'a .call business', '7 NUVUSD', 'to own outright · seller ' + shortAddr(other.toLowerCase()), 'Buy this business']]);
    assert.equal(await page.locator('#mktNote').textContent(), '1 for sale');
  }],
  ['lists inside the names and the lease listings', (st) => {
    st.domains[addr] = [['walletdemo', '7'], { name: 'walletdemo.call', tokenId: '123456789012345' }];
    st.offers.push([{ id: 'of-l' }], { id: 'of-a', sub: 'desk', parent: 'call', priceNuvusd: 2, term: 'day', ownerAddr: other.toLowerCase() });
    return () => { delete st.domains[addr]; st.offers.length = 0; };
  }, async () => {
    await s.show('home');
    await s.textAfter(() => page.click('#btnLoad'), 'namesCount', /owned/);
    assert.deepEqual(await rowsOf('#names > *'), ['walletdemo.call #123456…2345']);
    assert.equal(await page.locator('#namesCount').textContent(), '1 owned');
    await s.textAfter(() => s.show('market'), 'mktNote', /listed/);
    assert.deepEqual(await cardLines('#mktGrid > div'),
      [['desk.call.quorl', '2 NUVUSD per day', 'owner ' + shortAddr(other.toLowerCase()), 'Lease onto this machine']]);
    assert.equal(await page.locator('#mktNote').textContent(), '1 listed');
  }],
  ['a pending sale without its price and deadline', (st) => {
    st.salesSelling[addr] = [{ id: 'sale-p', chip: 'bare.call.quorl', status: 'paid' }];
    return () => { delete st.salesSelling[addr]; };
  }, async () => {
    await s.show('market');
    const out = await s.textAfter(() => page.click('#mktMine'), 'mktOut', /I AM SELLING/);
    assert.ok(out.endsWith('I AM SELLING:\nbare.call.quorl  ? NUVUSD  [paid]'), out);
    assert.deepEqual(await cardLines('#mktGrid > div.card'), [['bare.call.quorl', '? NUVUSD · deadline ?', 'Check & settle']]);
  }],
  ['listings without an id or a usable price', (st) => {
    const owner = other.toLowerCase();
    st.offers.push({ sub: 'noid', parent: 'call', priceNuvusd: 2, term: 'day', ownerAddr: owner },
      { id: 'of-p', sub: 'noprice', parent: 'call', priceNuvusd: 'soon', term: 'day', ownerAddr: owner },
      { id: 'of-ok', sub: 'whole', parent: 'call', priceNuvusd: '0', term: 'day', ownerAddr: owner });
    st.sales.push({ sub: 'noid', parent: 'call', priceNuvusd: 7, sellerAddr: owner },
      { id: 'sale-p', sub: 'noprice', parent: 'call', sellerAddr: owner });
    return () => { st.offers.length = 0; st.sales.length = 0; };
  }, async () => {
    const noTake = 'This listing lacks its id or price — it cannot be taken.';
    await s.textAfter(() => s.show('market'), 'mktNote', /listed/);
    assert.deepEqual((await cardLines('#mktGrid > div')).map((c) => c.at(-1)), [noTake, noTake, 'Lease onto this machine']);
    assert.equal(await page.locator('#mktGrid button').count(), 1);
    await s.textAfter(() => page.click('#mktSales'), 'mktNote', /for sale/);
    assert.deepEqual((await cardLines('#mktGrid > div')).map((c) => c.at(-1)), [noTake, noTake]);
    assert.equal(await page.locator('#mktGrid button').count(), 0);
  }],
  ['listings replies without the token or the receiving address', (st) => {
    const owner = other.toLowerCase();
    const offer = { id: 'of-t', sub: 'desk', parent: 'call', priceNuvusd: 2, term: 'day', ownerAddr: owner };
    const sale = { id: 'sale-t', sub: 'shop', parent: 'call', priceNuvusd: 7, sellerAddr: owner };
    env.rail.answer('GET /api/chiprent/offers', { offers: [offer], nuvusd: st.config.nuvusd, chainId: st.config.chainId });
    env.rail.answer('GET /api/chipsale/offers', { sales: [sale], treasury: other });
    return () => {};
  }, async () => {
    const noPay = 'The market did not say where to pay for this listing — it cannot be taken.';
    await s.textAfter(() => s.show('market'), 'mktNote', /listed/);
    assert.deepEqual((await cardLines('#mktGrid > div')).map((c) => c.at(-1)), [noPay]);
    assert.equal(await page.locator('#mktGrid button').count(), 0);
    await s.textAfter(() => page.click('#mktSales'), 'mktNote', /for sale/);
    assert.deepEqual((await cardLines('#mktGrid > div')).map((c) => c.at(-1)), [noPay]);
    assert.equal(await page.locator('#mktGrid button').count(), 0);
  }],
  ['a pending sale without its id', (st) => {
    st.salesSelling[addr] = [{ chip: 'noid.call.quorl', priceNuvusd: 3, status: 'paid', deadlineAt: Date.now() + 86400000 }];
    return () => { delete st.salesSelling[addr]; };
  }, async () => {
    await s.show('market');
    await s.textAfter(() => page.click('#mktMine'), 'mktOut', /I AM SELLING/);
    const cards = await cardLines('#mktGrid > div.card');
    assert.deepEqual([cards.length, cards[0][0], cards[0].at(-1)], [1, 'noid.call.quorl', 'This sale lacks its id — it cannot be settled here.']);
    assert.equal(await page.locator('#mktGrid button').count(), 0);
  }],
  ['a null rented chip and a null feature', (st) => {
    st.rented[addr] = [null, { chip: 'z.call.quorl', until: Date.now() + 86400000, features: [null, { id: 'greet' }] }, { until: 1 }];
    return () => { delete st.rented[addr]; };
  }, async () => {
    await s.show('market');
    await s.textAfter(() => page.click('#guLoad'), 'guList', /z\.call\.quorl/);
    const cards = await cardLines('#guList > div');
    assert.equal(cards.length, 1);
    assert.deepEqual([cards[0][0], cards[0].at(-1)], ['z.call.quorl', '🔑 Unlock 1 feature']);
  }],
  ['null entries in the names, Find\'s results and a name\'s capabilities', (st) => {
    st.domains[addr] = [null, { name: 'walletdemo.quorl', tokenId: '123456789012' }];
    st.find.push({ match: 'null case', results: [null, { sld: 'walletdemo.call.quorl', capability: 'dial', priceNuvusd: 1, callable: true }] });
    st.capabilities.walletdemo = { capabilities: [null, { id: 'echo', description: 'echoes', priceNuvusd: 0.5 }] };
    return () => { delete st.domains[addr]; st.find.pop(); delete st.capabilities.walletdemo; };
  }, async () => {
    await s.show('home');
    await s.textAfter(() => page.click('#btnLoad'), 'namesCount', /owned/);
    assert.deepEqual(await rowsOf('#names > button'), ['walletdemo.quorl #123456…9012']);
    assert.equal(await page.locator('#namesCount').textContent(), '1 owned');
    await page.fill('#q', 'a null case');
    await s.textAfter(() => page.click('#btnFind'), 'findOut', /^(who can do this|Search failed)/);
    assert.deepEqual(await rowsOf('#findOut > div'), ['WHO CAN DO THIS', 'walletdemo.call.quorl · dial 1 NUVUSD callable View']);
    await page.fill('#q', 'walletdemo.quorl');
    await s.textAfter(() => page.click('#btnFind'), 'findOut', /^walletdemo\.quorl/);
    assert.deepEqual((await rowsOf('#findOut > div')).slice(1), ['WHAT IT EXPOSES', 'echo echoes 0.5 NUVUSD View']);
  }],
  ['a name record without its name', (st) => {
    st.domains[addr] = [{ tokenId: '223456789012' }, { name: 'walletdemo.quorl', tokenId: '123456789012' }];
    return () => { delete st.domains[addr]; };
  }, async () => {
    await s.show('home');
    await s.textAfter(() => page.click('#btnLoad'), 'namesCount', /owned/);
    assert.deepEqual(await rowsOf('#names > *'), ['? #223456…9012', 'walletdemo.quorl #123456…9012']);
    await page.fill('#q', '');
    await page.locator('#names > *').first().click();
    assert.equal(await page.inputValue('#q'), '');
    assert.equal(await page.locator('#names > button').count(), 1);
  }],
  ['a null entry in the compose catalogue, and one without a price', (st) => {
    st.corvCatalog = [null, { ref: 'walletdemo#echo', priceNuvusd: 0.5 }, { ref: 'dubai#sms' }];
    return () => { st.corvCatalog = []; };
  }, async () => {
    await s.show('caps');
    await s.textAfter(() => page.click('#vrkCatalog'), 'vrkParked', /ready to mint/);
    assert.deepEqual(await page.locator('#vrkPick > div').allInnerTexts(), ['walletdemo#echo · costs 0.5', 'dubai#sms · costs ?']);
    assert.deepEqual(await page.locator('#vrkPick .vrkprice').evaluateAll((fs) => fs.map((f) => f.value)), ['0.60', '']);
  }],
  ['a null workflow plan, and one without a figure', (st) => {
    st.workTiers = [null, { label: 'Pro', annualNuvusd: 120, monthlyNuvusd: 12, executionsPerYear: 100000, contacts: 5000, workflows: 10 }];
    return () => { st.workTiers = []; };
  }, async () => {
    await fresh();
    await s.textAfter(() => s.show('network'), 'prMoney', /PLIO ebook/);
    assert.deepEqual(await table('prWork'), [['Pro', '120 NUVUSD /year', '12 NUVUSD /month', '100,000 runs/yr · 5,000 contacts · 10 workflows · ? msgs/day']]);
  }],
  ['a credits reply without credits', (st) => {
    st.credits.walletdemo = 2;
    st.services.walletdemo = { echo: { price: 0.5 } };
    env.rail.answer('GET /api/wallet/credits/:name', {});
    return () => { delete st.services.walletdemo; };
  }, async () => {
    await s.show('pay');
    await page.fill('#actName', 'walletdemo');
    await page.fill('#actTarget', 'walletdemo#echo');
    const out = await s.textAfter(() => page.click('#actCall'), 'actOut', /^(✅|Call failed)/);
    assert.ok(out.endsWith('\ncredits: ? → 1.5'), out);
  }],
  ['an API-key claim answer without the key', () => {
    env.rail.answer('POST /api/wallet/apikey', { ok: true, name: 'walletdemo' });
    return () => {};
  }, async () => {
    await s.show('settings');
    await page.waitForFunction(() => !document.getElementById('dkClaim').disabled);
    await page.fill('#dkName', 'walletdemo');
    const sent = s.commands.length;
    const out = await s.textAfter(() => page.click('#dkClaim'), 'dkClaimOut', /^(Key for|Claim failed)/);
    assert.equal(out, 'Claim failed: the rail\'s answer carries no key — nothing was stored');
    // nothing stored (a read of a stored key, as the inbox's badge poll after a reload makes, stores nothing)
    assert.deepEqual(s.commands.slice(sent).map((c) => c.cmd).filter((c) => c === 'apikey_store'), []);
    assert.equal(await s.dispatcher.value('apikey_get', { name: 'walletdemo' }), KEY);
  }],
  ['machine answers without the label or the address', () => {
    env.rail.answer('POST /api/machine/register', { ok: true });
    return () => {};
  }, async () => {
    await s.show('settings');
    const reg = await s.textAfter(() => page.click('#mcRegister'), 'mcOut', /^(✅|Could not)/);
    assert.equal(reg, '✅ Registered as "?".');
    await page.fill('#meEmail', 'desk@example.com');
    await s.textAfter(() => page.click('#meSend'), 'meOut', /^(📧|Could not)/);
    env.rail.answer('POST /api/machine/email/verify', { ok: true });
    await page.fill('#meCode', '123456');
    const linked = await s.textAfter(() => page.click('#meVerify'), 'meOut', /^(✅|Could not|That code)/);
    assert.equal(linked, '✅ Linked. Mail for the businesses on this machine now reaches ?.');
  }],
  ['a machine entry without its label or id', (st) => {
    st.machines[addr] = [{ emailTagged: true }];
    return () => { delete st.machines[addr]; };
  }, async () => {
    await s.textAfter(() => s.show('home'), 'suList', /Link an email/);
    assert.equal((await page.locator('#suList > div').allInnerTexts())[1],
      '⬜\nRegister this machine\n"?" is another computer — this one is not registered yet\nRegister');
  }],
  ['a logic answer without the version it offers', (st) => {
    st.logic['walletdemo.call'] = { version: 1, upgradeAvailable: true };
    return () => { delete st.logic['walletdemo.call']; };
  }, async () => {
    await s.textAfter(() => s.show('names'), 'lnGrid', /walletdemo\.vesk\.quorl/);
    const card = page.locator('#lnGrid > div').first();
    await page.waitForFunction(() => document.querySelector('#lnGrid > div').innerText.includes('logic v'));
    assert.ok((await cardLines('#lnGrid > div'))[0].includes('logic v1 — v? available'));
    assert.equal(await card.getByRole('button', { name: 'Upgrade' }).count(), 0);
  }],
  ['a pool view without its figures and rules', () => {
    env.rail.answer('GET /api/sldstake/:line', { exists: true });
    return () => {};
  }, async () => {
    await s.show('caps');
    await page.fill('#ssSld', 'bare');
    const out = await s.textAfter(() => page.click('#ssCheck'), 'ssOut', /^(🥚|Could not|No pool)/);
    assert.equal(out, '🥚 bare pool: ? NUVUSD left of ? staked · ? paid to ? nodes\nrules: ? activation · ?/call (cap ?/day) · ?% of settled sales');
  }],
  ['a card desk open without its rate and limit', () => {
    env.rail.answer('GET /api/pay/agentcard/status', { ready: true }, Infinity);
    return () => { env.rail.clearFailures(); };
  }, async () => {
    await s.show('pay');
    await page.fill('#payName', 'walletdemo');
    const desk = await s.textAfter(() => page.click('#payLink'), 'payDesk', /^Desk /);
    assert.equal(desk, 'Desk open — ? NUVUSD per $1, single-use, up to $?. The number shows ONCE below; use it, then it dies.');
  }],
  ['a publish answered without the version', (st) => {
    st.capLists.walletdemo = [];
    env.rail.answer('POST /api/sld/:name/logic', { ok: true });
    return () => { delete st.capLists.walletdemo; };
  }, async () => {
    await s.show('caps');
    await page.fill('#cpName', 'walletdemo');
    await s.textAfter(() => page.click('#cpLoad'), 'cpList', 'No capabilities yet — this form publishes your first.');
    await page.check('input[name="cpHow"][value="endpoint"]');
    await page.fill('#cpId', 'ping');
    await page.fill('#cpDesc', 'answers ping');
    await page.fill('#cpEndpoint', 'https://ping.example/');
    const out = await s.textAfter(() => page.click('#cpPublish'), 'cpOut', /^(✅|Could not)/);
    assert.equal(out, '✅ Live. walletdemo.quorl#ping is now on the network at 0 NUVUSD per call (v?).');
  }],
];

for (const [what, arrange, run] of MALFORMED) {
  test('malformed answer: ' + what + ' — the view finishes with the other entries', async () => {
    const undo = arrange(env.rail.state);
    try { await run(); } finally { undo(); }
  });
}

// Runs `action` and waits until the rail has answered the route's next request and the page
// has read that answer and every other it was waiting for.
async function afterRead(route, action) {
  const activity = await page.evaluateHandle(watchActivity, []);
  try {
    const seen = env.rail.requests(route).length;
    await action();
    await until(() => env.rail.requests(route).length > seen && env.rail.requests(route).at(-1).reply !== undefined, route + ' answered');
    await page.waitForFunction((a) => a.open === 0, activity);
  } finally {
    await activity.dispose();
  }
}

const REFUSED = { error: 'rate_limited' };
const textOf = (id) => page.locator('#' + id).textContent();

// Runs `run` on the compose card with a catalogue of one capability loaded.
async function composing(run) {
  const st = env.rail.state;
  st.corvCatalog = [{ ref: 'walletdemo#echo', priceNuvusd: 0.5 }];
  try {
    await s.show('caps');
    await s.textAfter(() => page.click('#vrkCatalog'), 'vrkParked', /ready to mint/);
    await run();
  } finally {
    st.corvCatalog = [];
  }
}

// A run on the overview: with `q` typed into Find (null: left as it is), the route `refused`
// answers the refusal; once the page has read the answer of `read` after the press on `button`,
// `out` reads `want`.
function onHome(q, refused, read, button, out, want) {
  return async () => {
    await s.show('home');
    if (q !== null) await page.fill('#q', q);
    env.rail.answer(refused, REFUSED);
    await afterRead(read, () => page.click(button));
    assert.equal(await textOf(out), want);
  };
}

// A refused read asked by a button: the view shown and made ready, the route refused, then the
// press and the text its output must read.
const onMarket = async () => {};
const capsLoaded = async () => {
  await page.fill('#cpName', 'walletdemo');
  await s.textAfter(() => page.click('#cpLoad'), 'cpList', /^(No capabilities yet|#)/);
};
function pressedRefused(pageKey, ready, route, button, out, want) {
  return async () => {
    const st = env.rail.state;
    st.leasesMine[addr] = { in: [{ chip: 'held.vesk.quorl', expiresAt: Date.now() + 9e8, paidNuvusd: '2' }], out: [] };
    st.rented[addr] = [{ chip: 'held.call.quorl', until: Date.now() + 86400000, features: [] }];
    try {
      await s.show(pageKey);
      await ready();
      env.rail.answer(route, REFUSED);
      await s.textAfter(() => page.click(button), out, want);
    } finally {
      delete st.leasesMine[addr];
      delete st.rented[addr];
    }
  };
}

// A read the rail refused, answered with its `error`: [what, run the view and check it]. The
// view says the refusal and its reason, not an empty list or a state.
const REFUSED_READS = [
  ['the catalogue at the page\'s start', async () => {
    await s.show('home');
    env.rail.answer('GET /api/pool/slds', REFUSED);
    await fresh();
    assert.equal(await textIs(page, 'stGrid', /^(Could not|Nothing)/), 'Could not load the catalog: rate_limited');
  }],
  ['the network page, shown again after it', async () => {
    await s.show('home');
    await fresh();
    await textIs(page, 'stGrid', /call\.quorl/);
    env.rail.answer('GET /api/pool/slds', REFUSED);
    await afterRead('GET /api/pool/slds', () => s.show('network'));
    assert.equal(await textOf('netGrid'), 'Could not load the network: rate_limited');
    await s.show('home');
    await s.textAfter(() => s.show('network'), 'prMoney', /PLIO ebook/);
    assert.deepEqual((await cardLines('#netGrid > div')).map((c) => c[0]), ['.call.quorl', '.vesk.quorl']);
  }],
  ['the lines scan', async () => {
    await s.show('home');
    env.rail.answer('GET /api/pool/slds', REFUSED);
    await afterRead('GET /api/pool/slds', () => s.show('names'));
    assert.equal(await textOf('lnGrid'), 'Scan failed: rate_limited');
  }],
  ['the names of the address',
    onHome(null, 'GET /api/domains/:address', 'GET /api/domains/:address', '#btnLoad', 'names', 'Could not load names: rate_limited')],
  ['Find\'s search', onHome('two words', 'GET /api/sld/find', 'GET /api/sld/find', '#btnFind', 'findOut', 'Search failed: rate_limited')],
  ['the resolution of a bare word in Find',
    onHome('zzword', 'GET /api/resolve/:name', 'GET /api/sld/find', '#btnFind', 'findOut', 'no capability matched — try other words')],
  ['the compose catalogue and its quote', () => composing(async () => {
    env.rail.answer('GET /api/corvchip/quote', REFUSED);
    await afterRead('GET /api/corvchip/quote', () => page.click('#vrkCatalog'));
    assert.deepEqual([await textOf('vrkOut'), await textOf('vrkParked')], ['Could not load: rate_limited', '🟢 ready to mint']);
    await page.fill('#vrkName', '');
    await s.textAfter(() => page.click('#vrkMint'), 'vrkOut', 'Name your CorvChip first.');
    env.rail.answer('GET /api/corvchip/catalog', REFUSED);
    await afterRead('GET /api/corvchip/catalog', () => page.click('#vrkCatalog'));
    assert.deepEqual([await textOf('vrkOut'), await textOf('vrkPick')], ['Could not load: rate_limited', 'walletdemo#echo · costs 0.5']);
  })],
  ['the compose quote at the mint', () => composing(async () => {
    await page.locator('#vrkPick .vrksel').first().check();
    await page.fill('#vrkName', 'refusedchip');
    env.rail.answer('GET /api/corvchip/quote', REFUSED);
    const out = await s.textAfter(() => page.click('#vrkMint'), 'vrkOut', /^(The corvchip|Compose failed)/);
    assert.equal(out, 'Compose failed: rate_limited');
  })],
  ['"My leases & sales" (the leases)', pressedRefused('market', onMarket, 'GET /api/chiprent/mine', '#mktMine', 'mktOut', 'Could not read your leases and sales: rate_limited')],
  ['"My leases & sales" (the sales)', pressedRefused('market', onMarket, 'GET /api/chipsale/mine', '#mktMine', 'mktOut', 'Could not read your leases and sales: rate_limited')],
  ['the rented chips', pressedRefused('market', onMarket, 'GET /api/chiprent/guest/:address', '#guLoad', 'guList', 'Could not read what you rent: rate_limited')],
  ['a knowledge check', pressedRefused('caps', capsLoaded, 'GET /api/kb/:name', '#kbStatus', 'kbOut', 'Could not check: rate_limited')],
  ['a pool check', pressedRefused('caps', () => page.fill('#ssSld', 'linea'), 'GET /api/sldstake/:line', '#ssCheck', 'ssOut',
    'Could not check: rate_limited')],
  ['a workflow group check', pressedRefused('workflow', () => page.fill('#grpId', 'my-desk'), 'GET /api/policy/group/:id', '#grpCheck',
    'grpOut', 'Could not check: rate_limited')],
  ['a policy check, the Unstake button of the policy in force left shown', async () => {
    const st = env.rail.state;
    st.policies.walletdemo = { policy: { dailyCapNuv: 5, classes: ['cards'], expiresAt: Date.now() + 86400000 }, signer: wallet.address };
    try {
      await pressedRefused('workflow', async () => {
        await page.fill('#stkName', 'walletdemo');
        await s.textAfter(() => page.click('#stkCheck'), 'stkStatus', /is STAKED/);
        assert.equal(await page.isVisible('#stkUnstake'), true);
      }, 'GET /api/policy/:name', '#stkCheck', 'stkStatus', 'Could not check: rate_limited')();
      assert.equal(await page.isVisible('#stkUnstake'), true);
    } finally {
      delete st.policies.walletdemo;
    }
  }],
];

for (const [what, run] of REFUSED_READS) {
  test('a refused read: ' + what + ' says the refusal and its reason', async () => { await run(); });
}

test('a name priced only in tokens names its amount in the purchase\'s texts, never "null"', async () => {
  const st = env.rail.state;
  st.namePrice.zedtok = { tokens: { nuvusd: { amount: (100n * 10n ** 18n).toString() } } };
  try {
    await s.show('store');
    await page.fill('#stQuery', 'zedtok');
    await s.textAfter(() => page.click('#stCheck'), 'stRows', /zedtok\.vesk\.quorl/);
    assert.equal((await rowsOf('#stRows > div'))[0], 'zedtok.quorl available 100 NUVUSD Buy');
    const out = await s.textAfter(() => page.locator('#stRows > div').first().locator('button').click(), 'buyOut', /^Not enough/);
    assert.equal(out, 'Not enough NUVUSD on this device — zedtok.quorl costs 100, it holds 0.00. Use "Get NUVUSD".');
  } finally {
    delete st.namePrice.zedtok;
  }
});

test('with the chain node unreachable a held chip says the read failed; a chip the chain says is not minted says that', async () => {
  const st = env.rail.state;
  const saved = st.config;
  const states = async () => (await cardLines('#lnGrid > div')).map((c) => c[2]);
  st.config = { ...saved, rpcUrl: 'http://127.0.0.1:' + await deadPort() };
  try {
    await fresh();
    await s.textAfter(() => s.show('names'), 'lnGrid', /walletdemo\.vesk\.quorl/);
    assert.deepEqual(await states(), ['could not read the chain — try again', 'could not read the chain — try again']);
  } finally {
    st.config = saved;
  }
  await fresh();
  await s.textAfter(() => s.show('names'), 'lnGrid', /walletdemo\.vesk\.quorl/);
  assert.deepEqual(await states(), ['🟢 CorvChip inside — detected in this wallet', 'not minted — buy in the Store above']);
});

test('a settle that succeeded stays above a failed re-read of the report', async () => {
  const st = env.rail.state;
  st.purchases.push({ saleId: 'sale-9', id: 'sale-9', chip: 'shop.call.quorl', priceNuvusd: '4', buyerAddr: wallet.address,
    status: 'paid', deadlineAt: Date.now() + 86400000, transferred: true });
  try {
    await s.show('market');
    await s.textAfter(() => page.click('#mktMine'), 'mktOut', /I AM SELLING/);
    env.rail.fail('GET /api/chiprent/mine', 'notjson');
    const out = await s.textAfter(() => page.click('#mktGrid button:has-text("Check & settle")'), 'mktOut', /Could not read/);
    assert.match(out, /^✅ Settled — the seller earned 3\.6 NUVUSD; the chip is the buyer's\.\n\nCould not read your leases and sales: \S/);
    assert.equal(st.purchases.at(-1).status, 'settled');
  } finally {
    st.purchases.length = 0;
  }
});

test('a settle the desk refuses says the refusal and its reason, not that the seller still owns the chip', async () => {
  const st = env.rail.state;
  st.purchases.push({ saleId: 'sale-r', id: 'sale-r', chip: 'again.call.quorl', priceNuvusd: '4', buyerAddr: wallet.address,
    status: 'paid', deadlineAt: Date.now() + 86400000 });
  try {
    await s.show('market');
    await s.textAfter(() => page.click('#mktMine'), 'mktOut', /I AM SELLING/);
    env.rail.answer('POST /api/chipsale/settle', { ok: false, error: 'no_such_purchase' });
    const out = await s.textAfter(() => page.click('#mktGrid button:has-text("Check & settle")'), 'mktOut', /I AM SELLING/);
    assert.match(out, /^Check failed: no_such_purchase\n\nCHIPS I'M RUNNING/);
    // the rail's own not-yet answer keeps its words
    const notYet = await s.textAfter(() => page.click('#mktGrid button:has-text("Check & settle")'), 'mktOut', /I AM SELLING/);
    assert.match(notYet, /^Not yet: the chain still shows the seller as the owner\. Ask them to transfer, then check again\.\n\n/);
  } finally {
    st.purchases.length = 0;
  }
});

test('the checklist ticks the machine row only for this installation\'s own machine', async () => {
  const st = env.rail.state;
  await page.evaluate(() => localStorage.setItem('kvd.machine', 'mine42'));
  const office = { label: 'office desk', machineId: 'kvd-other1', emailTagged: true };
  st.machines[addr] = [office];
  try {
    await s.textAfter(() => s.show('home'), 'suList', /Link an email/);
    let rows = await page.locator('#suList > div').allInnerTexts();
    assert.deepEqual(rows.slice(1), [
      '⬜\nRegister this machine\n"office desk" is another computer — this one is not registered yet\nRegister',
      '⬜\nLink an email to this machine\nwithout it, a business on this machine has no inbox\nLink',
    ]);
    st.machines[addr] = [office, { label: '', machineId: 'kvd-mine42', emailTagged: false }];
    await s.textAfter(() => page.click('#suRefresh'), 'suList', /Link an email/);
    rows = await page.locator('#suList > div').allInnerTexts();
    assert.deepEqual(rows.slice(1), [
      '✅\nRegister this machine\nregistered as "kvd-mine42"\nChange',
      '⬜\nLink an email to this machine\nwithout it, a business on this machine has no inbox\nLink',
    ]);
  } finally {
    delete st.machines[addr];
  }
});

test('a call that spends the last credits shows zero credits', async () => {
  const st = env.rail.state;
  st.credits.walletdemo = 0.5;
  st.services.walletdemo = { echo: { price: 0.5 } };
  await s.show('pay');
  await page.fill('#actName', 'walletdemo');
  await page.fill('#actTarget', 'walletdemo#echo');
  const out = await s.textAfter(() => page.click('#actCall'), 'actOut', /^(✅|Call failed)/);
  assert.ok(out.endsWith('\ncredits: 0.5 → 0'), out);
  assert.equal(await page.locator('#actBal').textContent(), 'walletdemo.quorl credits: 0 NUVUSD');
});

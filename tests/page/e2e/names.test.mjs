// The store, the lines and their chips, bringing a chip here, the network page and composing,
// in Chromium with the real dispatcher signing, payments on the local node and the fake rail.
import { test, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { ethers } from 'ethers';
import { setupEnv } from '../harness/env.mjs';
import { openSession, textIs, uncoverShell } from '../harness/browser.mjs';
import { watchWrites } from '../harness/writes.mjs';
import { until } from '../harness/until.mjs';

const PW = 'names password 1';
const W = 10n ** 18n;
const HASH = /0x[0-9a-f]{64}/;
// the line of a payment made whose registration the rail refused
const HELD = '⏸ Paid, not registered yet: press it again to register this payment — it is not paid a second time.';
let env;
let s;
let wallet;
let other;

const text = (id) => s.page.locator('#' + id).textContent();
const waitFor = (id, re) => s.page.waitForFunction(([i, src]) => new RegExp(src).test(document.getElementById(i).textContent), [id, re.source])
  .catch(async (e) => { throw new Error(id + ' shows ' + JSON.stringify(await text(id)) + ', wanted ' + re + ': ' + e.message); });
const signs = () => s.commands.filter((c) => c.cmd === 'signer_sign_transaction');
// the text a click on `button` leaves in `id` (a payment waits for two blocks)
const clicked = (button, id, want) => s.textAfter(() => s.page.click(button), id, want, { timeout: 30000 });
// open_url reaches the recorder through the bridge a moment after the click
async function lastOpened(count) {
  await until(() => s.opened.length >= count, 'link ' + count + ' handed to open_url');
  return s.opened.at(-1);
}

async function answerPrompt(value) {
  const dlg = await s.page.waitForSelector('#dlg');
  const t = await s.page.locator('#dlgText').textContent();
  const def = await s.page.inputValue('#dlgInput');
  await s.page.fill('#dlgInput', value);
  await s.page.click('#dlgOk');
  // the next prompt may open at once under the same id
  await s.page.waitForFunction((d) => !d.isConnected, dlg);
  return { text: t, def };
}

before(async () => {
  env = await setupEnv();
  const st = env.rail.state;
  st.pool.push({ parent: 'call', productRef: 'a phone line', priceUsd: 19.6 },
    { parent: 'vesk', productRef: '<b id="pwn">bots</b>', priceUsd: 5 },
    { parent: 'nosite', priceUsd: 5 });
  for (const l of st.pool) await env.chain.registerName(l.parent, await env.chain.deployer.getAddress());
  wallet = ethers.Wallet.createRandom();
  other = ethers.Wallet.createRandom().address;
  await env.chain.mint(wallet.address, 200n * W);
  await env.chain.fundGas(wallet.address, ethers.parseEther('1'));
  s = await openSession(env);
  await s.signIn('biz', wallet.privateKey, PW);
});
after(async () => { if (s) await s.close(); if (env) await env.close(); });
beforeEach(() => env.rail.clearFailures());

test('store: catalogue, balances, a handle checked everywhere', async () => {
  await s.show('store');
  // the catalogue read at start-up
  await waitFor('stGrid', /nosite/);
  const cards = await s.page.locator('#stGrid > div').allInnerTexts();
  assert.deepEqual(cards.map((c) => c.split('\n').filter(Boolean)), [
    ['<you>.call.quorl', 'a phone line', '19.6 NUVUSD'],
    ['<you>.vesk.quorl', '<b id="pwn">bots</b>', '5 NUVUSD'],
    ['<you>.nosite.quorl', '5 NUVUSD'],
  ]);
  assert.equal(await s.page.locator('#pwn').count(), 0);
  await waitFor('buyBal', /^This device holds: 200\.00 NUVUSD · 1\.0000 POL \(gas\) — prices below are one-time, paid on-chain \+ a little gas$/);

  await s.page.fill('#stQuery', '  Du.bai.QUORL ');
  await s.textAfter(() => s.page.press('#stQuery', 'Enter'), 'stRows', /dubai\.nosite\.quorl/);
  assert.equal(await s.page.locator('#stRows > div').count(), 4);
  const rows = await s.page.locator('#stRows > div').allInnerTexts();
  assert.deepEqual(rows.map((r) => r.replace(/\s+/g, ' ').trim()), [
    'dubai.quorl available 20 NUVUSD Buy',
    // a seat is charged its price rounded to a whole token: the row names what its press pays
    'dubai.call.quorl available 20 NUVUSD (priced $19.6) Buy',
    'dubai.vesk.quorl available 5 NUVUSD Buy',
    'dubai.nosite.quorl available 5 NUVUSD Buy',
  ]);
  assert.equal(env.rail.requests('GET /api/pool/check').at(-1).query.name, 'dubai');

  await s.page.fill('#stQuery', '!!.quorl');
  await s.page.click('#stCheck');
  assert.equal(await text('stRows'), 'Type a name first.');
  env.rail.fail('GET /api/resolve/:name', 'notjson');
  await s.page.fill('#stQuery', 'dubai');
  await clicked('#stCheck', 'stRows', /dubai\.nosite\.quorl/);
  assert.equal(await s.page.locator('#stRows > div').count(), 4);
  assert.equal((await s.page.locator('#stRows > div').first().innerText()).replace(/\s+/g, ' ').trim(), 'dubai.quorl taken 20 NUVUSD');
});

async function buyRow(label) {
  const handle = label.split('.')[0];
  await s.page.fill('#stQuery', handle);
  await clicked('#stCheck', 'stRows', new RegExp(handle + '\\.nosite\\.quorl'));
  const row = s.page.locator('#stRows > div').filter({ hasText: new RegExp('^' + label.replace(/\./g, '\\.') + '(available|taken)') });
  return s.textAfter(() => row.locator('button').click(), 'buyOut', /^(✅|Payment went|Purchase failed|Not enough|No POL|Fix)/, { timeout: 30000 });
}

test('store: a name and a seat bought with payments on the chain and registered', async () => {
  const treasury0 = await env.chain.balance(env.chain.treasury);
  const n = signs().length;
  const out = await buyRow('dubai.quorl');
  const hash = out.match(HASH)[0];
  const mint = env.rail.requests('POST /api/sld/buy-crypto').at(-1);
  assert.deepEqual(mint.body, { name: 'dubai', recipient: wallet.address, token: 'nuvusd', txHash: hash });
  assert.equal(out, '✅ Paid 20 NUVUSD on-chain (tx ' + hash + ').\ndubai.quorl is MINTED to this wallet — mint tx ' +
    mint.reply.tx_hash + '. It shows under "Your names" on the next load.');
  assert.equal(await env.chain.registry.ownerOfName('dubai'), wallet.address);
  const a = signs().slice(n)[0].args;
  assert.equal(a.gasLimit, 100000);
  assert.equal(a.chainId, 137);
  assert.equal(a.to, env.chain.addresses.nuvusd);
  assert.equal(await env.chain.balance(env.chain.treasury) - treasury0, 20n * W);
  // the re-check says the bought row is the user's own
  await s.page.waitForFunction(() => /^dubai\.quorl\s+yours/.test((document.querySelector('#stRows > div') || { innerText: '' }).innerText));

  const out2 = await buyRow('dubai.call.quorl');
  const hash2 = out2.match(HASH)[0];
  assert.match(out2, /^✅ Paid 20 NUVUSD on-chain \(tx 0x[0-9a-f]{64}\)\.\ndubai\.call\.quorl is being minted to this wallet — job job-\d+\. It lands on-chain when the vault signer picks it up \(~5 min\)\.$/);
  assert.deepEqual(env.rail.requests('POST /api/pool/buy-crypto').at(-1).body, { parent: 'call', subdomain: 'dubai', buyer: wallet.address, txHash: hash2 });
  assert.equal(await env.chain.balance(env.chain.treasury) - treasury0, 40n * W, 'the seat is charged 20 whole tokens');
});

test('store: shortfall, no gas, a refused registration keeps the hash', async () => {
  const st = env.rail.state;
  st.namePrice.rich = { priceUsd: 999, tokens: { nuvusd: { amount: (999n * W).toString() } } };
  const n = signs().length;
  assert.equal(await buyRow('rich.quorl'), 'Not enough NUVUSD on this device — rich.quorl costs 999, it holds 160.00. Use "Get NUVUSD".');
  await env.chain.fundGas(wallet.address, 0n);
  assert.equal(await buyRow('cheap.quorl'), 'No POL for gas on this device — send a little POL to ' + wallet.address + ' first.');
  assert.equal(signs().length, n);
  // the page's provider keeps no read cache: the next balance read sees the new gas money
  await env.chain.fundGas(wallet.address, ethers.parseEther('1'));
  env.rail.fail('POST /api/sld/buy-crypto', 'refuse');
  const out = await buyRow('cheap.quorl');
  assert.match(out, HASH, out);
  const hash = out.match(HASH)[0];
  assert.equal(out, 'Payment went through (tx ' + hash + ') but registration failed: injected_refusal. Keep the hash — it is your proof.\n' + HELD);
  assert.equal((await env.chain.provider.getTransactionReceipt(hash)).status, 1);
});

// Shows the names page, whose loader scans the handle's chips again.
async function scan() {
  await s.textAfter(() => s.show('names'), 'lnGrid', /walletdemo\.nosite\.quorl/);
  assert.equal(await s.page.locator('#lnGrid > div').count(), 3);
  return s.page.locator('#lnGrid > div');
}

test('lines: a scan reads the chain; residency, logic, dialer and upgrade', async () => {
  const st = env.rail.state;
  const callId = await env.chain.registry.tokenIdOf('call');
  const veskId = await env.chain.registry.tokenIdOf('vesk');
  await (await env.chain.agents.mint(callId, 'walletdemo', wallet.address, 'ipfs://x')).wait();
  await (await env.chain.agents.mint(veskId, 'walletdemo', other, 'ipfs://y')).wait();
  const until = Date.now() + 3 * 86400000;
  st.resident['vesk/walletdemo'] = { address: other, via: 'lease', until };
  st.resident['call/walletdemo'] = { address: wallet.address.toLowerCase(), via: 'owner', until };
  st.logic['walletdemo.call'] = { version: 1, latest: 2, upgradeAvailable: true };
  const cards = await scan();
  await s.page.waitForFunction(() => (document.querySelector('#lnGrid > div') || { innerText: '' }).innerText.includes('logic v1'));
  await s.page.waitForFunction(() => (document.querySelectorAll('#lnGrid > div')[1] || { innerText: '' }).innerText.includes('leased out'));
  const texts = (await cards.allInnerTexts()).map((t) => t.split('\n').map((x) => x.trim()).filter(Boolean));
  assert.deepEqual(texts[0].slice(0, 4), ['walletdemo.call.quorl', '19.6 NUVUSD · one-time NFT minting fee', '🟢 CorvChip inside — detected in this wallet', 'logic v1 — v2 available']);
  assert.deepEqual(texts[1], ['walletdemo.vesk.quorl', '5 NUVUSD · one-time NFT minting fee', 'minted — held elsewhere',
    '📤 leased out until ' + await s.page.evaluate((u) => new Date(u).toLocaleDateString(), until) + ' — runs on ' + other.slice(0, 6) + '…' + other.slice(-4)]);
  assert.deepEqual(texts[2], ['walletdemo.nosite.quorl', '5 NUVUSD · one-time NFT minting fee', 'not minted — buy in the Store above']);
  assert.equal(await text('lnOut'), '');
  assert.deepEqual(await cards.nth(0).locator('button').allInnerTexts(), ['Upgrade', '📞 Open web dialer', 'Rent out', 'Sell', 'Transfer →']);
  assert.equal(await cards.nth(1).locator('button').count(), 0);

  const opened = s.opened.length;
  await cards.nth(0).getByText('📞 Open web dialer').click();
  assert.equal(await lastOpened(opened + 1), env.rail.url + '/call-dialer.html?ref=walletdemo');

  const n = env.rail.requests('POST /api/sld/:name/logic').length;
  await s.textAfter(() => cards.nth(0).getByText('Upgrade').click(), 'lnOut', /^No stored key/);
  assert.equal(await text('lnOut'), 'No stored key for walletdemo.call — claim it in Account & backup first.');
  assert.equal(env.rail.requests('POST /api/sld/:name/logic').length, n);
  st.apiKeys['walletdemo.call'] = 'qk_chip_key';
  await s.dispatcher.value('apikey_store', { name: 'walletdemo.call', key: 'qk_chip_key' });
  await s.textAfter(() => cards.nth(0).getByText('Upgrade').click(), 'lnOut', /^✅/);
  assert.equal(await text('lnOut'), '✅ walletdemo.call is now running logic v2.');
  const up = env.rail.requests('POST /api/sld/:name/logic').at(-1);
  assert.equal(up.authorization, 'Bearer qk_chip_key');
  assert.deepEqual(up.body, { version: 2, note: 'upgraded from the Corvane Wallet', by: 'owner' });
  await s.page.waitForFunction(() => (document.querySelector('#lnGrid > div') || { innerText: '' }).innerText.includes('logic v2 — up to date'));
});

test('lines: sale and rent-out listings through the challenge exchange', async () => {
  const cards = await scan();
  let p;
  await s.textAfter(async () => {
    await cards.nth(0).getByText('Sell').click();
    p = await answerPrompt('12.346');
  }, 'lnOut', /^(✅|Could not)/);
  assert.equal(p.def, '50');
  assert.equal(p.text, 'Sell walletdemo.call.quorl outright.\n\nThe buyer pays the desk; you transfer the chip; the desk then pays you 90% (it keeps 10% for standing in the middle).\n\nPrice in NUVUSD:');
  assert.equal(await text('lnOut'), '✅ walletdemo.call.quorl is for sale at 12.35 NUVUSD.\nWhen someone pays, transfer it to them (Transfer → on this card) and the desk releases your 90%.');
  assert.deepEqual({ ...env.rail.state.sales.at(-1), id: undefined }, { id: undefined, sub: 'walletdemo', parent: 'call', title: 'walletdemo.call', priceNuvusd: 12.35, sellerAddr: wallet.address.toLowerCase() });

  // the prompts' texts and defaults, once the listing's answer shows in lnOut
  const rent = async (answers, want) => {
    const cards2 = await scan();
    const seen = [];
    await s.textAfter(async () => {
      await cards2.nth(0).getByText('Rent out').click();
      for (const a of answers) seen.push(await answerPrompt(a));
    }, 'lnOut', want);
    return seen;
  };
  const seen = await rent([' Week ', '12.346', 'service = 2.504 ,echo=1'], /^(✅|Listing failed)/);
  assert.deepEqual(seen.map((x) => x.def), ['week', '5', '']);
  assert.equal(seen[1].text, 'Price for one  Week , in NUVUSD:');
  assert.equal(seen[2].text, 'Optional — rent features INDIVIDUALLY (the menu rule).\nid=price per Week, comma-separated (e.g. service=2,echo=1).\nLeave empty to rent the whole chip at one price.');
  assert.equal(await text('lnOut'), '✅ Listed walletdemo.call.quorl at 12.346 NUVUSD per week with a per-feature menu (service=2.5, echo=1).\nAnyone can now lease it; residency moves to their machine for the term and comes back automatically.');
  const list = env.rail.requests('POST /api/chiprent/list').at(-1).body;
  assert.equal(list.priceNuvusd, 12.346);
  assert.equal(list.featurePrices, 'service=2.5,echo=1');
  assert.deepEqual(env.rail.requests('POST /api/chiprent/challenge').at(-1).body.extra, { term: 'week', priceNuvusd: 12.35, features: 'service=2.5,echo=1' });

  const n = env.rail.requests('POST /api/chiprent/challenge').length;
  await rent(['day', '3', 'a=1,b=0'], /^Bad feature prices/);
  assert.equal(await text('lnOut'), 'Bad feature prices — use id=price,id=price (e.g. service=2,echo=1).');
  assert.equal(env.rail.requests('POST /api/chiprent/challenge').length, n);
});

test('lines: a chip transfer is a call of the agents contract signed on the device', async () => {
  const cards = await scan();
  await cards.nth(0).getByText('Transfer →').click();
  const p = await answerPrompt('0x' + '1'.repeat(39));
  assert.equal(p.text, 'Transfer walletdemo.call.quorl — the CorvChip AND everything it unlocks moves with it.\nRecipient address (0x…):');
  assert.equal(await text('lnOut'), 'Not a valid address.');
  const n = signs().length;
  const out = await s.textAfter(async () => {
    await cards.nth(0).getByText('Transfer →').click();
    await answerPrompt('  ' + other.toLowerCase() + ' ');
  }, 'lnOut', /^(✅|Transfer failed|Broadcast — tx 0x[0-9a-f]{64} …\nTransfer failed)/, { timeout: 30000 });
  const hash = out.match(HASH)[0];
  assert.equal(out, '✅ walletdemo.call.quorl transferred. tx ' + hash);
  const a = signs().slice(n)[0].args;
  const aid = await env.chain.agents.agentIdOf(await env.chain.registry.tokenIdOf('call'), 'walletdemo');
  assert.equal(a.gasLimit, 150000);
  assert.equal(a.to, env.chain.addresses.agentsV2_2);
  assert.equal(a.value, '0');
  assert.equal(a.data, new ethers.Interface(['function transferAgentOwnership(uint256,address)']).encodeFunctionData('transferAgentOwnership', [aid, other.toLowerCase()]));
  assert.equal((await env.chain.agents.agents(aid)).owner, other);
  // the rescan shows the chip held elsewhere now
  await s.page.waitForFunction(() => (document.querySelector('#lnGrid > div') || { innerText: '' }).innerText.includes('minted — held elsewhere'));
});

test('bringing a chip here: the fee to the desk, the move queued, the scan 45 s later', async () => {
  const st = env.rail.state;
  // this installation's id, as the page keeps it
  await s.page.evaluate(() => localStorage.setItem('kvd.machine', 'mv7tag'));
  const id = 'kvd-mv7tag';
  st.machines[wallet.address.toLowerCase()] = [{ label: 'desk', machineId: id, emailTagged: true, email: 'o@x.io' }];
  st.vault['jolt.vesk'] = 'o@x.io';
  st.vault['other.vesk'] = 'someone@else.io';
  // the 45 s timer is held for the test to run; every scan start is counted, as a scan writes
  // its "Scanning" line the moment it begins
  await s.page.evaluate(() => {
    window.__delayed = [];
    window.__scans = 0;
    const grid = document.getElementById('lnGrid');
    new MutationObserver((records) => {
      for (const r of records) for (const n of r.addedNodes) if (n.nodeType === 3 && n.data.startsWith('Scanning every line')) window.__scans++;
    }).observe(grid, { childList: true });
    const orig = window.setTimeout;
    window.setTimeout = (fn, ms, ...a) => { if (ms === 45000) { window.__delayed.push(() => fn(...a)); return 0; } return orig(fn, ms, ...a); };
  });
  await s.textAfter(() => scan(), 'mvFeeNote', /^2\.5 NUVUSD/);
  assert.equal(await text('mvFeeNote'), '2.5 NUVUSD, one-time per chip — it buys speed, not permission: the free route is the same move after 72 hours.');
  const move = async (chip) => {
    await s.page.fill('#mvChip', chip);
    return clicked('#mvGo', 'mvOut', /^(✅|Could not|Write|This device|The desk)/);
  };
  const n = signs().length;
  assert.equal(await move('jolt'), 'Write it as sub.line — for example jolt.vesk');
  assert.equal(await move('jolt.vesk.quorl'), 'Write it as sub.line — for example jolt.vesk');
  assert.equal(signs().length, n);

  const desk0 = await env.chain.balance(st.moveDesk);
  const scans0 = env.rail.requests('GET /api/pool/slds').length;
  const started0 = await s.page.evaluate(() => window.__scans);
  const out = await move(' Jolt.Vesk ');
  const hash = out.match(HASH)[0];
  assert.equal(out, '✅ Paid and queued. The vault moves jolt.vesk to "desk" within a minute.\nPress "Detect my chips" in a minute to see it arrive.\ntx ' + hash);
  assert.deepEqual(st.moves.at(-1), { chip: 'jolt.vesk', machineId: id, txHash: hash });
  assert.equal(await env.chain.balance(st.moveDesk) - desk0, 25n * W / 10n);
  assert.equal(signs().at(-1).args.chainId, 137);
  await s.page.waitForFunction(() => window.__delayed.length === 1);
  // the move itself scans nothing; its one scan runs when the delay ends
  assert.equal(await s.page.evaluate(() => window.__scans), started0, 'no scan before the delay');
  await s.page.evaluate(() => window.__delayed[0]());
  await s.page.waitForFunction((n) => window.__scans === n + 1 && document.querySelectorAll('#lnGrid > div').length === 3, started0);
  assert.equal(env.rail.requests('GET /api/pool/slds').length - scans0, 1, 'one scan after the move');

  const out2 = await move('other.vesk');
  const hash2 = out2.match(HASH)[0];
  assert.equal(out2, 'Could not move it: That chip belongs to a different email than the one linked to this machine.\n\n💰 YOUR FEE WENT THROUGH — tx ' +
    hash2 + '\nKeep that hash; the desk can settle it manually.\n' + HELD);
});

test('network page: cards, the price chart from live answers, built once', async () => {
  const st = env.rail.state;
  st.lineLogos.add('call');
  st.capabilities.call = { capabilities: [{ id: 'dial', priceNuvusd: 0.5 }, { id: 'sms', priceNuvusd: 0.05 }] };
  st.namePrice.abcd = { error: 'price_unavailable' };
  st.workTiers.push({ label: 'Team', annualNuvusd: 120, monthlyNuvusd: 12, executionsPerYear: 100000, contacts: 5000, workflows: 10, dailyMessages: 2500 });
  st.desk.rateNuvPerUsd = 1.07;
  const before = env.rail.requests('GET /api/pool/slds').length;
  await s.textAfter(() => s.show('network'), 'prMoney', /PLIO ebook/);
  assert.equal(await s.page.locator('#prMoney tr').count(), 6);
  const cards = await s.page.locator('#netGrid > div').allInnerTexts();
  assert.deepEqual(cards.map((c) => c.split('\n').filter(Boolean)), [
    ['.call.quorl', 'a phone line', '19.6 NUVUSD', 'one-time NFT minting fee', 'Buy a name'],
    ['.vesk.quorl', '<b id="pwn">bots</b>', '5 NUVUSD', 'one-time NFT minting fee', 'Buy a name', 'Visit site ↗'],
    ['.nosite.quorl', '5 NUVUSD', 'one-time NFT minting fee', 'Buy a name'],
  ]);
  assert.equal(await s.page.locator('#pwn').count(), 0);
  await s.page.waitForFunction(() => document.querySelectorAll('#netGrid img')[1].src.endsWith('/logos/corvanelogo.png'));
  assert.ok((await s.page.locator('#netGrid img').first().getAttribute('src')).endsWith('/logos/sld/call-icon.png'));

  const table = async (id) => (await s.page.locator('#' + id + ' tr').allInnerTexts()).map((r) => r.split('\t').map((c) => c.trim()));
  const num = (n) => s.page.evaluate((x) => Number(x).toLocaleString(), n);
  assert.deepEqual(await table('prNames'), [
    ['1 character', '500 NUVUSD', 'one-time NFT minting fee'],
    ['2 characters', '250 NUVUSD', 'one-time NFT minting fee'],
    ['3 characters', '100 NUVUSD', 'one-time NFT minting fee'],
    ['5 characters', '20 NUVUSD', 'one-time NFT minting fee'],
    ['6 characters', '10 NUVUSD', 'one-time NFT minting fee'],
    ['7+ characters', '5 NUVUSD', 'one-time NFT minting fee'],
  ]);
  assert.deepEqual(await table('prChips'), [
    ['<you>.vesk.quorl', '5 NUVUSD', 'one-time NFT minting fee'],
    ['<you>.nosite.quorl', '5 NUVUSD', 'one-time NFT minting fee'],
    ['<you>.call.quorl', '19.6 NUVUSD', 'one-time NFT minting fee'],
  ]);
  assert.deepEqual(await table('prCaps'), [
    ['call#sms', '0.05 NUVUSD', 'per call · split 70/20/10'],
    ['call#dial', '0.5 NUVUSD', 'per call · split 70/20/10'],
  ]);
  assert.deepEqual(await table('prWork'), [['Team', '120 NUVUSD /year', '12 NUVUSD /month',
    (await num(100000)) + ' runs/yr · ' + (await num(5000)) + ' contacts · 10 workflows · ' + (await num(2500)) + ' msgs/day']]);
  assert.deepEqual((await table('prMoney'))[2], ['Global single-use card', '1.07 NUVUSD per $1', 'per card · a 5% desk fee']);
  assert.equal(env.rail.requests('GET /api/pool/slds').length - before, 1);

  const opened = s.opened.length;
  await s.page.locator('#netSites button').first().click();
  assert.equal(await lastOpened(opened + 1), 'http://rail.localhost');
  await s.show('home');
  // a rebuild would write its "Loading" line the moment the page shows
  const mark = await s.page.evaluateHandle(watchWrites, 'netGrid');
  await s.show('network');
  assert.equal(await mark.evaluate((m) => { m.observer.disconnect(); return m.written; }), false, 'the built page is not loaded again');
  await mark.dispose();
  assert.equal(env.rail.requests('GET /api/pool/slds').length - before, 1, 'a built page reads nothing again');
  await s.page.locator('#netGrid button', { hasText: 'Buy a name' }).first().click();
  assert.equal(await s.page.evaluate(() => document.activeElement.id), 'stQuery');
  assert.equal(await text('pageTitle'), 'Buy a name');
});

test('composing a chip: catalogue, checks, the 10 NUVUSD fee and the compose request', async () => {
  const st = env.rail.state;
  st.corvCatalog.push({ ref: 'call#dial', priceNuvusd: 0.05 }, { ref: 'vesk#echo#extra', priceNuvusd: 1 });
  await s.show('caps');
  await clicked('#vrkCatalog', 'vrkParked', /ready/);
  assert.equal(await text('vrkParked'), '🟢 ready to mint');
  assert.equal(await s.page.locator('#vrkMint').isDisabled(), false);
  assert.deepEqual(await s.page.locator('#vrkPick .vrkprice').evaluateAll((f) => f.map((x) => x.value)), ['0.15', '1.10']);
  const mint = () => clicked('#vrkMint', 'vrkOut', /^(✅|Compose failed|Name|Pick|The corvchip|Device holds)/);
  await s.page.fill('#vrkName', '');
  assert.equal(await mint(), 'Name your CorvChip first.');
  await s.page.fill('#vrkName', 'My Assistant!');
  assert.equal(await mint(), 'Pick at least one feature to bundle.');
  await s.page.locator('#vrkPick .vrksel').nth(0).check();
  await s.page.locator('#vrkPick .vrksel').nth(1).check();
  await s.page.locator('#vrkPick .vrkprice').nth(1).fill('');
  const treasury0 = await env.chain.balance(env.chain.treasury);
  const out = await mint();
  const hash = out.match(HASH)[0];
  assert.equal(out, '✅ myassistant.corvchip is being minted to ' + wallet.address + '\nFeatures: call#dial @ 0.15 NUVUSD, vesk#echo#extra @ 0 NUVUSD\n' +
    'List it for rent from My names & chips → Rent out once it finishes minting.\ntx ' + hash);
  const c = st.composed.at(-1);
  assert.equal(c.name, 'myassistant');
  assert.deepEqual(c.features, [
    { title: 'call#dial', priceNuvusd: 0.15, steps: [{ sld: 'call', capability: 'dial' }] },
    { title: 'vesk#echo#extra', priceNuvusd: 0, steps: [{ sld: 'vesk', capability: 'echo' }] },
  ]);
  assert.equal(await env.chain.balance(env.chain.treasury) - treasury0, 10n * W);

  env.rail.fail('POST /api/corvchip/compose', 'refuse');
  const failed = await mint();
  const h2 = failed.match(HASH)[0];
  assert.equal(failed, 'Compose failed: injected_refusal\n💰 YOUR FEE WENT THROUGH — tx ' + h2 + '\nKeep that hash; the desk can settle it manually.\n' +
    '⏸ Paid, not registered yet: press it again to register this payment — it is not paid a second time.');
  // the same chip pressed again registers that fee, paying nothing more
  const paidOnce = signs().length;
  const again = await mint();
  assert.match(again, /^✅ myassistant\.corvchip is being minted to /);
  assert.ok(again.endsWith('\ntx ' + h2), again);
  assert.equal(signs().length, paidOnce);
  assert.equal(st.composed.at(-1).txHash, h2);

  st.corvParked = false;
  const n = signs().length;
  assert.equal(await mint(), 'The corvchip line isn\'t open yet — ask the owner to park it.');
  assert.equal(signs().length, n);
  await clicked('#vrkCatalog', 'vrkParked', /^◦/);
  assert.equal(await s.page.locator('#vrkMint').isDisabled(), true);
});

test('without the bridge: preview texts, nothing signed or sent to the shell', async () => {
  const p = await openSession(env, { bridge: false });
  try {
    const pg = p.page;
    await pg.waitForFunction(() => document.getElementById('buyBal').textContent === 'Desktop app only.');
    await uncoverShell(pg);
    const outs = [];
    await p.show('store');
    await pg.fill('#stQuery', 'previewname');
    await p.textAfter(() => pg.click('#stCheck'), 'stRows', /previewname\.nosite\.quorl/);
    outs.push(await p.textAfter(() => pg.locator('#stRows > div').first().locator('button').click(), 'buyOut', /./));
    await p.show('names');
    await pg.fill('#mvChip', 'jolt.vesk');
    outs.push(await p.textAfter(() => pg.click('#mvGo'), 'mvOut', /./));
    await p.show('caps');
    // the mint button opens with a parked line, which the preview reads as well
    env.rail.state.corvParked = true;
    await p.textAfter(() => pg.click('#vrkCatalog'), 'vrkParked', /ready/);
    await pg.fill('#vrkName', 'chip');
    outs.push(await p.textAfter(() => pg.click('#vrkMint'), 'vrkOut', /./));
    // showing the page starts a scan of its own; the button's scan starts once that one is done
    await p.textAfter(() => p.show('names'), 'lnOut', /./);
    outs.push(await p.textAfter(() => pg.click('#lnScan'), 'lnOut', /./));
    assert.deepEqual(outs, ['Buying needs the desktop app — the device key signs the payment.', 'Desktop app only.', 'Desktop app only.',
      'Browser preview: detection needs the desktop app (the device key is the wallet).']);
    // the scan still reads the chain: nothing is held without a signing address
    assert.equal(await pg.locator('#lnGrid > div').count(), 3);
    assert.equal(await pg.locator('#lnGrid button').count(), 0);
  } finally {
    await p.close();
  }
});

test('a rail or a chain node that cannot be reached is named by its host; a logo that does not load is hidden', async () => {
  const railHost = new URL(env.rail.url).host;
  const chainHost = new URL(env.chain.rpcUrl).host;
  const cases = [
    // [the host cut off, what then shows its failure, the element, its text]
    [railHost, () => s2.textAfter(() => s2.page.click('#lnScan'), 'lnGrid', /^Scan failed: /), 'lnGrid',
      'Scan failed: could not reach ' + railHost + ': check the connection'],
    [chainHost, () => textIs(s2.page, 'buyBal', /^Balance check failed: /), 'buyBal',
      'Balance check failed: could not reach ' + chainHost + ': check the connection'],
  ];
  let s2;
  for (const [host, failure, id, want] of cases) {
    s2 = await openSession(env);
    try {
      await s2.context.route((url) => url.host === host, (route) => route.abort('connectionrefused'));
      await s2.signIn('cut', ethers.Wallet.createRandom().privateKey, PW);
      await s2.show(id === 'lnGrid' ? 'names' : 'store');
      await failure();
      assert.equal(await s2.page.locator('#' + id).textContent(), want);
      if (host === railHost) {
        await s2.page.waitForFunction(() => [...document.querySelectorAll('img[data-logo]')].every((i) => getComputedStyle(i).display === 'none'));
      }
    } finally {
      await s2.close();
    }
  }
});

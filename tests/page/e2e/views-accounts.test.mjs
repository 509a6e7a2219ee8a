// What the views show belongs to the account shown, in Chromium on the real dispatcher, the
// local node and the fake rail: an answer asked for under one account and arriving once another
// is shown is dropped, and what a view showed of the account before is gone.
import { test, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { ethers } from 'ethers';
import { setupEnv } from '../harness/env.mjs';
import { openSession, textIs } from '../harness/browser.mjs';
import { watchActivity } from '../harness/activity.mjs';
import { routeRpc, rpcError } from '../harness/rpc-route.mjs';
import { until } from '../harness/until.mjs';

const PW = 'views password 1';
// a name of alpha's whose key this computer holds
const BIZ = 'alphabiz';
const BIZ_KEY = 'rk_alphabiz_views';
// the chain provider gathers its calls for this long before it sends them
const RPC_STALL_MS = 10;
let env;
let s;
let page;
let rpc;
let alpha;
let beta;

before(async () => {
  env = await setupEnv();
  const st = env.rail.state;
  st.pool.push({ parent: 'call', productRef: 'a phone line', priceUsd: 5 });
  await env.chain.registerName('call', await env.chain.deployer.getAddress());
  alpha = ethers.Wallet.createRandom();
  beta = ethers.Wallet.createRandom();
  await env.chain.mint(alpha.address, ethers.parseUnits('1234.5678', 18));
  await env.chain.mint(beta.address, ethers.parseUnits('7', 18));
  for (const w of [alpha, beta]) await env.chain.fundGas(w.address, ethers.parseEther('1'));
  // alpha holds the chip walletdemo.call
  await (await env.chain.agents.mint(await env.chain.registry.tokenIdOf('call'), 'walletdemo', alpha.address, 'ipfs://a')).wait();
  const future = Date.now() + 5 * 86400000;
  st.leasesMine[alpha.address.toLowerCase()] = { in: [{ chip: 'rented.call.quorl', expiresAt: future, paidNuvusd: 3 }], out: [] };
  st.purchases.push({ saleId: 's1', id: 's1', chip: 'bought.call.quorl', priceNuvusd: 9, buyerAddr: alpha.address,
    status: 'paid', deadlineAt: future });

  st.apiKeys[BIZ] = BIZ_KEY;
  s = await openSession(env, { seeds: { ['apikey-' + BIZ]: BIZ_KEY } });
  page = s.page;
  rpc = await routeRpc(page, env.chain.rpcUrl);
  await s.dispatcher.value('account_import', { name: 'alpha', secret: alpha.privateKey, password: PW });
  await s.dispatcher.value('account_import', { name: 'beta', secret: beta.privateKey, password: PW });
  await s.dispatcher.value('account_unlock', { name: 'alpha', password: PW });
  await s.reload();
  await page.waitForSelector('#shell:not(.hidden)');
});
after(async () => {
  if (rpc) await rpc.stop();
  if (s) await s.close();
  if (env) await env.close();
});
beforeEach(() => {
  env.rail.clearFailures();
  env.rail.releaseHeld();
  rpc.shape = null;
});

const text = (id) => page.locator('#' + id).textContent();
const cardTexts = (id) => page.locator('#' + id + ' > div').allInnerTexts()
  .then((all) => all.map((t) => t.split('\n').map((x) => x.trim()).filter(Boolean)));

// Locks the wallet from the shell and waits for the gate.
async function lock() {
  await page.click('#btnLock');
  await page.waitForSelector('#gUnlock:not(.hidden)');
}

// Holds the next request of `route` at the rail while `start` makes it; gives that request's
// log entry and a watch of the page's activity from before it was made.
async function heldRequest(route, start) {
  env.rail.fail(route, 'hold');
  const activity = await page.evaluateHandle(watchActivity, [RPC_STALL_MS]);
  await start();
  await until(() => env.rail.heldCount() === 1, 'the request to ' + route + ' held');
  return { entry: env.rail.requests(route).at(-1), activity };
}

// Lets the held request go and waits until its answer has been read and everything it started
// (chain reads included) has ended.
async function releaseAndSettle(held) {
  env.rail.releaseHeld();
  await until(() => held.entry.reply, 'the held answer');
  await page.waitForFunction((a) => a.open === 0 && a.pending === 0, held.activity);
}

test('the header balance and the ownership proof of one account are gone once another unlocks', async () => {
  await textIs(page, 'hdrBal', '1234.56');
  await s.show('settings');
  const proof = await s.textAfter(() => page.click('#dkSign'), 'dkOut', /^Signed /);
  assert.equal(proof, 'Signed "Corvane Wallet — ownership proof"  →  ' +
    await alpha.signMessage('Corvane Wallet — ownership proof'));

  // the next account's balance read fails: the header keeps no text of the one before
  const betaHex = beta.address.slice(2).toLowerCase();
  rpc.shape = (x) => {
    for (const p of x.pairs) {
      const call = p.req.method === 'eth_call' && p.req.params && p.req.params[0];
      if (call && String(call.data).startsWith('0x70a08231') && String(call.data).includes(betaHex)) p.res = rpcError(p.req, 'node down');
    }
  };
  await s.textAfter(() => s.unlock('beta', PW), 'bal', '?');
  assert.equal(await text('hdrBal'), '—');
  await textIs(page, 'dkStatus', 'This computer signs as ' + beta.address);
  assert.equal(await text('dkOut'), '');
});

test('a lines scan asked under one account draws nothing under the next', async () => {
  await s.unlock('alpha', PW);
  await s.textAfter(() => s.show('names'), 'lnGrid', /CorvChip inside/);
  const held = await heldRequest('GET /api/pool/slds', () => page.click('#lnScan'));
  await lock();
  assert.equal(await page.locator('#lnGrid').evaluate((e) => e.childNodes.length), 0, 'the cards go with the account');

  // the next account's own scan, on the page shown last
  await s.textAfter(() => s.unlock('beta', PW), 'lnGrid', /held elsewhere/);
  const own = [['walletdemo.call.quorl', '5 NUVUSD · one-time NFT minting fee', 'minted — held elsewhere']];
  assert.deepEqual(await cardTexts('lnGrid'), own);
  await releaseAndSettle(held);
  assert.deepEqual(await cardTexts('lnGrid'), own);
  assert.equal(await page.locator('#lnGrid button').count(), 0);
});

test('the store\'s balance line read for one account is not shown under the next', async () => {
  await s.unlock('alpha', PW);
  await s.show('store');
  await textIs(page, 'buyBal', /^This device holds: 1234\.56 NUVUSD/);
  // the balance read after an unlock
  const held = await heldRequest('GET /api/wallet/quote', () => s.unlock('alpha', PW));
  await lock();
  assert.equal(await text('buyBal'), '—');

  const own = 'This device holds: 7.00 NUVUSD · 1.0000 POL (gas) — prices below are one-time, paid on-chain + a little gas';
  await s.textAfter(() => s.unlock('beta', PW), 'buyBal', own);
  await releaseAndSettle(held);
  assert.equal(await text('buyBal'), own);
});

test('"My leases & sales" of one account is gone under the next, shown before or answered after', async () => {
  await s.unlock('alpha', PW);
  await s.textAfter(() => s.show('market'), 'mktGrid', 'No chips are listed for rent right now.');
  const report = await s.textAfter(() => page.click('#mktMine'), 'mktOut', /I AM SELLING/);
  assert.match(report, /rented\.call\.quorl/);
  assert.match(await text('mktGrid'), /awaiting transfer/);

  // shown before the switch: the next account (on the market page) sees none of it
  await s.textAfter(() => s.unlock('beta', PW), 'mktGrid', 'No chips are listed for rent right now.');
  assert.equal(await text('mktOut'), '');

  // asked before the switch, answered after it, with the next account on another page
  await s.unlock('alpha', PW);
  await s.textAfter(() => s.show('market'), 'mktGrid', 'No chips are listed for rent right now.');
  const held = await heldRequest('GET /api/chiprent/mine', () => page.click('#mktMine'));
  await s.show('home');
  await s.unlock('beta', PW);
  await releaseAndSettle(held);
  assert.equal(await text('mktOut'), '');
  assert.equal(await page.locator('#mktGrid').evaluate((e) => e.childNodes.length), 0);
});

test('the knowledge of one account\'s name is gone under the next, shown before or answered after', async () => {
  const st = env.rail.state;
  st.capLists[BIZ] = [];
  st.kb[BIZ] = { status: 'published', facts: ['We open at 9.'] };
  await s.unlock('alpha', PW);
  await s.show('caps');
  await page.fill('#cpName', BIZ);
  await s.textAfter(() => page.click('#cpLoad'), 'cpList', /No capabilities yet/);
  await page.fill('#kbFacts', '');
  await s.textAfter(() => page.click('#kbStatus'), 'kbOut', '🟢 Published, AI-reviewed, delivering.');
  assert.equal(await page.inputValue('#kbFacts'), 'We open at 9.');

  const held = await heldRequest('GET /api/kb/:name', () => page.click('#kbStatus'));
  await lock();
  assert.equal(await text('kbOut'), '', 'the status shown goes with the account');
  assert.equal(await page.inputValue('#kbFacts'), '');
  await s.unlock('beta', PW);
  await releaseAndSettle(held);
  assert.equal(await text('kbOut'), '');
  assert.equal(await page.inputValue('#kbFacts'), '');
});

// Answers the page's in-page prompts in turn with `answers`.
async function answerPrompts(answers) {
  for (const a of answers) {
    const dlg = await page.waitForSelector('#dlg #dlgInput');
    await dlg.fill(a);
    await page.click('#dlgOk');
    await page.waitForFunction((d) => !d.isConnected, dlg);
  }
}

// alpha's chip walletdemo.call on its card of the lines scan.
async function alphaChipCard() {
  await page.fill('#lnHandle', 'walletdemo');
  await s.textAfter(() => page.click('#lnScan'), 'lnGrid', /CorvChip inside/);
}

// Presses `button` on the card of alpha's chip and answers its prompts.
const onChipCard = (button, answers) => async () => {
  await page.locator('#lnGrid > div', { hasText: 'CorvChip inside' }).getByRole('button', { name: button, exact: true }).click();
  await answerPrompts(answers);
};

// What cannot be asked again, as texts of the account that pressed: [what, page, fill the form,
// button (a selector, or the press itself), the route held, output, what the account sees when
// it is shown again].
const KEPT = [
  ['a call as the business', 'pay', async () => {
    env.rail.state.credits[BIZ] = 5;
    env.rail.state.services[BIZ] = { echo: { price: 0.5 } };
    await page.fill('#actName', BIZ);
    await page.fill('#actTarget', BIZ + '#echo');
  }, '#actCall', 'POST /api/sld/:name/invoke', 'actOut', /^✅ alphabiz\.quorl#echo answered\.\n[^]*\ncredits: 5 → 4\.5$/],
  ['the machine\'s registration', 'settings', () => page.fill('#mcLabel', 'alpha desk'),
    '#mcRegister', 'POST /api/machine/register', 'mcOut', '✅ Registered as "alpha desk".'],
  ['the e-mail code request', 'settings', () => page.fill('#meEmail', 'alpha@example.com'),
    '#meSend', 'POST /api/machine/email/start', 'meOut', '📧 Code sent. It is valid for 10 minutes.'],
  ['a contacts push', 'caps', async () => {
    env.rail.state.lineOwners.alphaline = alpha.address;
    await page.fill('#ssSld', 'alphaline');
    await page.fill('#ldContacts', '@maria, Maria');
  }, '#ldPush', 'POST /api/leads/add', 'ldOut', '✅ Distributed: 1 new — 1 now open for your nodes to claim.'],
  ['a policy stake', 'workflow', async () => {
    await env.chain.registerName('alphapolicy', alpha.address);
    await page.fill('#stkName', 'alphapolicy');
    await s.textAfter(() => page.click('#stkCheck'), 'stkStatus', /is not staked/);
  }, '#stkStake', 'POST /api/policy/stake', 'stkOut',
  '✅ Staked. The agent may now act alone — inside the leash. Unstake any time to stop everything.'],
  ['a chip listed for rent', 'names', alphaChipCard, onChipCard('Rent out', ['week', '5', '']),
    'POST /api/chiprent/list', 'lnOut', /^✅ Listed walletdemo\.call\.quorl at 5 NUVUSD per week\.\n/],
  ['a chip listed for sale', 'names', alphaChipCard, onChipCard('Sell', ['50']),
    'POST /api/chipsale/list', 'lnOut', /^✅ walletdemo\.call\.quorl is for sale at 50 NUVUSD\.\n/],
  ['a process staked', 'workflow', async () => {
    const st = env.rail.state;
    st.memberOwners.alphaa = alpha.address;
    st.memberOwners.alphab = alpha.address;
    await page.fill('#grpId', 'alphaproc');
    await page.fill('#grpMembers', 'alphaa, alphab');
  }, '#grpCreate', 'POST /api/policy/group/create', 'grpOut', '✅ Process staked — 2 chips now share 25 NUVUSD a day.'],
  ['a process dissolved', 'workflow', async () => {
    env.rail.state.groups.alphagone = { group: { members: ['alphaa', 'alphab'] }, signer: alpha.address };
    await page.fill('#grpId', 'alphagone');
  }, '#grpDissolve', 'POST /api/policy/group/dissolve', 'grpOut', '✅ Process dissolved — each chip falls back to its own policy.'],
  ['a pool withdrawal', 'caps', async () => {
    env.rail.state.pools.alphapool = { balanceNuv: 10, totalStakedNuv: 10, totalPaidNuv: 0, nodes: 0, rules: {}, owner: alpha.address.toLowerCase() };
    await page.fill('#ssSld', 'alphapool');
  }, '#ssWithdraw', 'POST /api/sldstake/withdraw', 'ssOut',
  /^⏳ Notice running — the unspent pool settles back to you after .+\.\nA top-up cancels the notice if you change your mind\.$/],
  ['a pool check', 'caps', async () => {
    env.rail.state.pools.alphacheck = { balanceNuv: 10, totalStakedNuv: 12, totalPaidNuv: 2, nodes: 1, rules: {}, owner: alpha.address.toLowerCase() };
    await page.fill('#ssSld', 'alphacheck');
  }, '#ssCheck', 'GET /api/sldstake/:line', 'ssOut', /^🥚 alphacheck pool: 10 NUVUSD left of 12 staked · 2 paid to 1 node\n/],
  ['a chip upgrade', 'names', async () => {
    env.rail.state.logic['walletdemo.call'] = { version: 1, latest: 2, upgradeAvailable: true };
    env.rail.state.apiKeys['walletdemo.call'] = 'rk_chip_views';
    await s.dispatcher.value('apikey_store', { name: 'walletdemo.call', key: 'rk_chip_views' });
    await alphaChipCard();
    await page.waitForSelector('#lnGrid button:has-text("Upgrade")');
  }, onChipCard('Upgrade', []), 'POST /api/sld/:name/logic', 'lnOut', '✅ walletdemo.call is now running logic v2.'],
  ['a guest call', 'market', async () => {
    env.rail.state.rented[alpha.address.toLowerCase()] = [{ chip: 'guest.call.quorl', until: Date.now() + 86400000,
      features: [{ id: 'greet', title: 'Greeter', priceNuvusd: 2 }] }];
    await s.textAfter(() => page.click('#guLoad'), 'guList', /Unlock 1 feature/);
    await s.textAfter(() => page.click('#guList button'), 'guList', /Greeter · 2 NUVUSD/);
  }, async () => {
    await page.click('#guList button:has-text("Use")');
    await answerPrompts(['hello from alpha']);
  }, 'POST /api/sld/:name/invoke', 'guOut',
  '✅ Greeter ran on guest.call.quorl\noutput: {"reply":"echo: hello from alpha"}\ncharged 2 NUVUSD to you (the renter), not the owner.'],
  ['an inbox send', 'inbox', async () => {
    await page.fill('#ibName', BIZ);
    await s.textAfter(() => page.click('#ibOpen'), 'ibList', 'No messages yet.');
    await page.fill('#ibTo', 'someone');
    await page.fill('#ibBody', 'hello from alpha');
  }, '#ibSend', 'POST /api/msg/wallet/send', 'ibOut', '✅ Sent to someone.quorl.'],
];

for (const [what, pageKey, fill, button, route, out, kept] of KEPT) {
  test('the texts of ' + what + ' are kept for its account: none under the next, all when it is back', async () => {
    await s.unlock('alpha', PW);
    await s.show(pageKey);
    await fill();
    const held = await heldRequest(route, typeof button === 'function' ? button : () => page.click(button));
    await lock();
    assert.equal(await text(out), '', 'the progress shown goes with the account');
    await s.unlock('beta', PW);
    await releaseAndSettle(held);
    assert.equal(await text(out), '');
    const activity = await page.evaluateHandle(watchActivity, [RPC_STALL_MS]);
    await s.textAfter(() => s.unlock('alpha', PW), out, kept);
    // and it stands through what showing the page runs
    await page.waitForFunction((a) => a.open === 0 && a.pending === 0, activity);
    if (typeof kept === 'string') assert.equal(await text(out), kept);
    else assert.match(await text(out), kept);
  });
}

test('the e-mail link\'s code step closes with its account and opens again only for it', async () => {
  const step = () => page.locator('#meStep2').evaluate((e) => !e.classList.contains('hidden'));
  await s.unlock('alpha', PW);
  await s.show('settings');
  await page.fill('#meEmail', 'alpha@example.com');
  await s.textAfter(() => page.click('#meSend'), 'meOut', '📧 Code sent. It is valid for 10 minutes.');
  await page.fill('#meCode', '123456');
  await lock();
  assert.equal(await step(), false, 'the code step goes with the account');
  assert.equal(await page.inputValue('#meCode'), '');

  // a code asked for under one account, sent once the next is shown
  await s.unlock('alpha', PW);
  const held = await heldRequest('POST /api/machine/email/start', () => page.click('#meSend'));
  await lock();
  await s.unlock('beta', PW);
  await releaseAndSettle(held);
  assert.equal(await step(), false, 'the next account is not shown the code step');
  await s.textAfter(() => s.unlock('alpha', PW), 'meOut', '📧 Code sent. It is valid for 10 minutes.');
  assert.equal(await step(), true);
});

// A payment is watched until the chain settles it and belongs to the press that started it:
// confirmations after the bound still complete the flow, a nonce the node dropped is filled and
// taken from the payment that held it, the account that pays is the one unlocked at the press,
// and what a payment (or a card) brings back while its account was left is shown to that account
// alone. Chromium, the real dispatcher signing, the local node with its mining held back or its
// transactions dropped as a congested chain does, and the fake rail.
import { test, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { ethers } from 'ethers';
import { setupEnv } from '../harness/env.mjs';
import { textIs } from '../harness/browser.mjs';
import { watchActivity } from '../harness/activity.mjs';
import { openPayers } from '../harness/payers.mjs';
import { until } from '../harness/until.mjs';

const PW_A = 'alpha watch password 1';
const PW_B = 'beta watch password 2';
const NAME_KEY = 'rk_walletdemo_watch';
const BETA_KEY = 'rk_betashop_watch';
// the chain bound of this build, and so the wait for confirmations before the pending text
const CHAIN_BOUND_MS = 4000;
const W = 10n ** 18n;
const HASH = /0x[0-9a-f]{64}/;
const BUSY = 'Another payment is still running on this line.';
const TOKEN = new ethers.Interface(['function transfer(address to, uint256 value) returns (bool)']);
const other = ethers.Wallet.createRandom().address;
let env;
let p;
let s;
let page;
let rpc;
let alpha;
let beta;

before(async () => {
  env = await setupEnv({ settings: { timeoutsMs: { chain: CHAIN_BOUND_MS } } });
  alpha = ethers.Wallet.createRandom();
  beta = ethers.Wallet.createRandom();
  const st = env.rail.state;
  const owner = other.toLowerCase();
  st.offers.push(
    { id: 'of-watch', sub: 'bot', parent: 'vesk', priceNuvusd: '3', term: 'day', ownerAddr: owner },
    { id: 'of-free-text', sub: 'free', parent: 'vesk', priceNuvusd: '0', term: 'day', ownerAddr: owner },
    { id: 'of-free-number', sub: 'gratis', parent: 'vesk', priceNuvusd: 0, term: 'day', ownerAddr: owner },
  );
  st.lineOwners.call = alpha.address;
  st.apiKeys.walletdemo = NAME_KEY;
  st.apiKeys.betashop = BETA_KEY;
  // one chip of the handle keeper under each of two lines, held by alpha
  for (const line of ['call', 'vesk']) {
    st.pool.push({ parent: line, productRef: 'a line', priceUsd: 5 });
    const id = await env.chain.registerName(line, await env.chain.deployer.getAddress());
    await (await env.chain.agents.mint(id, 'keeper', alpha.address, 'ipfs://keeper')).wait();
    await (await env.chain.agents.mint(id, 'warden', alpha.address, 'ipfs://warden')).wait();
  }
  p = await openPayers(env, { alpha: { wallet: alpha, password: PW_A }, beta: { wallet: beta, password: PW_B } }, { 'apikey-walletdemo': NAME_KEY, 'apikey-betashop': BETA_KEY });
  ({ s, page, rpc } = p);
});
after(async () => {
  if (p) await p.close();
  if (env) await env.close();
});
beforeEach(() => p.reset());

const leaseButton = (chip) => page.locator('#mktGrid > div').filter({ hasText: chip }).locator('button');
const holdExactly = (wallet, amount) => env.chain.holdExactly(wallet, amount, other);
const sentSince = (from) => rpc.sent().slice(from);

// Presses the lease of bot.vesk and gives its transaction once the page has handed it to the node.
async function leaseHanded(from) {
  await leaseButton('bot.vesk.quorl').click();
  await until(() => sentSince(from).length === 1, 'the lease handed to the node');
  return sentSince(from)[0];
}

async function showMarket() {
  await s.show('market');
  await leaseButton('bot.vesk.quorl').waitFor();
}

async function fillSend(target, amount) {
  await s.show('pay');
  await page.fill('#srTo', target);
  await page.fill('#srAmt', amount);
}

async function fillStake(amount) {
  await s.show('caps');
  await page.fill('#ssSld', 'call');
  await page.fill('#ssAmt', amount);
}

test('a lease and a send confirmed after the bound: the pending text and the button come back, and the flow completes once the chain confirms', async () => {
  await holdExactly(alpha, 10n * W);
  const target = ethers.Wallet.createRandom().address;
  const cases = [
    {
      name: 'lease',
      id: 'mktOut',
      press: async () => { await showMarket(); await leaseButton('bot.vesk.quorl').click(); },
      again: () => leaseButton('bot.vesk.quorl').click(),
      pending: (h) => 'Lease failed: confirmation still pending after 4 s\n⏳ YOUR PAYMENT IS STILL PENDING ON THE CHAIN — tx ' + h +
        '\nKeep that hash: the lease can be registered with it.',
      done: (h) => new RegExp('^✅ Leased bot\\.vesk\\.quorl — it now runs on THIS machine until .+\\n' +
        'It returns to its owner automatically at term end\\.\\ntx ' + h + '$'),
      completed: (h) => env.rail.state.leases.some((l) => l.txHash === h),
      // a press for the offer leased: its payment may still go through
      busy: (h) => '⏳ The payment already made for this may still go through — tx ' + h +
        '\nNothing new was signed: this line shows the chain\'s word on that payment once it is decided.',
    },
    {
      name: 'send',
      id: 'srOut',
      press: async () => { await fillSend(target, '1'); await page.click('#srSend'); await p.confirmSend(); },
      again: () => page.click('#srSend'),
      button: true,
      pending: (h) => 'tx ' + h + '\nBroadcast; confirmation still pending — the hash above is your proof.',
      done: (h) => 'tx ' + h + '\n✅ 1 NUVUSD sent to ' + target.slice(0, 10) + '…',
      completed: async () => (await env.chain.balance(target)) === W,
    },
  ];
  for (const c of cases) {
    const from = rpc.sent().length;
    const n = p.signs();
    let hash;
    await p.holdMining();
    try {
      const pending = await s.textAfter(c.press, c.id, /still pending|STILL PENDING/, { timeout: CHAIN_BOUND_MS * 5 });
      hash = sentSince(from)[0].hash;
      assert.equal(pending, c.pending(hash), c.name);
      if (c.button) assert.equal(await page.locator('#srSend').isDisabled(), false, 'the send button is back');
      // a press meanwhile pays nothing and says so under the pending text
      await s.textAfter(c.again, c.id, pending + '\n\n' + (c.busy ? c.busy(hash) : BUSY));
      assert.equal(p.signs() - n, 1, c.name);
      // the watch goes on across page changes
      await s.show('home');
    } finally {
      await p.mineAgain();
    }
    await textIs(page, c.id, c.done(hash), { timeout: 30000 });
    assert.ok(await c.completed(hash), c.name + ': completed');
    assert.equal(sentSince(from).length, 1, c.name);
  }
});

test("a store purchase with another account unlocked during the store's balance read: that account's key sends nothing", async () => {
  await holdExactly(alpha, 10n * W);
  await holdExactly(beta, 10n * W);
  await s.show('store');
  await page.fill('#stQuery', 'watchbuy');
  await page.click('#stCheck');
  const buy = page.locator('#stRows > div').filter({ hasText: /^watchbuy\.quorl\s*available/ }).locator('button');
  await buy.waitFor();
  const from = rpc.sent().length;
  const n = p.signs();
  const registrations = env.rail.requests('POST /api/sld/buy-crypto').length;
  env.rail.fail('GET /api/wallet/quote', 'hold');
  await buy.click();
  await until(() => env.rail.heldCount() === 1, 'the balance read held');
  await s.unlock('beta', PW_B);
  env.rail.releaseHeld();
  await until(() => p.signs() > n, 'the purchase signed by the key unlocked now');
  // the purchase is alpha's: beta is shown nothing of it
  assert.equal(await p.text('buyOut'), '');
  const out = await s.textAfter(() => s.unlock('alpha', PW_A), 'buyOut', /^(Purchase failed|✅|Payment went)/, { timeout: 30000 });
  assert.equal(out, 'Purchase failed: the account changed before this payment was signed\nNo payment left this device.');
  assert.equal(rpc.sent().length, from, 'nothing handed to the node');
  assert.equal(env.rail.requests('POST /api/sld/buy-crypto').length, registrations);
  assert.equal(await env.chain.balance(beta.address), 10n * W);
  assert.equal(await env.chain.balance(alpha.address), 10n * W);
});

test('a lease the node drops while it waits, then a stake at its nonce: the lease ends as not gone through, one flow says it paid', async () => {
  await holdExactly(alpha, 10n * W);
  await fillStake('2');
  await showMarket();
  const from = rpc.sent().length;
  let lease;
  let stake;
  await p.holdMining();
  try {
    lease = await leaseHanded(from);
    assert.equal(await p.evict(lease.hash), true);
    await p.pressHidden('ssFund');
    await until(() => sentSince(from).length === 2, 'the stake handed to the node');
    stake = sentSince(from)[1];
  } finally {
    await p.mineAgain();
  }
  assert.equal(stake.tx.nonce, lease.tx.nonce, 'the stake took the nonce the node gave back');
  assert.match(await textIs(page, 'ssOut', /^(🥚|Could not stake)/, { timeout: 30000 }), /^🥚 Pool live on call\.quorl — /);
  assert.equal(await textIs(page, 'mktOut', /^(✅|Lease failed)/), 'Lease failed: the chain node no longer holds it, and a later payment ' +
    'took its nonce\n⚠ tx ' + lease.hash + ' was replaced on the chain — this PAYMENT did not go through.');
  // the rail is given the mined transaction once, by the stake
  const given = ['POST /api/chiprent/take', 'POST /api/sldstake/fund']
    .flatMap((r) => env.rail.requests(r).filter((x) => x.body && x.body.txHash === stake.hash).map(() => r));
  assert.deepEqual(given, ['POST /api/sldstake/fund']);
});

test('a send the node drops with a later payment behind it: the next payment fills the gap and the send ends as not gone through', async () => {
  await holdExactly(alpha, 20n * W);
  const target = ethers.Wallet.createRandom().address;
  await fillStake('2');
  await fillSend(target, '1');
  const from = rpc.sent().length;
  let send;
  let lease;
  await p.holdMining();
  try {
    const pending = await s.textAfter(async () => { await page.click('#srSend'); await p.confirmSend(); }, 'srOut',
      /\nBroadcast; confirmation still pending/, { timeout: CHAIN_BOUND_MS * 5 });
    send = sentSince(from)[0];
    await s.show('caps');
    await s.textAfter(() => page.click('#ssFund'), 'ssOut', /STILL PENDING/, { timeout: CHAIN_BOUND_MS * 5 });
    assert.equal(sentSince(from)[1].tx.nonce, send.tx.nonce + 1);
    // the node drops the send and keeps the stake behind it: the chain waits for the send's nonce
    assert.equal(await p.evict(send.hash), true);
    assert.equal(await p.text('srOut'), pending);
    await showMarket();
    await leaseButton('bot.vesk.quorl').click();
    await until(() => sentSince(from).length === 3, 'the lease handed to the node');
    lease = sentSince(from)[2];
  } finally {
    await p.mineAgain();
  }
  assert.equal(lease.tx.nonce, send.tx.nonce, 'the lease filled the gap');
  assert.match(await textIs(page, 'mktOut', /^(✅|Lease failed)/, { timeout: 30000 }), /^✅ Leased bot\.vesk\.quorl/);
  assert.match(await textIs(page, 'ssOut', /^(🥚|Could not stake: (?!confirmation still pending))/, { timeout: 30000 }), /^🥚 Pool live/);
  assert.equal(await p.text('srOut'), 'tx ' + send.hash + '\n❌ The transfer was replaced on the chain and did not go through.');
  assert.equal(await env.chain.balance(target), 0n);
});

test('a funding and a card answered while their account was left: the next account sees neither, the first sees both when shown again', async () => {
  await holdExactly(alpha, 10n * W);
  await holdExactly(beta, 0n);
  env.rail.state.credits.walletdemo = 100;
  await s.show('pay');
  await page.fill('#payName', 'walletdemo');
  await s.textAfter(() => page.click('#payLink'), 'payBal', /credits/);
  const activity = await page.evaluateHandle(watchActivity, []);
  env.rail.fail('POST /api/wallet/topup', 'hold');
  await page.fill('#payFundAmt', '5');
  const paid = await s.textAfter(() => page.click('#payFund'), 'payFundOut', /^2\/3 paid — tx 0x[0-9a-f]{64}\n3\/3 crediting walletdemo…$/,
    { timeout: 30000 });
  const hash = paid.match(HASH)[0];
  await until(() => env.rail.heldCount() === 1, 'the crediting held');
  env.rail.fail('POST /api/pay/agentcard/card', 'hold');
  await page.fill('#payCardUsd', '10');
  await page.click('#payCard');
  await until(() => env.rail.heldCount() === 2, 'the card request held');

  await s.unlock('beta', PW_B);
  await s.show('pay');
  await page.fill('#payName', 'betashop');
  await s.textAfter(() => page.click('#payLink'), 'payBal', 'betashop.quorl credits: 0 NUVUSD');
  // the line alpha's payment holds is free for beta, who pays with its own money: here too little
  const short = 'Device holds less than 5 NUVUSD on-chain — use Get NUVUSD in the Store panel.';
  await s.textAfter(() => page.click('#payFund'), 'payFundOut', short);
  env.rail.releaseHeld();
  await until(() => ['POST /api/wallet/topup', 'POST /api/pay/agentcard/card'].every((r) => env.rail.requests(r).at(-1).reply),
    'the crediting and the card answered');
  await page.waitForFunction((a) => a.open === 0, activity);
  assert.deepEqual(await page.evaluate(() => ['payFundOut', 'payCardOut'].map((i) => document.getElementById(i).textContent)), [short, '']);

  await s.unlock('alpha', PW_A);
  assert.match(await textIs(page, 'payFundOut', /^✅/), new RegExp('^✅ Credited 5 NUVUSD — balance [0-9.]+\\.\\ntx ' + hash + '$'));
  const card = await textIs(page, 'payCardOut', /^💳/);
  assert.match(card, /^💳 SINGLE-USE CARD — shown once, never stored\. Use it now\.\n[^]*\ncvc: 123\n[^]*\ncharged: 10\.5 NUVUSD\n/);
  assert.equal(await page.locator('#payBox').isVisible(), true);
  assert.equal(await textIs(page, 'payBal', /^walletdemo/), 'walletdemo.quorl credits: 94.5 NUVUSD');
  assert.equal(env.rail.state.topups.filter((x) => x.txHash === hash).length, 1);
});

test('a chip transfer confirmed after the bound: a press meanwhile says so, and a prompt cancelled afterwards leaves the hash through a rescan', async () => {
  const card = (line) => page.locator('#lnGrid > div').filter({ hasText: 'keeper.' + line + '.quorl' });
  const transferOn = (line) => card(line).getByText('Transfer →').click();
  await s.show('names');
  await page.fill('#lnHandle', 'keeper');
  await s.textAfter(() => page.click('#lnScan'), 'lnGrid', /keeper\.call\.quorl[^]*CorvChip inside[^]*keeper\.vesk\.quorl[^]*CorvChip inside/);
  let pending;
  await p.holdMining();
  try {
    pending = await s.textAfter(async () => {
      await transferOn('call');
      await page.waitForSelector('#dlg');
      await page.fill('#dlgInput', other.toLowerCase());
      await page.click('#dlgOk');
    }, 'lnOut', /\nTransfer failed: confirmation still pending/, { timeout: CHAIN_BOUND_MS * 5 });
    // no prompt: the line is held while the transfer is watched
    await s.textAfter(() => transferOn('call'), 'lnOut', pending + '\n\n' + BUSY);
    assert.equal(await page.locator('#dlg').count(), 0);
  } finally {
    await p.mineAgain();
  }
  const done = '✅ keeper.call.quorl transferred. tx ' + pending.match(HASH)[0];
  await textIs(page, 'lnOut', done, { timeout: 30000 });
  // the rescan that follows the transfer shows the chip held elsewhere
  await card('call').getByText('minted — held elsewhere').waitFor();
  // a transfer cancelled in its prompt writes nothing, so the next rescan leaves the hash standing
  await transferOn('vesk');
  await page.waitForSelector('#dlg');
  await page.click('#dlgCancel');
  await page.waitForSelector('#dlg', { state: 'detached' });
  await s.textAfter(() => page.click('#lnScan'), 'lnGrid', /keeper\.vesk\.quorl/);
  assert.equal(await p.text('lnOut'), done);
});

test('a lease listed at 0, as a text or a number, is paid as listed: a transfer of nothing, mined and registered', async () => {
  for (const [chip, offerId] of [['free.vesk.quorl', 'of-free-text'], ['gratis.vesk.quorl', 'of-free-number']]) {
    await showMarket();
    const from = rpc.sent().length;
    const out = await s.textAfter(() => leaseButton(chip).click(), 'mktOut', /^(✅|Lease failed)/, { timeout: 30000 });
    const sent = sentSince(from);
    assert.equal(sent.length, 1, chip);
    assert.equal(TOKEN.decodeFunctionData('transfer', sent[0].tx.data)[1], 0n, chip);
    assert.match(out, new RegExp('^✅ Leased ' + chip.replace(/\./g, '\\.') + ' — '), chip);
    assert.ok(env.rail.state.leases.some((l) => l.offerId === offerId && l.txHash === sent[0].hash), chip);
  }
});

// The node's answers to lookups of `hash` lag behind what it holds, as behind a load balancer.
function lagLookups(hash) {
  rpc.shape = (ex) => {
    for (const x of ex.pairs) {
      if (x.req.method === 'eth_getTransactionByHash' && String(x.req.params[0]).toLowerCase() === hash) {
        x.res = { jsonrpc: '2.0', id: x.req.id, result: null };
      }
    }
  };
}

test('a lease whose hash lookup lags and a stake the node refuses at its nonce: the lease stays watched and registers once mined', async () => {
  await holdExactly(alpha, 10n * W);
  await fillStake('2');
  await showMarket();
  const from = rpc.sent().length;
  let lease;
  let stake;
  let staked;
  await p.holdMining();
  try {
    lease = await leaseHanded(from);
    lagLookups(lease.hash);
    staked = await s.textAfter(() => p.pressHidden('ssFund'), 'ssOut', /^(🥚|Could not stake)/, { timeout: 30000 });
    // the watch hands the lease's bytes again while its lookup lags
    stake = sentSince(from).find((x) => x.hash !== lease.hash);
    rpc.shape = null;
    assert.equal(stake.tx.nonce, lease.tx.nonce, 'the stake was signed at the nonce the lookup gave back');
    assert.ok(stake.res.error, 'the node refused the stake');
    assert.equal(staked, 'Could not stake: ' + stake.res.error.message + '\nNo payment left this device.');
    assert.doesNotMatch(await p.text('mktOut'), /^Lease failed: the chain node/);
  } finally {
    rpc.shape = null;
    await p.mineAgain();
  }
  assert.match(await textIs(page, 'mktOut', /^(✅|Lease failed: (?!confirmation still pending))/, { timeout: 30000 }),
    new RegExp('^✅ Leased bot\\.vesk\\.quorl[^]*\\ntx ' + lease.hash + '$'));
  assert.ok(env.rail.state.leases.some((l) => l.txHash === lease.hash), 'the lease registered');
});

test('a send the node drops with nothing after it: a press on its line signs at the gap, and the old send ends', async () => {
  await holdExactly(alpha, 10n * W);
  const target = ethers.Wallet.createRandom().address;
  await fillSend(target, '1');
  const from = rpc.sent().length;
  let send;
  let again;
  await p.holdMining();
  try {
    await s.textAfter(async () => { await page.click('#srSend'); await p.confirmSend(); }, 'srOut',
      /\nBroadcast; confirmation still pending/, { timeout: CHAIN_BOUND_MS * 5 });
    send = sentSince(from)[0];
    assert.equal(await p.evict(send.hash), true);
    await page.fill('#srAmt', '2');
    await page.click('#srSend');
    // the confirmation, or the busy note of a line held for good
    await page.waitForFunction((busy) => document.getElementById('dlg') || document.getElementById('srOut').textContent.endsWith(busy), BUSY);
    assert.equal(await page.locator('#dlg').count(), 1, 'the press goes ahead: ' + await p.text('srOut'));
    await p.confirmSend();
    await until(() => sentSince(from).length === 2, 'the second send handed to the node');
    again = sentSince(from)[1];
  } finally {
    await p.mineAgain();
  }
  assert.equal(again.tx.nonce, send.tx.nonce, 'signed at the nonce the chain expects');
  // both entries of the nonce stand on the line, each with its hash and its end
  const done = 'tx ' + send.hash + '\n❌ The transfer was replaced on the chain and did not go through.\n\n' +
    'tx ' + again.hash + '\n✅ 2 NUVUSD sent to ' + target.slice(0, 10) + '…';
  await textIs(page, 'srOut', done, { timeout: 30000 });
  assert.equal(await env.chain.balance(target), 2n * W);
  // the old entry has ended: the line is free
  assert.equal(await page.locator('#srSend').isDisabled(), false);
  assert.equal(await p.text('srOut'), done);
  await page.fill('#srAmt', '');
  await s.textAfter(() => page.click('#srSend'), 'srOut', 'Who, and how much?');
});

test('a pending lease sped up from outside, its copy mined with a failed receipt: the lease did not go through and is not registered', async () => {
  await holdExactly(alpha, 10n * W);
  await showMarket();
  const from = rpc.sent().length;
  const takes = env.rail.requests('POST /api/chiprent/take').length;
  let lease;
  let copy;
  await p.holdMining();
  try {
    lease = await leaseHanded(from);
    // the same payment at twice the price, with too little gas to run it
    const raw = await alpha.signTransaction({ type: 0, nonce: lease.tx.nonce, gasPrice: lease.tx.gasPrice * 2n, gasLimit: 30000,
      to: lease.tx.to, value: 0, data: lease.tx.data, chainId: 137 });
    copy = await env.chain.provider.send('eth_sendRawTransaction', [raw]);
  } finally {
    await p.mineAgain();
  }
  assert.equal((await env.chain.provider.waitForTransaction(copy)).status, 0);
  const out = await textIs(page, 'mktOut', /^(✅|Lease failed: (?!confirmation still pending))/, { timeout: 30000 });
  // signed elsewhere: not the lease's own, whatever it pays
  assert.equal(out, 'Lease failed: another transaction was mined at its nonce\n⚠ tx ' + lease.hash +
    ' was replaced on the chain — this PAYMENT did not go through.');
  assert.equal(env.rail.requests('POST /api/chiprent/take').length, takes, 'nothing registered');
});

test('a chip transfer and a sale listing on one line, both answered while their account was left: both stand when it is back', async () => {
  const card = (line) => page.locator('#lnGrid > div').filter({ hasText: 'warden.' + line + '.quorl' });
  await s.show('names');
  await page.fill('#lnHandle', 'warden');
  await s.textAfter(() => page.click('#lnScan'), 'lnGrid', /warden\.call\.quorl[^]*CorvChip inside[^]*warden\.vesk\.quorl[^]*CorvChip inside/);
  const activity = await page.evaluateHandle(watchActivity, []);
  let hash;
  await p.holdMining();
  try {
    const pending = await s.textAfter(async () => {
      await card('call').getByText('Transfer →').click();
      await page.fill('#dlg #dlgInput', other.toLowerCase());
      await page.click('#dlgOk');
    }, 'lnOut', /\nTransfer failed: confirmation still pending/, { timeout: CHAIN_BOUND_MS * 5 });
    hash = pending.match(HASH)[0];
    env.rail.fail('POST /api/chipsale/list', 'hold');
    await card('vesk').getByRole('button', { name: 'Sell', exact: true }).click();
    await page.fill('#dlg #dlgInput', '50');
    await page.click('#dlgOk');
    await until(() => env.rail.heldCount() === 1, 'the listing held');
    await s.unlock('beta', PW_B);
    // the listing answers, then the chain confirms the transfer: both while beta is shown
    env.rail.releaseHeld();
    await until(() => env.rail.requests('POST /api/chipsale/list').at(-1).reply, 'the listing answered');
    await page.waitForFunction((a) => a.open === 0, activity);
    await env.chain.provider.send('hardhat_mine', ['0x3']);
    await until(() => rpc.calls.some((c) => c.method === 'eth_getTransactionReceipt' && c.params[0] === hash && c.res && c.res.result),
      'the page read the transfer\'s receipt');
    await page.waitForFunction((a) => a.open === 0, activity);
    assert.equal(await p.text('lnOut'), '');
  } finally {
    await p.mineAgain();
  }
  const transferred = '✅ warden.call.quorl transferred. tx ' + hash;
  const listed = '✅ warden.vesk.quorl is for sale at 50 NUVUSD.\nWhen someone pays, transfer it to them (Transfer → on this card) ' +
    'and the desk releases your 90%.';
  await s.textAfter(() => s.unlock('alpha', PW_A), 'lnOut', /transferred/);
  await s.show('names');
  await page.waitForFunction((a) => a.open === 0, activity);
  assert.equal(await p.text('lnOut'), transferred + '\n\n' + listed);
});

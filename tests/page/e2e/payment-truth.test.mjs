// Payments act on what is signed and what the chain says, never on what the page held before:
// typed amounts to the smallest unit, the signer checked in the signed bytes, the balance read
// at the payment's own turn, a transaction mined with a failed receipt, paid texts kept under
// later views, and what one account leaves for the next. Chromium, the real dispatcher signing, the local
// node (its JSON-RPC routed through the test) and the fake rail.
import { test, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { ethers } from 'ethers';
import { setupEnv } from '../harness/env.mjs';
import { textIs } from '../harness/browser.mjs';
import { watchActivity } from '../harness/activity.mjs';
import { openPayers } from '../harness/payers.mjs';
import { until } from '../harness/until.mjs';

const PW_A = 'alpha password 1';
const PW_B = 'beta password 2';
const NAME_KEY = 'rk_walletdemo_truth';
// the chain bound of this build, and so the longest wait for confirmations
const CHAIN_BOUND_MS = 4000;
const W = 10n ** 18n;
const HASH = /0x[0-9a-f]{64}/;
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
  st.offers.push({ id: 'of-truth', sub: 'bot', parent: 'vesk', priceNuvusd: '3', term: 'day', ownerAddr: other.toLowerCase() });
  // alpha is the payout wallet of a line the registry holds
  await env.chain.registerName('call', await env.chain.deployer.getAddress());
  st.lineOwners.call = alpha.address;
  st.apiKeys.walletdemo = NAME_KEY;
  p = await openPayers(env, { alpha: { wallet: alpha, password: PW_A }, beta: { wallet: beta, password: PW_B } }, { 'apikey-walletdemo': NAME_KEY });
  ({ s, page, rpc } = p);
});
after(async () => {
  if (p) await p.close();
  if (env) await env.close();
});
beforeEach(() => p.reset());

const leaseButton = () => page.locator('#mktGrid button', { hasText: 'Lease onto this machine' });

// Brings an account's NUVUSD to exactly `amount` (the excess goes to another address).
const holdExactly = (wallet, amount) => env.chain.holdExactly(wallet, amount, other);

async function showMarket() {
  await s.show('market');
  await leaseButton().waitFor();
}

test('typed amounts are paid to the smallest unit; a finer one is refused before anything is signed', async () => {
  const target = ethers.Wallet.createRandom().address;
  const label = target.slice(0, 10) + '…';
  const fine = '0.000000000000000000001';
  const nines = '0.99999999999999999';
  const noStake = 'No payment left this device.';
  const cases = [
    { site: 'send', amount: fine, want: 'Not sent: NUVUSD has 18 decimals at most' },
    { site: 'send', amount: '1e-21', want: 'Not sent: NUVUSD has 18 decimals at most' },
    { site: 'send', amount: nines, units: W - 10n, want: (h) => 'tx ' + h + '\n✅ ' + nines + ' NUVUSD sent to ' + label },
    { site: 'send', amount: '25e-1', units: 25n * W / 10n, want: (h) => 'tx ' + h + '\n✅ 2.5 NUVUSD sent to ' + label },
    { site: 'stake', amount: fine, want: 'Could not stake: NUVUSD has 18 decimals at most\n' + noStake },
    // the rail takes the stake as a JSON number: one it cannot hold exactly is not paid
    { site: 'stake', amount: nines, want: 'Could not stake: the pool takes NUVUSD amounts of at most 15 significant digits\n' + noStake },
    { site: 'stake', amount: '0.12345678901234', units: 123456789012340000n, want: /^🥚 Pool live on call\.quorl — / },
  ];
  for (const c of cases) {
    const name = c.site + ' ' + c.amount;
    await holdExactly(alpha, 5n * W);
    const n = p.signs();
    const from = rpc.sent().length;
    const targetBefore = await env.chain.balance(target);
    let out;
    if (c.site === 'send') {
      await s.show('pay');
      await page.fill('#srTo', target);
      await page.fill('#srAmt', c.amount);
      out = await s.textAfter(async () => {
        await page.click('#srSend');
        if (c.units) await p.confirmSend();
      }, 'srOut', c.units ? /\n(✅|❌|Broadcast)/ : /./, { timeout: 30000 });
    } else {
      await s.show('caps');
      await page.fill('#ssSld', 'call');
      await page.fill('#ssAmt', c.amount);
      out = await s.textAfter(() => page.click('#ssFund'), 'ssOut', /^(🥚|Could not)/, { timeout: 30000 });
    }
    if (!c.units) {
      assert.equal(out, c.want, name);
      assert.equal(p.signs(), n, name + ': nothing signed');
      continue;
    }
    const sent = rpc.sent().slice(from);
    assert.equal(sent.length, 1, name);
    assert.equal(TOKEN.decodeFunctionData('transfer', sent[0].tx.data)[1], c.units, name + ': the typed units exactly');
    if (typeof c.want === 'function') assert.equal(out, c.want(sent[0].hash), name);
    else assert.match(out, c.want, name);
    if (c.site === 'send') assert.equal(await env.chain.balance(target) - targetBefore, c.units, name);
  }
});

test("another account unlocked while a payment waits for its nonce: nothing is sent from it", async () => {
  await holdExactly(alpha, 10n * W);
  await holdExactly(beta, 10n * W);
  await showMarket();
  const from = rpc.sent().length;
  const leases = env.rail.state.leases.length;
  const n = p.signs();
  rpc.hold('eth_getTransactionCount');
  await leaseButton().click();
  await until(() => rpc.heldCount() > 0, 'the nonce read held');
  await s.unlock('beta', PW_B);
  rpc.release();
  await until(() => p.signs() > n, 'the payment signed by the key unlocked now');
  // the payment is alpha's: nothing of it shows while beta is shown, and alpha is told how it ended
  assert.equal(await p.text('mktOut'), '');
  const out = await s.textAfter(() => s.unlock('alpha', PW_A), 'mktOut', /^Lease failed|^✅|YOUR PAYMENT/, { timeout: 30000 });
  assert.equal(out, 'Lease failed: the account changed before this payment was signed\nNo payment left this device.');
  assert.equal(rpc.sent().length, from, 'nothing handed to the node');
  assert.equal(await env.chain.balance(beta.address), 10n * W);
  assert.equal(await env.chain.balance(alpha.address), 10n * W);
  assert.equal(env.rail.state.leases.length, leases);
});

test('two payments that fit the balance only one at a time: the second is refused at its turn', async () => {
  await holdExactly(alpha, 4n * W);
  await s.show('caps');
  await page.fill('#ssSld', 'call');
  await page.fill('#ssAmt', '3');
  await showMarket();
  const from = rpc.sent().length;
  const n = p.signs();
  // the lease is at the node when the stake starts, so the stake's first balance read sees 4
  rpc.hold('eth_sendRawTransaction');
  await leaseButton().click();
  await until(() => rpc.heldCount() === 1, 'the lease handed to the node');
  const staked = await s.textAfter(async () => {
    await p.pressHidden('ssFund');
    await textIs(page, 'ssOut', /^⏳ waiting/);
    rpc.release();
  }, 'ssOut', /^(This device|🥚|Could not)/, { timeout: 30000 });
  assert.equal(staked, 'This device holds less than 3 NUVUSD.');
  assert.match(await textIs(page, 'mktOut', /^(✅|Lease failed)/, { timeout: 30000 }), /^✅ Leased bot\.vesk\.quorl/);
  assert.equal(rpc.sent().length - from, 1);
  assert.equal(p.signs() - n, 1);
  assert.equal(await env.chain.balance(alpha.address), W);
});

test('a transfer mined with a failed receipt says it did not go through', async () => {
  await holdExactly(alpha, 10n * W);
  await s.show('caps');
  await page.fill('#ssSld', 'call');
  await page.fill('#ssAmt', '2');
  // the rail names the zero address as its treasury: the test token reverts such a transfer
  const treasury = env.chain.treasury;
  env.chain.treasury = ethers.ZeroAddress;
  let out;
  try {
    out = await s.textAfter(() => page.click('#ssFund'), 'ssOut', /^Could not stake|^🥚/, { timeout: 30000 });
  } finally {
    env.chain.treasury = treasury;
  }
  const hash = rpc.sent().at(-1).hash;
  assert.equal((await env.chain.provider.getTransactionReceipt(hash)).status, 0);
  assert.equal(out, 'Could not stake: transaction execution reverted\n⚠ tx ' + hash +
    ' reverted on the chain — this STAKE did not go through; only its gas was spent.');
});

test('a view pressed over a paid line writes below the paid text', async () => {
  await holdExactly(alpha, 10n * W);
  // the pool check while a paid stake registers
  await s.show('caps');
  await page.fill('#ssSld', 'call');
  await page.fill('#ssAmt', '2');
  env.rail.fail('POST /api/sldstake/fund', 'hang');
  const paid = await s.textAfter(() => page.click('#ssFund'), 'ssOut', /^2\/3 staked on-chain — tx 0x[0-9a-f]{64}\n3\/3 opening the pool…$/, { timeout: 30000 });
  const view = await s.textAfter(() => page.click('#ssCheck'), 'ssOut', /pool/);
  assert.ok(view.startsWith(paid + '\n\n'), view);
  assert.match(view.slice(paid.length + 2), /^(🥚 call pool: |No pool on "call")/);
  // the registration's connection dropped (the browser may ask once more): the flow ends on its hash
  env.rail.releaseHung();
  const ended = await textIs(page, 'ssOut', /^(Could not stake|🥚 Pool live)/);
  assert.ok(ended.includes(paid.match(HASH)[0]), ended);

  // the leases and sales report after a refused lease
  await showMarket();
  env.rail.fail('POST /api/chiprent/take', 'refuse');
  const refused = await s.textAfter(() => leaseButton().click(), 'mktOut', /^Lease failed/, { timeout: 30000 });
  assert.match(refused, /^Lease failed: injected_refusal\n💰 YOUR PAYMENT WENT THROUGH — tx 0x[0-9a-f]{64}\n/);
  const report = await s.textAfter(() => page.click('#mktMine'), 'mktOut', /I AM SELLING/);
  assert.ok(report.startsWith(refused + '\n\nCHIPS I\'M RUNNING'), report);
});

test("a lock and another account's unlock take the spending identity, its card and the gate's typed secrets", async () => {
  env.rail.state.credits.walletdemo = 100;
  await s.show('pay');
  await page.fill('#payName', 'walletdemo');
  await s.textAfter(() => page.click('#payLink'), 'payBal', /credits/);
  await page.fill('#payCardUsd', '10');
  assert.match(await s.textAfter(() => page.click('#payCard'), 'payCardOut', /SINGLE-USE|not issued/), /\ncvc: 123\n/);

  // a second card, its answer held at the rail until the next account shows
  const activity = await page.evaluateHandle(watchActivity, []);
  env.rail.fail('POST /api/pay/agentcard/card', 'hold');
  await page.click('#payCard');
  await until(() => env.rail.heldCount() === 1, 'the card request held');
  // a restore that fails keeps what was typed in its form
  await page.click('#btnLock');
  await page.click('#gToImport2');
  await page.fill('#iPhrase', 'word '.repeat(24).trim());
  await page.fill('#iPw', 'restore password 3');
  await s.textAfter(() => page.click('#iGo'), 'gMsg', /^Could not restore/);
  await page.click('#gImport .gBack');
  await s.unlock('beta', PW_B);
  env.rail.releaseHeld();
  await until(() => env.rail.requests('POST /api/pay/agentcard/card').at(-1).reply, 'the held card answered');
  await page.waitForFunction((a) => a.open === 0, activity);
  const left = await page.evaluate(() => ({
    card: document.getElementById('payCardOut').textContent,
    credits: document.getElementById('payBal').textContent,
    boxShown: !document.getElementById('payBox').classList.contains('hidden'),
    phrase: document.getElementById('iPhrase').value,
    password: document.getElementById('iPw').value,
  }));
  assert.deepEqual(left, { card: '', credits: '', boxShown: false, phrase: '', password: '' });
  // the next account's card button spends nothing of the name the one before linked
  const cards = env.rail.requests('POST /api/pay/agentcard/card').length;
  await activity.evaluate((a) => { a.events.length = 0; });
  await p.pressHidden('payCard');
  await page.waitForFunction((a) => a.events.includes('click payCard') && a.open === 0, activity);
  assert.equal(env.rail.requests('POST /api/pay/agentcard/card').length, cards);
  assert.equal(await p.text('payCardOut'), '');
});

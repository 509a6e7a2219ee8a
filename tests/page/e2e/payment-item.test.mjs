// One payment per item, as a user meets the payment sites in a window of 1100×760 with the
// store's and the market's real list lengths: the pressed button and the run's texts in view, a
// paid item whose registration failed registered again rather than paid again, the chip move
// paying only the fee it showed, a line busy only for the account whose entry is open there, and
// the funding's whole amount read exactly. Chromium, the real dispatcher signing, the local node
// and the fake rail.
import { test, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { ethers } from 'ethers';
import { setupEnv } from '../harness/env.mjs';
import { textIs } from '../harness/browser.mjs';
import { openPayers } from '../harness/payers.mjs';
import { until } from '../harness/until.mjs';

const PW_A = 'alpha item password 1';
const PW_B = 'beta item password 2';
const NAME_KEY = 'rk_walletdemo_item';
const W = 10n ** 18n;
const LINES = 15;
const OFFERS = 14;
const other = ethers.Wallet.createRandom().address;
let env;
let p;
let s;
let page;
let rpc;
let alpha;
let beta;

before(async () => {
  env = await setupEnv();
  alpha = ethers.Wallet.createRandom();
  beta = ethers.Wallet.createRandom();
  const st = env.rail.state;
  for (let i = 0; i < LINES; i += 1) st.pool.push({ parent: 'line' + i, productRef: 'line number ' + i, priceUsd: 5 });
  for (let i = 0; i < OFFERS; i += 1) {
    st.offers.push({ id: 'of-item-' + i, sub: 'bot' + i, parent: 'vesk', priceNuvusd: '2', term: 'day', ownerAddr: other.toLowerCase() });
  }
  st.apiKeys.walletdemo = NAME_KEY;
  p = await openPayers(env, { alpha: { wallet: alpha, password: PW_A }, beta: { wallet: beta, password: PW_B } }, { 'apikey-walletdemo': NAME_KEY });
  ({ s, page, rpc } = p);
  await page.setViewportSize({ width: 1100, height: 760 });
});
after(async () => {
  if (p) await p.close();
  if (env) await env.close();
});
beforeEach(() => p.reset());

const holdExactly = (wallet, amount) => env.chain.holdExactly(wallet, amount, other);
const sentSince = (from) => rpc.sent().slice(from);

const buyButton = (label) => page.locator('#stRows > div')
  .filter({ hasText: new RegExp('^' + label.replace(/\./g, '\\.') + '\\s*available') }).locator('button');
const leaseButton = (chip) => page.locator('#mktGrid > div').filter({ hasText: chip }).locator('button');

async function storeRows(handle) {
  await s.show('store');
  await page.fill('#stQuery', handle);
  await page.click('#stCheck');
  await page.waitForFunction(([h, n]) => {
    const rows = document.querySelectorAll('#stRows > div');
    return rows.length === n && rows[0].innerText.startsWith(h + '.quorl');
  }, [handle, LINES + 1]);
}

async function showMarket() {
  await s.show('market');
  await leaseButton('bot0.vesk.quorl').waitFor();
}

// From now on, every text the output line shows, whether the line then stood inside the window,
// and whether the button marked pressed was disabled; the button is marked here.
async function watchRun(out, button) {
  await button.evaluate((b) => { b.dataset.pressed = '1'; });
  await page.evaluate((id) => {
    if (window.__run) window.__run.mo.disconnect();
    const e = document.getElementById(id);
    const b = document.querySelector('[data-pressed="1"]');
    delete b.dataset.pressed;
    const log = [];
    const mo = new MutationObserver(() => {
      const r = e.getBoundingClientRect();
      log.push({ text: e.textContent, inView: r.top >= 0 && r.bottom <= window.innerHeight, disabled: b.disabled });
    });
    mo.observe(e, { childList: true, characterData: true, subtree: true });
    window.__run = { log, mo };
  }, out);
}

async function runSeen(re) {
  await page.waitForFunction((src) => window.__run.log.some((x) => new RegExp(src).test(x.text)), re.source, { timeout: 30000 })
    .catch(async (e) => { throw new Error('the line showed ' + JSON.stringify(await page.evaluate(() => window.__run.log)) + ': ' + e.message); });
  return page.evaluate(() => window.__run.log.slice());
}

test('a payment pressed at the top of a long list: the button is disabled while it runs and every text of the run is in view', async () => {
  const cases = [
    {
      name: 'store',
      out: 'buyOut',
      open: async () => { await storeRows('viewbuyer'); return buyButton('viewbuyer.quorl'); },
      done: /^✅ Paid 5 NUVUSD on-chain/,
    },
    {
      name: 'market',
      out: 'mktOut',
      open: async () => { await showMarket(); return leaseButton('bot0.vesk.quorl'); },
      done: /^✅ Leased bot0\.vesk\.quorl/,
    },
  ];
  await holdExactly(alpha, 20n * W);
  for (const c of cases) {
    const button = await c.open();
    await page.evaluate(() => window.scrollTo(0, 0));
    // the line stands below the window when the press is made
    const below = await page.locator('#' + c.out).evaluate((e) => e.getBoundingClientRect().top > window.innerHeight);
    assert.equal(below, true, c.name + ': the line starts out of view');
    await watchRun(c.out, button);
    await button.click();
    const log = await runSeen(c.done);
    const texts = log.map((x) => x.text).filter(Boolean);
    assert.match(texts.at(-1), c.done, c.name);
    assert.ok(texts.length >= 3, c.name + ': ' + JSON.stringify(texts));
    const shown = log.filter((y) => y.text);
    for (const x of shown) assert.equal(x.inView, true, c.name + ': in view: ' + JSON.stringify(x.text));
    // the last text ends the run, and the button with it
    for (const x of shown.slice(0, -1)) assert.equal(x.disabled, true, c.name + ': disabled while it runs: ' + JSON.stringify(x.text));
  }
});

test('a lease pressed on the first card: its answer stands in view once the market is drawn again after the payment', async () => {
  await holdExactly(alpha, 20n * W);
  await showMarket();
  await page.evaluate(() => window.scrollTo(0, 0));
  // the cards drawn before the press, marked: the redraw after the payment replaces them all
  await page.evaluate(() => { for (const c of document.querySelectorAll('#mktGrid > div')) c.dataset.before = '1'; });
  await s.textAfter(() => leaseButton('bot0.vesk.quorl').click(), 'mktOut', /^✅ Leased bot0\.vesk\.quorl/, { timeout: 30000 });
  await page.waitForFunction((n) => {
    const cards = document.querySelectorAll('#mktGrid > div');
    return cards.length === n && ![...cards].some((c) => c.dataset.before);
  }, OFFERS);
  const r = await page.locator('#mktOut').evaluate((e) => { const b = e.getBoundingClientRect(); return { top: b.top, bottom: b.bottom, h: window.innerHeight }; });
  assert.ok(r.top >= 0 && r.bottom <= r.h, 'the line in view: ' + JSON.stringify(r));
  assert.match(await p.text('mktOut'), /^✅ Leased bot0\.vesk\.quorl/);
});

test('a chip move whose desk fee changed since its note: the press shows the new fee, signs nothing, and the next press pays that fee', async () => {
  const st = env.rail.state;
  const quotes = () => env.rail.requests('POST /api/chip/move/quote');
  await holdExactly(alpha, 0n);
  // the desk first answers without its address: the note shows 2.5
  st.moveQuote = { feeNuvusd: '2.5', free: { waitHours: 72 }, nuvusd: st.config.nuvusd };
  try {
    await s.show('home');
    const asked = quotes().length;
    await s.textAfter(() => s.show('names'), 'mvFeeNote', /^2\.5 NUVUSD, one-time per chip/);
    assert.equal(quotes().length, asked + 1);
  } finally {
    st.moveQuote = null;
  }
  // the desk's fee is now 25
  st.moveQuote = { feeNuvusd: '25', free: { waitHours: 72 }, to: st.moveDesk, nuvusd: st.config.nuvusd };
  try {
    await page.fill('#mvChip', 'jolt.vesk');
    const n = p.signs();
    const stopped = await s.textAfter(() => page.click('#mvGo'), 'mvOut', /NUVUSD|desk|Could not/);
    assert.equal(stopped, 'The desk\'s fee is now 25 NUVUSD, not the fee shown — nothing was signed. Press "Move it here" again to pay 25 NUVUSD.');
    assert.match(await p.text('mvFeeNote'), /^25 NUVUSD, one-time per chip/);
    assert.equal(p.signs(), n);
    // the next press pays the fee now shown: here the device holds too little for it
    const asked = quotes().length;
    const short = await s.textAfter(() => page.click('#mvGo'), 'mvOut', /NUVUSD|desk|Could not/);
    assert.equal(short, 'This device holds less than 25 NUVUSD.');
    assert.equal(quotes().length, asked, 'paid by the quote shown');
    assert.equal(p.signs(), n);
  } finally {
    st.moveQuote = null;
  }
});

test('a funding of a whole amount beyond 2^53 is refused before anything is signed', async () => {
  await holdExactly(alpha, 0n);
  await s.show('pay');
  await page.fill('#payName', 'walletdemo');
  await s.textAfter(() => page.click('#payLink'), 'payBal', /credits/);
  const n = p.signs();
  const topups = env.rail.requests('POST /api/wallet/topup').length;
  await page.fill('#payFundAmt', '9007199254740993');
  const out = await s.textAfter(() => page.click('#payFund'), 'payFundOut', /NUVUSD/);
  assert.equal(out, 'Whole NUVUSD amounts up to 9007199254740991 — a larger amount cannot be credited exactly.');
  assert.equal(p.signs(), n);
  assert.equal(env.rail.requests('POST /api/wallet/topup').length, topups);
});

const HELD = '⏸ Paid, not registered yet: press it again to register this payment — it is not paid a second time.';

test('a paid item whose registration the rail refused stays paid and not registered across a reload; its next press registers that payment, never pays again', async () => {
  const cases = [
    {
      name: 'store',
      out: 'buyOut',
      route: 'POST /api/sld/buy-crypto',
      open: async () => { await storeRows('heldbuyer'); return buyButton('heldbuyer.quorl'); },
      refused: (h) => 'Payment went through (tx ' + h + ') but registration failed: injected_refusal. Keep the hash — it is your proof.\n' + HELD,
      resumed: (h) => 'Purchase failed: injected_refusal\n💰 YOUR PAYMENT WENT THROUGH — tx ' + h +
        '\nKeep that hash: the purchase can be re-registered with it, nothing is lost.\n' + HELD,
      done: (h) => new RegExp('^✅ Paid 5 NUVUSD on-chain \\(tx ' + h + '\\)\\.\\nheldbuyer\\.quorl is MINTED to this wallet'),
      price: 5n * W,
    },
    {
      name: 'market',
      out: 'mktOut',
      route: 'POST /api/chiprent/take',
      open: async () => { await showMarket(); return leaseButton('bot3.vesk.quorl'); },
      refused: (h) => 'Lease failed: injected_refusal\n💰 YOUR PAYMENT WENT THROUGH — tx ' + h + '\nKeep that hash: the lease can be registered with it.\n' + HELD,
      resumed: (h) => 'Lease failed: injected_refusal\n💰 YOUR PAYMENT WENT THROUGH — tx ' + h + '\nKeep that hash: the lease can be registered with it.\n' + HELD,
      done: (h) => new RegExp('^✅ Leased bot3\\.vesk\\.quorl — it now runs on THIS machine until [^]*\\ntx ' + h + '$'),
      price: 2n * W,
    },
  ];
  for (const c of cases) {
    await holdExactly(alpha, 20n * W);
    const from = rpc.sent().length;
    const n = p.signs();
    const regs = () => env.rail.requests(c.route).slice(asked);
    const asked = env.rail.requests(c.route).length;
    let button = await c.open();
    env.rail.fail(c.route, 'refuse');
    const refused = await s.textAfter(() => button.click(), c.out, /(failed|✅)[^]*(⏸|$)/, { timeout: 30000 });
    const hash = sentSince(from)[0].hash;
    assert.equal(refused, c.refused(hash), c.name);
    assert.equal(regs().length, 1, c.name);
    // a restart of the page: the entry is on its line again, and nothing asks the rail by itself
    await s.reload();
    await page.waitForSelector('#shell:not(.hidden)');
    assert.equal(await textIs(page, c.out, /⏸/), c.resumed(hash), c.name);
    assert.equal(regs().length, 1, c.name + ': not registered again by itself');
    // the item's row says so, and its press registers the held payment, signing nothing
    button = await c.open();
    assert.equal(await button.textContent(), 'Register the payment made', c.name);
    assert.match(await button.locator('xpath=..').textContent(), /paid — not registered/, c.name);
    const done = await s.textAfter(() => button.click(), c.out, /^(✅|Lease failed|Purchase failed|Payment went)/, { timeout: 30000 });
    assert.match(done, c.done(hash), c.name);
    assert.equal(p.signs() - n, 1, c.name + ': one payment signed');
    assert.equal(sentSince(from).length, 1, c.name);
    assert.deepEqual(regs().map((r) => r.body.txHash), [hash, hash], c.name);
    assert.equal(await env.chain.balance(alpha.address), 20n * W - c.price, c.name + ': paid once');
  }
});

test('a lease pending for alpha: beta, on the same device and card, pays its own lease; alpha\'s entry shows again when alpha is shown', async () => {
  await holdExactly(alpha, 10n * W);
  await holdExactly(beta, 10n * W);
  await showMarket();
  const from = rpc.sent().length;
  let mine;
  let theirs;
  await p.holdMining();
  try {
    await leaseButton('bot7.vesk.quorl').click();
    await until(() => sentSince(from).length === 1, 'alpha\'s lease handed to the node');
    mine = sentSince(from)[0];
    await s.unlock('beta', PW_B);
    await showMarket();
    const first = await s.textAfter(() => leaseButton('bot7.vesk.quorl').click(), 'mktOut', /./);
    assert.notEqual(first, 'Another payment is still running on this line.');
    await until(() => sentSince(from).length === 2, 'beta\'s lease handed to the node');
    theirs = sentSince(from)[1];
  } finally {
    await p.mineAgain();
  }
  assert.equal(mine.tx.from, alpha.address);
  assert.equal(theirs.tx.from, beta.address);
  await textIs(page, 'mktOut', new RegExp('^✅ Leased bot7\\.vesk\\.quorl[^]*\\ntx ' + theirs.hash + '$'), { timeout: 30000 });
  await until(() => env.rail.state.leases.some((l) => l.txHash === mine.hash), 'alpha\'s lease registered');
  await s.unlock('alpha', PW_A);
  await textIs(page, 'mktOut', new RegExp('^✅ Leased bot7\\.vesk\\.quorl[^]*\\ntx ' + mine.hash + '$'));
  assert.equal(await env.chain.balance(alpha.address), 8n * W);
  assert.equal(await env.chain.balance(beta.address), 8n * W);
  assert.equal(env.rail.state.leases.filter((l) => [mine.hash, theirs.hash].includes(l.txHash)).length, 2);
});

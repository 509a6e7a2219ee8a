// Payments as a user meets them at the sites: a payment that may have left the device keeps its
// hash on screen, a second press pays nothing and changes nothing, two sites paying at once
// take their own nonces, and the chip transfer's texts. Chromium, the real dispatcher signing,
// the local node (its JSON-RPC routed through the test) and the fake rail.
import { test, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { ethers } from 'ethers';
import { setupEnv } from '../harness/env.mjs';
import { openSession } from '../harness/browser.mjs';
import { routeRpc, rpcError } from '../harness/rpc-route.mjs';
import { until } from '../harness/until.mjs';
import { watchActivity } from '../harness/activity.mjs';

const PW = 'sites password 1';
const W = 10n ** 18n;
const HASH = /0x[0-9a-f]{64}/;
let env;
let s;
let page;
let wallet;
let rpc;
const other = ethers.Wallet.createRandom().address;

before(async () => {
  env = await setupEnv();
  const st = env.rail.state;
  st.pool.push({ parent: 'call', productRef: 'a phone line', priceUsd: 5 });
  await env.chain.registerName('call', await env.chain.deployer.getAddress());
  st.offers.push({ id: 'of-site', sub: 'bot', parent: 'vesk', priceNuvusd: '2', term: 'day', ownerAddr: other.toLowerCase() });
  wallet = ethers.Wallet.createRandom();
  st.lineOwners.call = wallet.address;
  await env.chain.fundGas(wallet.address, ethers.parseEther('1'));
  s = await openSession(env);
  page = s.page;
  await s.signIn('sites', wallet.privateKey, PW);
  rpc = await routeRpc(page, env.chain.rpcUrl);
});
after(async () => {
  if (rpc) await rpc.stop();
  if (s) await s.close();
  if (env) await env.close();
});
beforeEach(async () => {
  env.rail.clearFailures();
  rpc.release();
  rpc.shape = null;
  await env.chain.fundGas(wallet.address, ethers.parseEther('1'));
});

const show = (key) => s.show(key);
const text = (id) => page.locator('#' + id).textContent();
const signs = () => s.commands.filter((c) => c.cmd === 'signer_sign_transaction').length;

// Brings the device's NUVUSD to exactly `amount` (the excess goes to another address).
const holdExactly = (amount) => env.chain.holdExactly(wallet, amount, other);

// Records, in order, every text the elements show from now on (the DOM only), with the
// test's own marks between them: these tests look at each text a flow showed, not only its last.
async function watch(...ids) {
  await page.evaluate((list) => {
    if (window.__watch) for (const mo of window.__watch.mos) mo.disconnect();
    const log = [];
    const mos = list.map((i) => {
      const e = document.getElementById(i);
      const mo = new MutationObserver(() => log.push({ id: i, text: e.textContent }));
      mo.observe(e, { childList: true, characterData: true, subtree: true });
      return mo;
    });
    window.__watch = { log, mos };
  }, ids);
}

const mark = (what) => page.evaluate((w) => window.__watch.log.push({ mark: w }), what);
const events = () => page.evaluate(() => window.__watch.log.slice());
const seen = async (id) => (await events()).filter((e) => e.id === id).map((e) => e.text);

// Waits until the element has shown a text matching re since watch(); gives every text it showed.
async function waitSeen(id, re) {
  await page.waitForFunction(([i, src]) => window.__watch.log.some((e) => e.id === i && new RegExp(src).test(e.text)),
    [id, re.source], { timeout: 30000 })
    .catch(async (e) => { throw new Error(id + ' showed ' + JSON.stringify(await seen(id)) + ', wanted ' + re + ': ' + e.message); });
  return seen(id);
}

// From the first text that names the hash on, every text names it.
function assertHashKept(texts, hash) {
  const first = texts.findIndex((t) => t.includes(hash));
  assert.ok(first >= 0, 'the hash was shown: ' + JSON.stringify(texts));
  for (const t of texts.slice(first)) assert.ok(t.includes(hash), 'hash kept in: ' + JSON.stringify(t));
}

async function storeRows(handle) {
  await show('store');
  await page.fill('#stQuery', handle);
  await page.click('#stCheck');
  await page.waitForFunction((h) => {
    const rows = document.querySelectorAll('#stRows > div');
    return rows.length === 2 && rows[0].innerText.startsWith(h + '.quorl');
  }, handle);
}

const buyButton = (label) => page.locator('#stRows > div')
  .filter({ hasText: new RegExp('^' + label.replace(/\./g, '\\.') + '\\s*available') }).locator('button');

async function pressStake(amount) {
  await show('caps');
  await page.fill('#ssSld', 'call');
  await page.fill('#ssAmt', amount);
  await page.click('#ssFund');
}

test('the hash is taken from the signed transaction: only a refusal by the node says no payment left; a lost answer is watched to the end', async () => {
  await env.chain.mint(wallet.address, 20n * W);
  await show('market');
  const lease = page.locator('#mktGrid button', { hasText: 'Lease onto this machine' });
  await lease.waitFor();
  const cases = [
    {
      name: 'the block-number read fails right after the node accepted the transaction',
      shape: () => {
        let accepted = false;
        let failed = false;
        return (x) => {
          if (x.pairs.some((p) => p.req.method === 'eth_sendRawTransaction' && p.res && 'result' in p.res)) accepted = true;
          for (const p of x.pairs) {
            if (accepted && !failed && p.req.method === 'eth_blockNumber') { p.res = rpcError(p.req, 'header not found'); failed = true; }
          }
        };
      },
      sent: true,
    },
    {
      name: 'the answer to the send cannot be read',
      shape: () => (x) => { if (x.pairs.some((p) => p.req.method === 'eth_sendRawTransaction')) x.text = '<html>502 bad gateway</html>'; },
      sent: true,
    },
    {
      name: 'the answer to the send never comes',
      shape: () => (x) => { if (x.pairs.some((p) => p.req.method === 'eth_sendRawTransaction')) x.drop = true; },
      sent: true,
    },
    { name: 'the node refuses the send (no gas money)', gas: 0n, sent: false },
  ];
  for (const c of cases) {
    const from = rpc.sent().length;
    const nonce0 = await env.chain.provider.getTransactionCount(wallet.address, 'latest');
    if (c.gas !== undefined) await env.chain.fundGas(wallet.address, c.gas);
    rpc.shape = c.shape ? c.shape() : null;
    await watch('mktOut');
    await lease.click();
    const texts = await waitSeen('mktOut', /^(✅|Lease failed)/);
    rpc.shape = null;
    await env.chain.fundGas(wallet.address, ethers.parseEther('1'));
    const final = texts.at(-1);
    const sent = rpc.sent().slice(from);
    assert.equal(sent.length, 1, c.name);
    const hash = sent[0].hash;
    if (!c.sent) {
      assert.match(final, /^Lease failed: .+\nNo payment left this device\.$/, c.name);
      assert.doesNotMatch(final, HASH, c.name);
      assert.equal(await env.chain.provider.getTransactionCount(wallet.address, 'latest'), nonce0, c.name);
      continue;
    }
    // the node took it: the device's nonce rose and the payment is on the chain
    const receipt = await until(() => env.chain.provider.getTransactionReceipt(hash), 'the payment mined');
    assert.equal(receipt.status, 1, c.name);
    assert.equal(await env.chain.provider.getTransactionCount(wallet.address, 'latest'), nonce0 + 1, c.name);
    assertHashKept(texts, hash);
    assert.doesNotMatch(final, /No payment left this device/, c.name);
    // the page watched the hash whatever the node's answer: the lease is registered with it
    assert.match(final, /^✅ Leased bot\.vesk\.quorl/, c.name);
    assert.equal(env.rail.state.leases.at(-1).txHash, hash, c.name);
  }
});

test('a second press while the store registers a purchase says so below the running text and pays nothing', async () => {
  const cases = [
    { name: 'Buy pressed again on the same row, checked anew', handle: 'twicebuy', again: (h) => h + '.quorl' },
    { name: 'Buy pressed on the other row', handle: 'otherrow', again: (h) => h + '.call.quorl' },
  ];
  for (const c of cases) {
    const label = c.handle + '.quorl';
    // exactly the price: once paid, the device holds nothing more
    await holdExactly(5n * W);
    await storeRows(c.handle);
    env.rail.fail('POST /api/sld/buy-crypto', 'hold');
    await watch('buyOut', 'buyBal');
    const n = signs();
    await buyButton(label).click();
    await waitSeen('buyOut', /^3\/4 paid — tx 0x[0-9a-f]{64}\n4\/4 registering the purchase…$/);
    await until(() => env.rail.heldCount() === 1, 'the registration held');
    const running = await text('buyOut');
    const second = buyButton(c.again(c.handle));
    if (c.again(c.handle) === label) {
      // the pressed button takes no press while its payment runs; the row checked anew offers one
      const pressed = await second.elementHandle();
      assert.equal(await pressed.isDisabled(), true, c.name);
      await page.click('#stCheck');
      await page.waitForFunction((b) => !b.isConnected, pressed);
    }
    await mark('again');
    await second.click();
    await waitSeen('buyOut', /\n\nAnother payment/);
    env.rail.releaseHeld();
    const texts = await waitSeen('buyOut', /^✅/);
    const hash = texts.at(-1).match(HASH)[0];
    assert.match(texts.at(-1), new RegExp('^✅ Paid 5 NUVUSD on-chain \\(tx ' + hash + '\\)\\.\\n' + label.replace(/\./g, '\\.') + ' is MINTED'), c.name);
    assertHashKept(texts, hash);
    // between the second press and the first purchase's success, only the note below the running text
    // (the balance line is read again once the chain has the payment, whenever that falls)
    const log = await events();
    const again = log.findIndex((e) => e.mark === 'again');
    const done = log.findIndex((e) => e.id === 'buyOut' && /^✅/.test(e.text));
    assert.deepEqual(log.slice(again + 1, done).filter((e) => e.id === 'buyOut').map((e) => e.text),
      [running + '\n\nAnother payment is still running on this line.'], c.name);
    assert.equal(signs() - n, 1, c.name);
    // the row drawn again says the name bought is the user's own
    await page.waitForFunction((l) => [...document.querySelectorAll('#stRows > div')].some((r) => r.innerText.startsWith(l) && /yours/.test(r.innerText)), label);
    assert.equal(await env.chain.balance(wallet.address), 0n, c.name);
  }
});

test('two sites paying at once: one payment at a time, each with its own nonce, no false success', async () => {
  const cases = [
    { name: 'both go through', handle: 'pairone' },
    { name: 'the first is refused by the node, the second then goes', handle: 'pairtwo', refuseFirst: true },
  ];
  await env.chain.mint(wallet.address, 40n * W);
  for (const c of cases) {
    const label = c.handle + '.quorl';
    const from = rpc.sent().length;
    const stake0 = env.rail.state.pools.call ? env.rail.state.pools.call.balanceNuv : 0;
    await storeRows(c.handle);
    await watch('buyOut', 'ssOut');
    rpc.hold('eth_sendRawTransaction');
    await buyButton(label).click();
    await until(() => rpc.heldCount() === 1, 'the purchase handed to the node');
    if (c.refuseFirst) await env.chain.fundGas(wallet.address, 0n);
    await pressStake('3');
    // the stake either waits its turn or (without a queue) reaches the node beside the purchase
    await until(async () => rpc.heldCount() === 2 || /^⏳/.test(await text('ssOut')), 'the stake waiting or sent');
    if (c.refuseFirst) {
      rpc.releaseOne();
      const bought = await waitSeen('buyOut', /^Purchase failed/);
      assert.match(bought.at(-1), /^Purchase failed: .+\nNo payment left this device\.$/, c.name);
      assert.doesNotMatch(bought.at(-1), HASH, c.name);
      await env.chain.fundGas(wallet.address, ethers.parseEther('1'));
      await until(() => rpc.heldCount() === 1, 'the stake handed to the node');
    }
    rpc.release();
    const staked = await waitSeen('ssOut', /^(🥚 Pool live|Could not stake)/);
    const sent = rpc.sent().slice(from);
    const byHash = new Map(sent.map((x) => [x.hash, x]));
    const stakeHash = staked.at(-1).match(HASH);
    assert.equal(staked.at(-1), '🥚 Pool live on call.quorl — ' + (stake0 + 3) + ' NUVUSD.\n' +
      'Every node under your line now earns by the rules you set. They can see the pot at any time.' + (stakeHash ? '\ntx ' + stakeHash[0] : ''), c.name);
    const outcomes = [];
    if (!c.refuseFirst) {
      const bought = await waitSeen('buyOut', /^(✅|Purchase failed|Payment went)/);
      assert.match(bought.at(-1), /^✅ Paid 5 NUVUSD on-chain/, c.name + ': ' + bought.at(-1));
      outcomes.push(bought.at(-1).match(HASH)[0]);
    }
    // each text that reports a payment names a transaction that mined with its own nonce
    const registered = env.rail.requests('POST /api/sldstake/fund').at(-1).body.txHash;
    outcomes.push(registered);
    const nonces = [];
    for (const h of outcomes) {
      assert.ok(byHash.has(h), c.name + ': the reported hash was sent');
      assert.equal((await env.chain.provider.getTransactionReceipt(h)).status, 1, c.name);
      nonces.push(byHash.get(h).tx.nonce);
    }
    assert.equal(new Set(nonces).size, nonces.length, c.name + ': distinct nonces ' + nonces);
    if (c.refuseFirst) {
      assert.equal(sent.length, 2, c.name);
      assert.equal(byHash.get(registered).tx.nonce, sent[0].tx.nonce, c.name + ': the refused nonce was not taken');
    }
  }
});

test('a node whose pending count lags behind does not make the next payment reuse a nonce', async () => {
  await env.chain.mint(wallet.address, 10n * W);
  await watch('ssOut');
  await pressStake('1');
  await waitSeen('ssOut', /^(🥚 Pool live|Could not stake)/);
  const from = rpc.sent().length;
  const taken = await env.chain.provider.getTransactionCount(wallet.address, 'latest');
  // the node now answers the pending count one short, as a lagging node behind a balancer would
  rpc.shape = (x) => {
    for (const p of x.pairs) {
      if (p.req.method === 'eth_getTransactionCount' && p.req.params[1] === 'pending' && p.res && p.res.result) {
        p.res = { ...p.res, result: ethers.toQuantity(BigInt(p.res.result) - 1n) };
      }
    }
  };
  await watch('ssOut');
  await pressStake('1');
  const texts = await waitSeen('ssOut', /^(🥚 Pool live|Could not stake)/);
  rpc.shape = null;
  assert.match(texts.at(-1), /^🥚 Pool live on call\.quorl/, texts.at(-1));
  const sent = rpc.sent().slice(from);
  assert.deepEqual(sent.map((x) => x.tx.nonce), [taken]);
  assert.equal((await env.chain.provider.getTransactionReceipt(sent[0].hash)).status, 1);
});

async function answerPrompt(value) {
  const dlg = await page.waitForSelector('#dlg');
  await page.fill('#dlgInput', value);
  await page.click('#dlgOk');
  await page.waitForFunction((d) => !d.isConnected, dlg);
}

async function scanChip(handle) {
  await show('names');
  await page.fill('#lnHandle', handle);
  await page.click('#lnScan');
  await page.waitForFunction(() => /CorvChip inside/.test((document.querySelector('#lnGrid > div') || { innerText: '' }).innerText));
  return page.locator('#lnGrid > div').first();
}

test('chip transfer: a recipient with a wrong checksum is refused before anything is signed', async () => {
  const callId = await env.chain.registry.tokenIdOf('call');
  await (await env.chain.agents.mint(callId, 'keeper', wallet.address, 'ipfs://k')).wait();
  const card = await scanChip('keeper');
  const good = ethers.getAddress(other);
  const i = [...good].findIndex((ch, k) => k > 1 && /[a-fA-F]/.test(ch));
  const bad = good.slice(0, i) + (good[i] === good[i].toLowerCase() ? good[i].toUpperCase() : good[i].toLowerCase()) + good.slice(i + 1);
  assert.equal(ethers.isAddress(bad), false);
  const n = signs();
  const errors = s.errors.length;
  await s.textAfter(async () => {
    await card.getByText('Transfer →').click();
    await answerPrompt(bad);
  }, 'lnOut', 'Not a valid address.');
  assert.equal(signs(), n);
  assert.deepEqual(s.errors.slice(errors), []);
});

test('chip transfer: the transferred text with its hash stays through the rescan', async () => {
  const card = await scanChip('keeper');
  await watch('lnOut');
  await card.getByText('Transfer →').click();
  await answerPrompt(other.toLowerCase());
  const texts = await waitSeen('lnOut', /^(✅|Transfer failed|Broadcast — tx 0x[0-9a-f]{64} …\nTransfer failed)/);
  const hash = texts.at(-1).match(HASH)[0];
  assert.equal(texts.at(-1), '✅ keeper.call.quorl transferred. tx ' + hash);
  // the rescan that follows shows the chip held elsewhere, and the text is still there
  await page.waitForFunction(() => /minted — held elsewhere/.test((document.querySelector('#lnGrid > div') || { innerText: '' }).innerText));
  assert.equal(await text('lnOut'), '✅ keeper.call.quorl transferred. tx ' + hash);
  assertHashKept(await seen('lnOut'), hash);
});

test('a move pressed over a cached quote without what its payment needs asks the desk for a new one', async () => {
  const st = env.rail.state;
  const quotes = () => env.rail.requests('POST /api/chip/move/quote');
  await holdExactly(0n);
  for (const refused of [{ error: 'quote_unavailable' }, { feeNuvusd: '2.5', to: st.moveDesk }, { to: st.moveDesk, nuvusd: st.config.nuvusd }]) {
    const name = JSON.stringify(refused);
    await show('home');
    st.moveQuote = refused;
    try {
      const activity = await page.evaluateHandle(watchActivity, []);
      const asked = quotes().length;
      await show('names');
      await until(() => quotes().length === asked + 1 && quotes().at(-1).reply, 'the quote answered: ' + name);
      await page.waitForFunction((a) => a.open === 0, activity);
    } finally {
      st.moveQuote = null;
    }
    await page.fill('#mvChip', 'jolt.vesk');
    const asked = quotes().length;
    const n = signs();
    // the note showed no fee: the press shows the fee it was quoted and stops
    const out = await s.textAfter(() => page.click('#mvGo'), 'mvOut', /NUVUSD|desk|failed|Could not/);
    assert.equal(out, 'The desk\'s fee is now 2.5 NUVUSD, not the fee shown — nothing was signed. Press "Move it here" again to pay 2.5 NUVUSD.', name);
    assert.equal(quotes().length, asked + 1, name + ': the press asked for its own quote');
    // the next press pays the fee shown
    const short = await s.textAfter(() => page.click('#mvGo'), 'mvOut', /NUVUSD|desk|failed|Could not/);
    assert.equal(short, 'This device holds less than 2.5 NUVUSD.', name);
    assert.equal(quotes().length, asked + 1, name + ': paid by the quote shown');
    assert.equal(signs(), n, name);
  }
});

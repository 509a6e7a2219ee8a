// A send to the chain node that never answers: the payment gives up after the chain bound with
// its hash on screen, so the device's payment queue is never held for good. Chromium, the real
// dispatcher signing, the local node (its JSON-RPC routed through the test) and the fake rail.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { ethers } from 'ethers';
import { setupEnv } from '../harness/env.mjs';
import { openSession, textIs } from '../harness/browser.mjs';
import { routeRpc } from '../harness/rpc-route.mjs';
import { until } from '../harness/until.mjs';

const PW = 'bound password 1';
const CHAIN_BOUND_MS = 2000;
let env;
let s;
let rpc;
let wallet;

before(async () => {
  env = await setupEnv({ settings: { timeoutsMs: { chain: CHAIN_BOUND_MS } } });
  const other = ethers.Wallet.createRandom().address;
  env.rail.state.offers.push({ id: 'of-bound', sub: 'bot', parent: 'vesk', priceNuvusd: '2', term: 'day', ownerAddr: other.toLowerCase() });
  wallet = ethers.Wallet.createRandom();
  await env.chain.fundGas(wallet.address, ethers.parseEther('1'));
  await env.chain.mint(wallet.address, 20n * 10n ** 18n);
  s = await openSession(env);
  await s.signIn('bound', wallet.privateKey, PW);
  rpc = await routeRpc(s.page, env.chain.rpcUrl);
});
after(async () => {
  if (rpc) await rpc.stop();
  if (s) await s.close();
  if (env) await env.close();
});

test('a send that never answers ends after the chain bound, its hash kept', async () => {
  const page = s.page;
  await s.show('market');
  const lease = page.locator('#mktGrid button', { hasText: 'Lease onto this machine' });
  await lease.waitFor();
  rpc.hold('eth_sendRawTransaction');
  const final = await s.textAfter(() => lease.click(), 'mktOut', /^Lease failed/);
  // the send, and the watch handing its bytes again, held at the node
  assert.ok(rpc.heldCount() >= 1);
  assert.match(final, new RegExp('^Lease failed: no answer within ' + CHAIN_BOUND_MS / 1000 + ' s\\n' +
    '💰 YOUR PAYMENT MAY HAVE GONE THROUGH — tx 0x[0-9a-f]{64}\\nKeep that hash: the lease can be registered with it\\.$'));
  // the hash on screen is the held transaction's own: the watch hands the same bytes again
  rpc.release();
  await until(() => rpc.sent().length >= 1, 'the held send reaching the node');
  const hashes = new Set(rpc.sent().map((x) => x.hash));
  assert.equal(hashes.size, 1);
  assert.ok(final.includes([...hashes][0]));
});

test('chain answers that stop after their headers: the press ends after the bound and signs nothing, and the next payment is not held', async () => {
  const page = s.page;
  const cases = [
    { name: 'a body that never comes', cut: false, why: 'no answer within ' + CHAIN_BOUND_MS / 1000 + ' s' },
    { name: 'a body cut off', cut: true },
  ];
  // the lease of the send held before is registered once its bytes reached the node
  await s.show('market');
  await textIs(page, 'mktOut', /^✅ Leased bot\.vesk\.quorl/, { timeout: CHAIN_BOUND_MS * 10 });
  for (const c of cases) {
    await s.show('market');
    const lease = page.locator('#mktGrid button', { hasText: 'Lease onto this machine' });
    await lease.waitFor();
    const sent = rpc.sent().length;
    const stalled = rpc.stalled.length;
    rpc.stall('eth_gasPrice', { cut: c.cut });
    const out = await s.textAfter(() => lease.click(), 'mktOut', /^Lease failed/, { timeout: CHAIN_BOUND_MS * 5 });
    assert.equal(rpc.stalled.length, stalled + 1, c.name);
    const why = c.why ? c.why.replace(/[.]/g, '\\.') : '[^)]+';
    assert.match(out, new RegExp("^Lease failed: the chain node's answer was cut off \\(" + why + '\\)\\nNo payment left this device\\.$'), c.name);
    assert.equal(rpc.sent().length, sent, c.name + ': nothing sent');
    assert.equal(await lease.isDisabled(), false, c.name + ': the button is back');
    // the next payment is signed and mined
    const next = await s.textAfter(() => lease.click(), 'mktOut', /^✅|^Lease failed/, { timeout: CHAIN_BOUND_MS * 10 });
    assert.match(next, /^✅ Leased bot\.vesk\.quorl/, c.name);
    assert.equal(rpc.sent().length, sent + 1, c.name);
  }
});

test("a receipt read of the watch that stops after its headers: the next look runs and the lease is registered", async () => {
  const page = s.page;
  await s.show('market');
  const lease = page.locator('#mktGrid button', { hasText: 'Lease onto this machine' });
  await lease.waitFor();
  const sent = rpc.sent().length;
  const stalled = rpc.stalled.length;
  rpc.stall('eth_getTransactionReceipt');
  const out = await s.textAfter(() => lease.click(), 'mktOut', /^✅|^Lease failed: (?![^]*STILL PENDING)/, { timeout: CHAIN_BOUND_MS * 10 });
  assert.equal(rpc.stalled.length, stalled + 1, 'the receipt read stalled');
  const hash = rpc.sent()[sent].hash;
  assert.match(out, new RegExp('^✅ Leased bot\\.vesk\\.quorl[^]*\\ntx ' + hash + '$'));
  assert.equal(env.rail.state.leases.filter((l) => l.txHash === hash).length, 1);
});

test('every send met with a gateway page: the hash is not told as one to keep, and the nonce taken by another transaction is told as that', async () => {
  const page = s.page;
  const unheard = (hash) => '⏳ No chain node has shown it has tx ' + hash + ' yet — this device hands it again until the chain decides.';
  const cases = [
    {
      name: 'a lease', out: 'mktOut',
      press: async () => {
        await s.show('market');
        const lease = page.locator('#mktGrid button', { hasText: 'Lease onto this machine' });
        await lease.waitFor();
        await lease.click();
      },
      first: (hash) => "Lease failed: the chain node's answer could not be read\n" + unheard(hash),
      last: (hash) => 'Lease failed: another transaction was mined at its nonce\n⚠ tx ' + hash +
        ' never reached the chain: no node showed it had it before another transaction took its nonce — this PAYMENT did not go through.',
    },
    {
      name: 'a send', out: 'srOut',
      press: async () => {
        await s.show('pay');
        await page.fill('#srTo', ethers.Wallet.createRandom().address);
        await page.fill('#srAmt', '1');
        await page.click('#srSend');
        await page.waitForSelector('#dlg');
        await page.click('#dlgOk');
      },
      first: (hash) => 'tx ' + hash + "\nNo chain node has shown it has the transfer yet (the chain node's answer could not be read) — it is handed again until the chain decides.",
      last: (hash) => 'tx ' + hash + '\n❌ The transfer never reached the chain: another transaction took its nonce first.',
    },
  ];
  for (const c of cases) {
    const balance = await env.chain.balance(wallet.address);
    const gone = rpc.gatewayed.length;
    // the first send and each one of the watch: no member is asked
    rpc.sendAs({ gateway: 502 }, 1000);
    try {
      const first = await s.textAfter(c.press, c.out, /^Lease failed|^tx 0x[0-9a-f]{64}\n(?!waiting)/, { timeout: CHAIN_BOUND_MS * 10 });
      const { hash, raw } = rpc.gatewayed[gone];
      assert.equal(first, c.first(hash), c.name);
      // the account's key pays something else at that nonce, past the endpoint
      const tx = ethers.Transaction.from(raw);
      const other = await wallet.connect(env.chain.provider).sendTransaction({ to: wallet.address, value: 0n, nonce: tx.nonce, gasPrice: tx.gasPrice * 2n, gasLimit: 21000 });
      await other.wait();
      await env.chain.provider.send('hardhat_mine', ['0x50']);
      assert.equal(await textIs(page, c.out, /did not go through|never reached/, { timeout: 30000 }), c.last(hash), c.name);
      assert.ok(rpc.gatewayed.length > gone + 1, c.name + ': the watch handed the bytes again');
      assert.equal(await env.chain.balance(wallet.address), balance, c.name + ': nothing paid');
    } finally {
      rpc.sendAsNone();
    }
  }
});

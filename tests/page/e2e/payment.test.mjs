// The on-chain payment routine end to end: real node, real dispatcher signing, fake rail
// registering the lease of a chip (the pattern's telling site).
import { test, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { ethers } from 'ethers';
import { setupEnv } from '../harness/env.mjs';
import { openSession } from '../harness/browser.mjs';
import { root } from '../harness/sources.mjs';

let env;
let s;
let wallet;
const PRICE = '12.5';
const UNITS = ethers.parseUnits(PRICE, 18);
const TOKEN_IFACE = new ethers.Interface(['function transfer(address to, uint256 value) returns (bool)']);
const HASH_RE = /0x[0-9a-f]{64}/;

before(async () => {
  // the payment routine's results are seen only through the function: a test build exposes it
  env = await setupEnv({ src: [path.join(root, 'tests', 'page', 'e2e', 'payment-site')] });
  env.rail.state.offers.push({ id: 'of-1', sub: 'bot', parent: 'vesk', priceNuvusd: PRICE, term: 'day', ownerAddr: '0x' + '11'.repeat(20) });
  s = await openSession(env);
  wallet = ethers.Wallet.createRandom();
  await s.dispatcher.value('account_import', { name: 'payer', secret: wallet.privateKey, password: 'pay password 1' });
  await s.dispatcher.value('account_unlock', { name: 'payer', password: 'pay password 1' });
  await s.reload();
  await s.page.waitForSelector('#shell:not(.hidden)');
});
after(async () => { if (s) await s.close(); if (env) await env.close(); });
beforeEach(async () => {
  env.rail.clearFailures();
  await s.page.unroute('**/*').catch(() => {});
  await env.chain.fundGas(wallet.address, ethers.parseEther('1'));
});

// A lease through the payment routine (the test build's testLease), the texts of its output
// line recorded as they change.
function lease(page, opts = {}) {
  return page.evaluate((o) => window.testLease(o), { offerId: 'of-1', ...opts });
}

function signCalls() {
  return s.commands.filter((c) => c.cmd === 'signer_sign_transaction');
}

// every text from the first one naming a hash on names that hash
function assertHashKept(texts, hash) {
  const first = texts.findIndex((t) => t.includes(hash));
  assert.ok(first >= 0, 'the hash was shown');
  for (const t of texts.slice(first)) assert.ok(t.includes(hash), 'hash kept in: ' + t);
}

async function topUp(amount) {
  const have = await env.chain.balance(wallet.address);
  if (have < amount) await env.chain.mint(wallet.address, amount - have);
}

test('a balance one unit short is refused before anything is signed', async () => {
  const have = await env.chain.balance(wallet.address);
  assert.ok(have < UNITS);
  await env.chain.mint(wallet.address, UNITS - 1n - have);
  const n = signCalls().length;
  const r = await lease(s.page);
  assert.equal(r.final, 'This device holds less than 12.5 NUVUSD — top up in the Store panel.');
  assert.equal(r.results[0].stage, 'shortfall');
  assert.equal(signCalls().length, n);
  assert.doesNotMatch(r.final, HASH_RE);
});

test('a paid lease: transfer data, gas price, two confirmations, registration, hash kept', async () => {
  await topUp(UNITS);
  const treasuryBefore = await env.chain.balance(env.chain.treasury);
  const n = signCalls().length;
  const r = await lease(s.page);
  const res = r.results[0];
  assert.equal(res.ok, true, r.final);
  const hash = res.hash;
  assert.match(r.final, /^✅ Leased bot\.vesk\.quorl — it now runs on THIS machine until /);
  assertHashKept(r.texts, hash);
  assert.ok(r.final.includes(hash));

  const calls = signCalls().slice(n);
  assert.equal(calls.length, 1);
  const a = calls[0].args;
  const nodeGas = BigInt(await env.chain.provider.send('eth_gasPrice', []));
  assert.deepEqual({ ...a, data: undefined }, {
    nonce: a.nonce, gasPrice: ((nodeGas * 15n) / 10n).toString(), gasLimit: 100000,
    to: env.chain.addresses.nuvusd, value: '0', data: undefined, chainId: 137,
  });
  assert.equal(Number.isInteger(a.nonce), true);
  assert.equal(a.data, TOKEN_IFACE.encodeFunctionData('transfer', [env.chain.treasury, UNITS]));

  const tx = await env.chain.provider.getTransaction(hash);
  assert.equal(tx.type, 0);
  assert.equal(tx.from, wallet.address);
  assert.equal(tx.to, env.chain.addresses.nuvusd);
  assert.equal(tx.gasPrice, (nodeGas * 15n) / 10n);
  assert.equal(tx.chainId, 137n);
  const receipt = await env.chain.provider.getTransactionReceipt(hash);
  assert.equal(receipt.status, 1);
  const reg = env.rail.state.leases.at(-1);
  assert.equal(reg.txHash, hash);
  assert.equal(reg.renterAddr, wallet.address);
  assert.ok(reg.blockAtRegistration >= receipt.blockNumber + 1, 'registered after two confirmations');
  assert.equal(await env.chain.balance(env.chain.treasury) - treasuryBefore, UNITS);
});

test('a second press while a payment runs does not pay twice', async () => {
  await topUp(UNITS * 2n);
  const before = await env.chain.balance(wallet.address);
  const n = signCalls().length;
  const r = await lease(s.page, { presses: 2 });
  assert.deepEqual(r.results.map((x) => x.ok || x.stage).sort(), [true, 'busy'].sort());
  assert.equal(signCalls().length - n, 1);
  assert.equal(before - await env.chain.balance(wallet.address), UNITS);
});

test('failures after the broadcast keep the hash; refusals before it say nothing left', async () => {
  const advice = 'Keep that hash: the lease can be registered with it.';
  const cases = [
    { name: 'registration refused (ok false)', fail: 'refuse', want: (h) => 'Lease failed: injected_refusal\n💰 YOUR PAYMENT WENT THROUGH — tx ' + h + '\n' + advice },
    { name: 'registration answer not JSON', fail: 'notjson', want: (h) => new RegExp('^Lease failed: .* answered with a page, not its own reply \\(HTTP 200\\).*\\n💰 YOUR PAYMENT WENT THROUGH — tx ' + h + '\\n' + advice + '$') },
    { name: 'HTTP 500 with ok true completes', fail: 'http500ok', ok: true },
    // mined with a failed receipt: no success word and no advice to register it
    { name: 'transaction reverted on chain', to: ethers.ZeroAddress,
      want: (h) => 'Lease failed: transaction execution reverted\n⚠ tx ' + h + ' reverted on the chain — this PAYMENT did not go through; only its gas was spent.' },
  ];
  for (const c of cases) {
    await topUp(UNITS);
    env.rail.clearFailures();
    if (c.fail) env.rail.fail('POST /api/chiprent/take', c.fail);
    const r = await lease(s.page, c.to ? { to: c.to } : {});
    const res = r.results[0];
    assert.ok(res.hash, c.name + ': ' + r.final);
    assertHashKept(r.texts, res.hash);
    if (c.ok) { assert.equal(res.ok, true, c.name); continue; }
    assert.equal(res.ok, false, c.name);
    const want = c.want(res.hash);
    if (typeof want === 'string') assert.equal(r.final, want, c.name);
    else assert.match(r.final, want, c.name);
  }
});

test('a registration that never answers leaves the paid hash on screen', async () => {
  await topUp(UNITS);
  env.rail.fail('POST /api/chiprent/take', 'hang', Infinity);
  const running = lease(s.page);
  await s.page.waitForFunction(() => /3\/3 registering the lease…/.test(document.getElementById('testPayOut').textContent));
  const shown = await s.page.locator('#testPayOut').textContent();
  assert.match(shown, /^2\/3 paid — tx 0x[0-9a-f]{64}\n3\/3 registering the lease…$/);
  // the flow waits for the rail's answer (up to the rail's 30 s bound), its hash on screen;
  // once the rail drops the request the flow ends, the hash still there
  env.rail.clearFailures();
  env.rail.releaseHung();
  const r = await running;
  assert.ok(r.final.includes(r.results[0].hash), r.final);
  // nothing was written while the request hung, and the drop ended the flow, not its bound
  assert.deepEqual(r.texts.slice(r.texts.lastIndexOf(shown) + 1), [r.final]);
  assert.doesNotMatch(r.final, /no answer within/);
});

test('a broadcast refused for lack of gas money names no hash', async () => {
  await topUp(UNITS);
  await env.chain.fundGas(wallet.address, 0n);
  const n = signCalls().length;
  const r = await lease(s.page);
  assert.equal(signCalls().length - n, 1);
  assert.match(r.final, /^Lease failed: .+\nNo payment left this device\.$/s);
  assert.doesNotMatch(r.final, HASH_RE);
});

test('gas price: 50 % above the node, 60 gwei when the node answers none', async () => {
  const cases = [
    { name: '30 gwei and one wei', reply: { result: ethers.toQuantity(30000000001n) }, want: '45000000001' },
    { name: 'no gas price', reply: { result: null }, want: '60000000000' },
  ];
  const port = new URL(env.chain.rpcUrl).port;
  for (const c of cases) {
    await topUp(UNITS);
    await s.page.unroute('**/*').catch(() => {});
    await s.page.route((u) => u.port === port, async (route) => {
      const body = JSON.parse(route.request().postData() || 'null');
      const resp = await route.fetch();
      let json = await resp.json();
      const patch = (req, res) => (req && req.method === 'eth_gasPrice' ? { jsonrpc: '2.0', id: req.id, ...c.reply } : res);
      if (Array.isArray(body)) json = json.map((res) => patch(body.find((q) => q.id === res.id), res));
      else json = patch(body, json);
      await route.fulfill({ response: resp, json });
    });
    const n = signCalls().length;
    const r = await lease(s.page);
    await s.page.unroute('**/*').catch(() => {});
    assert.equal(r.results[0].ok, true, c.name + ': ' + r.final);
    assert.equal(signCalls()[n].args.gasPrice, c.want, c.name);
    const tx = await env.chain.provider.getTransaction(r.results[0].hash);
    assert.equal(tx.gasPrice.toString(), c.want, c.name);
  }
});

test('a locked wallet pays nothing', async () => {
  await topUp(UNITS);
  await s.dispatcher.value('account_lock');
  const n = signCalls().length;
  const r = await lease(s.page);
  assert.equal(r.final, 'Lease failed: wallet is locked\nNo payment left this device.');
  assert.equal(signCalls().length, n);
  await s.dispatcher.value('account_unlock', { name: 'payer', password: 'pay password 1' });
});

// A send to the chain node that never answers: the payment gives up after the chain bound with
// its hash on screen, so the device's payment queue is never held for good. Chromium, the real
// dispatcher signing, the local node (its JSON-RPC routed through the test) and the fake rail.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { ethers } from 'ethers';
import { setupEnv } from '../harness/env.mjs';
import { openSession } from '../harness/browser.mjs';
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

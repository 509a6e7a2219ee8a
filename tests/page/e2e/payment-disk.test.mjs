// A payment's entry is in the shell's record on disk before its bytes reach the node: a start
// whose local storage lost it (the program killed before the web view wrote it out) knows the
// payment and registers it once, and an entry the record cannot take is not sent. Chromium, the
// real dispatcher signing and keeping the record, the local node (its JSON-RPC routed through
// the test) and the fake rail.
import { test, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { ethers } from 'ethers';
import { setupEnv } from '../harness/env.mjs';
import { textIs } from '../harness/browser.mjs';
import { openPayers } from '../harness/payers.mjs';
import { until } from '../harness/until.mjs';

const W = 10n ** 18n;
const other = ethers.Wallet.createRandom().address;
let env;
let p;
let s;
let page;
let rpc;
let alpha;
let key;

before(async () => {
  env = await setupEnv({ settings: { timeoutsMs: { chain: 4000 } } });
  alpha = ethers.Wallet.createRandom();
  key = 'corvane.ledger.' + alpha.address.toLowerCase();
  env.rail.state.offers.push({ id: 'of-disk', sub: 'bot', parent: 'vesk', priceNuvusd: '3', term: 'day', ownerAddr: other.toLowerCase() });
  p = await openPayers(env, { alpha: { wallet: alpha, password: 'alpha disk password 1' }, beta: { wallet: ethers.Wallet.createRandom(), password: 'beta disk password 2' } });
  ({ s, page, rpc } = p);
});
after(async () => {
  if (p) await p.close();
  if (env) await env.close();
});
beforeEach(() => p.reset());

const leaseButton = () => page.locator('#mktGrid button', { hasText: 'Lease onto this machine' });
const sentSince = (from) => rpc.sent().slice(from);
const leasesOf = (hash) => env.rail.state.leases.filter((l) => l.txHash === hash).length;
const record = () => s.dispatcher.value('record_get');
// the entries of alpha's ledger as the record holds them, each under a key of its own
const entriesOnDisk = async () => Object.entries(await record()).filter(([k]) => k.startsWith(key + '.')).map(([, v]) => JSON.parse(v));
const entriesStored = () => page.evaluate((p) => Object.keys(window.localStorage).filter((k) => k.startsWith(p)), key + '.');

async function showMarket() {
  await s.show('market');
  await leaseButton().waitFor();
}

test('the entry is on disk while its bytes go to the node; a start whose local storage lost it names it and registers it once', async () => {
  await env.chain.holdExactly(alpha, 10n * W, other);
  await showMarket();
  const from = rpc.sent().length;
  const n = p.signs();
  let hash;
  await p.holdMining();
  try {
    rpc.hold('eth_sendRawTransaction');
    await leaseButton().click();
    await until(() => rpc.heldCount() === 1, 'the send on its way to the node');
    const kept = await entriesOnDisk();
    assert.equal(kept.length, 1, 'the entry is in the record before the node has its bytes');
    hash = kept[0].hash;
    rpc.release();
    await until(() => sentSince(from).length === 1, 'the node took the bytes');
    assert.equal(sentSince(from)[0].hash, hash);
    // the program ended before the web view wrote its local storage out
    await page.evaluate((ks) => { for (const k of ks) window.localStorage.removeItem(k); }, await entriesStored());
    await s.reload();
    await page.waitForSelector('#shell:not(.hidden)');
    await showMarket();
    const said = await s.textAfter(() => leaseButton().click(), 'mktOut', /already made for this may still go through/);
    assert.ok(said.includes('tx ' + hash), said);
    assert.equal(p.signs() - n, 1, 'nothing signed again');
  } finally {
    rpc.release();
    await p.mineAgain();
  }
  await textIs(page, 'mktOut', new RegExp('^✅ Leased bot\\.vesk\\.quorl[^]*\\ntx ' + hash + '$'), { timeout: 30000 });
  assert.equal(leasesOf(hash), 1);
  assert.equal(sentSince(from).length, 1);
  assert.equal(await env.chain.balance(alpha.address), 7n * W);
  // settled and registered: the record lets the entry go too
  await until(async () => (await entriesOnDisk()).length === 0, 'the entry gone from the record');
});

test('an entry the record refuses (its bound reached) is not sent, and nothing is paid', async () => {
  await env.chain.holdExactly(alpha, 10n * W, other);
  await showMarket();
  const filler = 'v'.repeat(256 * 1024);
  const fillers = ['f1', 'f2', 'f3', 'f4', 'f5', 'f6', 'f7'];
  const from = rpc.sent().length;
  try {
    for (const f of fillers) await s.dispatcher.value('record_put', { key: f, value: filler });
    // the room left is less than one entry
    await s.dispatcher.value('record_put', { key: 'f8', value: filler.slice(200) });
    fillers.push('f8');
    const said = await s.textAfter(() => leaseButton().click(), 'mktOut', /not sent/);
    assert.match(said, /the payment could not be written to disk \(the record would pass its 2 MiB bound, so nothing was changed\), so it was not sent/);
  } finally {
    for (const f of fillers) await s.dispatcher.value('record_put', { key: f, value: '' });
  }
  assert.equal(sentSince(from).length, 0, 'no bytes left the device');
  assert.equal(await env.chain.balance(alpha.address), 10n * W);
  assert.deepEqual(await entriesStored(), []);
});

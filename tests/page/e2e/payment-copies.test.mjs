// Two copies of the wallet of one user (two logins on one computer): each its own page and local
// storage, the same account, one record on disk. A payment one copy keeps stays on disk while
// the other pays and settles its own. Chromium twice, real dispatchers keeping one record
// folder, the local node (JSON-RPC routed through the test) and the fake rail.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { ethers } from 'ethers';
import { setupEnv } from '../harness/env.mjs';
import { openPayers } from '../harness/payers.mjs';
import { until } from '../harness/until.mjs';

const W = 10n ** 18n;
const other = ethers.Wallet.createRandom().address;
const alpha = ethers.Wallet.createRandom();
// the account's ledger keys: one per entry, or the one list of earlier versions
const prefix = 'corvane.ledger.' + alpha.address.toLowerCase();
let env;
let folder;
let first;
let second;

before(async () => {
  env = await setupEnv({ settings: { timeoutsMs: { chain: 4000 } } });
  folder = fs.mkdtempSync(path.join(os.tmpdir(), 'corvane-record-'));
  for (const [id, sub] of [['of-first', 'bot'], ['of-second', 'ops']])
    env.rail.state.offers.push({ id, sub, parent: 'vesk', priceNuvusd: '3', term: 'day', ownerAddr: other.toLowerCase() });
  const copy = () => openPayers(env, {
    alpha: { wallet: alpha, password: 'alpha copies password 1' },
    beta: { wallet: ethers.Wallet.createRandom(), password: 'beta copies password 2' },
  }, {}, { recordFolder: folder });
  first = await copy();
  second = await copy();
  for (const c of [first, second]) await c.reset();
});
after(async () => {
  for (const c of [first, second]) if (c) await c.close();
  if (env) await env.close();
  if (folder) fs.rmSync(folder, { recursive: true, force: true });
});

const card = (page, chip) => page.locator('#mktGrid .card', { hasText: chip }).locator('button');
const entriesOnDisk = async () => Object.entries(await first.s.dispatcher.value('record_get'))
  .filter(([k]) => k.startsWith(prefix)).flatMap(([, v]) => [JSON.parse(v)].flat());
const leasesOf = (hash) => env.rail.state.leases.filter((l) => l.txHash === hash).length;

async function market(c, chip) {
  await c.s.show('market');
  await card(c.page, chip).waitFor();
}

test("one copy's payment held unregistered stays on disk while the other copy's lease settles; its next start registers it once", async () => {
  await env.chain.holdExactly(alpha, 10n * W, other);
  await market(first, 'bot.vesk');
  await market(second, 'ops.vesk');
  env.rail.fail('POST /api/chiprent/take', 'gateway');
  const said = await first.s.textAfter(() => card(first.page, 'bot.vesk').click(), 'mktOut', /^Lease failed: /);
  const held = (await entriesOnDisk()).filter((e) => e.state === 'unregistered');
  assert.equal(held.length, 1, said);
  const hash = held[0].hash;
  assert.ok(said.includes(hash), said);

  // the other copy, which read the ledger before that payment, leases and settles its own
  const signs = first.signs();
  const leased = await second.s.textAfter(() => card(second.page, 'ops.vesk').click(), 'mktOut', /^✅ Leased ops\.vesk/);
  assert.ok(leased);
  await until(async () => !(await entriesOnDisk()).some((e) => e.hash !== hash), 'the settled entry gone from the record');
  assert.deepEqual((await entriesOnDisk()).map((e) => e.hash), [hash], 'the first copy\'s payment is still on disk');

  // the first copy ends before its local storage reached the disk, and starts again
  await first.page.evaluate((p) => { for (const k of Object.keys(window.localStorage)) if (k.startsWith(p)) window.localStorage.removeItem(k); }, prefix);
  await first.s.reload();
  await first.page.waitForSelector('#shell:not(.hidden)');
  await market(first, 'bot.vesk');
  assert.equal(await card(first.page, 'bot.vesk').textContent(), 'Register the payment made');
  await first.s.textAfter(() => card(first.page, 'bot.vesk').click(), 'mktOut', /^✅ Leased bot\.vesk/, { timeout: 30000 });
  assert.equal(leasesOf(hash), 1);
  assert.equal(first.signs(), signs, 'nothing signed again');
  assert.equal(await env.chain.balance(alpha.address), 4n * W, 'two leases paid, once each');
  await until(async () => (await entriesOnDisk()).length === 0, 'the registered entry gone from the record');
});

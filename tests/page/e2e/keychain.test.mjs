// Keys against a real keyring (gnome-keyring on a private bus) that locks while the wallet stays
// unlocked: a key that cannot be read is never taken for a missing one at any view that reads one,
// and a claim whose new key cannot be stored says what the rail did, as does a backup check.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { ethers } from 'ethers';
import { setupEnv } from '../harness/env.mjs';
import { openSession, textIs } from '../harness/browser.mjs';
import { privateKeyring } from '../../keystore/private-keyring.mjs';

const PW = 'keychain password 1';
const LOCKED = 'no access to the Secret Service: the keyring holding the entry is locked';
let env;
let keyring;
let s;
let wallet;

before(async () => {
  env = await setupEnv();
  keyring = await privateKeyring();
  s = await openSession(env, { keyringEnv: keyring.env });
  wallet = ethers.Wallet.createRandom();
  await env.chain.registerName('keydemo', wallet.address);
  await s.signIn('biz', wallet.privateKey, PW);
});
after(async () => {
  if (s) await s.close();
  if (keyring) await keyring.close();
  if (env) await env.close();
});

const claim = async () => {
  await s.show('settings');
  await s.page.waitForFunction(() => !document.getElementById('dkClaim').disabled);
  await s.page.fill('#dkName', 'keydemo');
  return s.textAfter(() => s.page.click('#dkClaim'), 'dkClaimOut', /^(Key for|Claim failed)/);
};

const call = async () => {
  await s.show('pay');
  await s.page.fill('#actName', 'keydemo');
  await s.page.fill('#actTarget', 'keydemo#echo');
  return s.textAfter(() => s.page.click('#actCall'), 'actOut', /^(✅|Call failed|No stored|The key)/);
};

// the call's own requests (the inbox badge poll may reach the rail meanwhile)
const callRequests = () => env.rail.requests('POST /api/sld/:name/invoke').length + env.rail.requests('GET /api/wallet/credits/:name').length;

test('a locked keychain: the key is not read and nothing is sent; a new key that cannot be stored is told as such', async () => {
  env.rail.state.credits.keydemo = 5;
  env.rail.state.services.keydemo = { echo: { price: 0.5 } };
  assert.match(await claim(), /^Key for keydemo\.quorl stored in this computer's keychain/);
  const first = env.rail.state.apiKeys.keydemo;
  assert.match(await call(), /^✅ keydemo\.quorl#echo answered\./);

  keyring.lock();
  const sent = callRequests();
  assert.equal(await call(), 'The key for "keydemo" could not be read from this computer\'s keychain, so nothing was sent: ' + LOCKED);
  assert.equal(callRequests(), sent);
  assert.equal(await s.page.locator('#actBal').textContent(), '');

  assert.equal(await claim(), 'Claim failed: the rail issued a new key for keydemo.quorl, but this computer\'s keychain could not store it (' +
    LOCKED + '). The key stored before no longer works: claim again once the keychain is open.');
  assert.notEqual(env.rail.state.apiKeys.keydemo, first, 'the rail rotated the key');

  // a backup checked meanwhile: the box stays open and says why nothing was recorded
  await s.show('settings');
  await s.page.click('#bkReveal');
  await s.page.click('#bkReveal');
  await textIs(s.page, 'bkKey', wallet.privateKey.toLowerCase());
  await s.page.fill('#bkVerify', wallet.privateKey);
  assert.equal(await s.textAfter(() => s.page.click('#bkConfirm'), 'bkMsg', /./),
    'The copy matches, but the backup could not be recorded in this computer\'s keychain: ' + LOCKED);
  assert.equal(await s.page.locator('#bkBox').isVisible(), true);
  assert.equal(await s.page.inputValue('#bkVerify'), wallet.privateKey);
  await s.page.click('#bkHide');

  // the keychain opens again (the daemon starts anew with the password): a claim stores the key
  await keyring.stop();
  await keyring.start();
  assert.match(await claim(), /^Key for keydemo\.quorl stored/);
  assert.equal(await s.dispatcher.value('apikey_get', { name: 'keydemo' }), env.rail.state.apiKeys.keydemo);
  assert.match(await call(), /^✅ keydemo\.quorl#echo answered\./);
});

// Every view that reads a name's key, with the keychain locked: it says the key could not be read,
// never that none is stored, and asks nothing of the rail with it.
const KEY_SITES = [
  { what: 'the spending identity', page: 'pay', fill: { payName: 'keydemo' }, press: 'payLink', out: 'payBal', routes: ['GET /api/wallet/credits/:name'] },
  { what: 'the inbox', page: 'inbox', fill: { ibName: 'keydemo' }, press: 'ibOpen', out: 'ibList', routes: ['GET /api/msg/wallet/inbox'] },
  { what: 'the capability editor', page: 'caps', fill: { cpName: 'keydemo' }, press: 'cpLoad', out: 'cpOut', routes: ['GET /api/sld/:name/logic/raw'] },
  { what: 'a contacts claim', page: 'reach', fill: { rcName: 'keydemo' }, press: 'ctClaim', out: 'ctOut', routes: ['POST /api/leads/claim'], prefix: 'Could not claim: ' },
];

test('a locked keychain at every view that reads a name\'s key: the read is told as failed and nothing is sent', async () => {
  await keyring.stop();
  await keyring.start();
  assert.match(await claim(), /^Key for keydemo\.quorl stored/);
  keyring.lock();
  const unread = 'The key for "keydemo" could not be read from this computer\'s keychain, so nothing was sent: ' + LOCKED;
  for (const site of KEY_SITES) {
    await s.show(site.page);
    for (const [id, v] of Object.entries(site.fill)) await s.page.fill('#' + id, v);
    const sent = site.routes.map((r) => env.rail.requests(r).length);
    assert.equal(await s.textAfter(() => s.page.click('#' + site.press), site.out, /keychain|No stored|no key|Loading|Claiming|Opening|credits/i),
      (site.prefix || '') + unread, site.what);
    assert.deepEqual(site.routes.map((r) => env.rail.requests(r).length), sent, site.what);
  }
});

test('a funding reads the name\'s key before it pays: with the keychain locked it stops with nothing paid', async () => {
  await keyring.stop();
  await keyring.start();
  assert.match(await claim(), /^Key for keydemo\.quorl stored/);
  await env.chain.mint(wallet.address, ethers.parseUnits('10', 18));
  await env.chain.fundGas(wallet.address, ethers.parseEther('1'));
  await s.show('pay');
  await s.page.fill('#payName', 'keydemo');
  await s.textAfter(() => s.page.click('#payLink'), 'payBal', /credits|unavailable/);
  keyring.lock();
  await s.page.fill('#payFundAmt', '2');
  const signs = s.commands.filter((c) => c.cmd === 'signer_sign_transaction').length;
  const out = await s.textAfter(() => s.page.click('#payFund'), 'payFundOut', /keychain|Credited|crediting failed/);
  assert.equal(out, 'Fund failed: The key for "keydemo" could not be read from this computer\'s keychain, so nothing was sent: ' + LOCKED);
  assert.equal(s.commands.filter((c) => c.cmd === 'signer_sign_transaction').length, signs);
  assert.equal(await env.chain.balance(wallet.address), ethers.parseUnits('10', 18));
});

test('a backup status read while the keychain is locked says it could not be read, not that the account is not backed up', async () => {
  await keyring.stop();
  await keyring.start();
  await s.show('settings');
  await s.page.click('#bkReveal');
  await s.page.click('#bkReveal');
  await textIs(s.page, 'bkKey', wallet.privateKey.toLowerCase());
  await s.page.fill('#bkVerify', wallet.privateKey);
  await s.textAfter(() => s.page.click('#bkConfirm'), 'bkStatus', /^Backed up — verified /);
  // the page starts again (its web process ended) while the wallet stays unlocked and the keychain is locked
  keyring.lock();
  await s.page.reload();
  await textIs(s.page, 'bkStatus', 'Whether this account is backed up could not be read from this computer\'s keychain: ' + LOCKED);
  // the keychain opens again: Account & backup shown reads the status anew
  await keyring.stop();
  await keyring.start();
  await s.show('home');
  await s.textAfter(() => s.show('settings'), 'bkStatus', /^Backed up — verified /);
});

test('"Open my wallet" refused by a locked keychain: once it opens, the unlock pane chooses the account just created', async () => {
  await keyring.stop();
  await keyring.start();
  const { page } = s;
  await page.click('#btnLock');
  await page.waitForSelector('#gUnlock:not(.hidden)');
  assert.equal(await page.inputValue('#gAccount'), 'biz');
  // a new account with the same password as the one unlocked last
  await page.click('#gToCreate2');
  await page.fill('#cName', 'fresh');
  await page.fill('#cPw', PW);
  await page.fill('#cPw2', PW);
  await page.click('#cGo');
  await page.waitForSelector('#gPhrase:not(.hidden)');
  // the keyring locks while the words are written down
  keyring.lock();
  await page.check('#pConfirm');
  assert.equal(await s.textAfter(() => page.click('#pDone'), 'gMsg', /^Created/), 'Created — now unlock it: ' + LOCKED);
  await page.waitForSelector('#gStore:not(.hidden)');
  await keyring.stop();
  await keyring.start();
  await page.click('#gStoreRetry');
  await page.waitForSelector('#gUnlock:not(.hidden)');
  assert.equal(await page.inputValue('#gAccount'), 'fresh');
  await page.fill('#gPassword', PW);
  await page.press('#gPassword', 'Enter');
  await page.waitForSelector('#shell:not(.hidden)');
  assert.equal(await page.locator('#sbAccount').textContent(), 'fresh');
});

test('a locked keychain at the worklist and at an outcome mark: each says the key could not be read, and nothing is sent', async () => {
  await keyring.stop();
  await keyring.start();
  const node = 'keydemo.vesk';
  const key = 'rk_keydemo_vesk_keychain';
  env.rail.state.apiKeys[node] = key;
  await s.dispatcher.value('apikey_store', { name: node, key });
  env.rail.state.leads.vesk = [{ id: 'lead-1', handle: '@amy', name: 'Amy', note: '', status: 'claimed', node, claimedAt: Date.now() }];
  const { page } = s;
  await s.show('reach');
  await page.fill('#rcName', node);
  await s.textAfter(() => page.click('#ctRefresh'), 'ctList', /@amy/);

  keyring.lock();
  const unread = 'The key for "' + node + '" could not be read from this computer\'s keychain, so nothing was sent: ' + LOCKED;
  const sent = () => ['GET /api/leads/mine', 'POST /api/leads/status'].map((r) => env.rail.requests(r).length);
  const before = sent();
  assert.equal(await s.textAfter(() => page.click('#ctRefresh'), 'ctOut', /./), 'Could not read your worklist: ' + unread);
  assert.equal(await s.textAfter(() => page.locator('#ctList > div').first().getByText('Contacted').click(), 'ctOut', /./),
    'Could not mark it: ' + unread);
  assert.deepEqual(sent(), before);
  assert.equal(env.rail.state.leads.vesk[0].status, 'claimed');
  assert.match(await page.locator('#ctList').textContent(), /@amy/, 'the list stays as it was');
});

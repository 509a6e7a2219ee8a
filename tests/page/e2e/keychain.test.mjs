// The business key against a real keyring (gnome-keyring on a private bus) that locks while
// the wallet stays unlocked: a key that cannot be read is never taken for a missing one, and a
// claim whose new key cannot be stored says what the rail did, as does a backup check.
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

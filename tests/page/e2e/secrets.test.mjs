// Secrets stay with their account, in Chromium on the real dispatcher: what a lock and the
// next account leave in the document, where a claimed API key is stored, and the older device
// key once it is protected by a password.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { ethers } from 'ethers';
import { setupEnv } from '../harness/env.mjs';
import { openSession } from '../harness/browser.mjs';

const PW = 'first password 1';
const PW2 = 'second password 2';
let env;
before(async () => { env = await setupEnv(); });
after(async () => { if (env) await env.close(); });

// Every text of the document: its markup with the text nodes, and the values typed into fields.
function documentTexts(page) {
  return page.evaluate(() => document.documentElement.outerHTML + '\n' +
    [...document.querySelectorAll('input, textarea')].map((e) => e.value).join('\n'));
}

// The revealing elements that are not hidden.
function shownRevealers(page) {
  return page.evaluate(() => ['bkBox', 'bkHide', 'rvOut', 'rvHide']
    .filter((id) => !document.getElementById(id).classList.contains('hidden')));
}

test('a lock empties the revealed key and phrase, and the next account sees neither', async () => {
  const s = await openSession(env);
  const { page } = s;
  try {
    const made = await s.dispatcher.value('account_create', { name: 'first', password: PW });
    const key = ethers.HDNodeWallet.fromPhrase(made.phrase).privateKey;
    await s.dispatcher.value('account_import', { name: 'second', secret: ethers.Wallet.createRandom().privateKey, password: PW2 });
    await s.dispatcher.value('account_unlock', { name: 'first', password: PW });
    await s.reload();
    await page.waitForSelector('#shell:not(.hidden)');
    await s.show('settings');

    await page.click('#bkReveal');
    await s.textAfter(() => page.click('#bkReveal'), 'bkKey', key);
    await page.fill('#bkVerify', key);
    await page.fill('#rvPw', PW);
    await s.textAfter(() => page.click('#rvGo'), 'rvOut', made.phrase);
    await page.fill('#rvPw', PW);
    const secrets = [key.slice(2), made.phrase, PW];
    const held = (texts) => secrets.filter((x) => texts.toLowerCase().includes(x));
    assert.deepEqual(held(await documentTexts(page)), secrets, 'the key, the phrase and a typed password are on the page');

    await page.click('#btnLock');
    await page.waitForSelector('#gUnlock:not(.hidden)');
    assert.deepEqual(held(await documentTexts(page)), [], 'after the lock');
    assert.deepEqual(await shownRevealers(page), []);

    await s.unlock('second', PW2);
    assert.equal(await page.locator('#sbAccount').textContent(), 'second');
    assert.equal(await page.locator('#pageTitle').textContent(), 'Account & backup');
    assert.deepEqual(held(await documentTexts(page)), [], 'under the second account');
    assert.deepEqual(await shownRevealers(page), []);
    assert.equal(await page.locator('#bkReveal').textContent(), 'Back up this key');
  } finally {
    await s.close();
  }
});

test('a claim answer that names another entry is refused and stores nothing', async () => {
  const s = await openSession(env);
  const { page } = s;
  const wallet = ethers.Wallet.createRandom();
  try {
    await env.chain.registerName('claimed', wallet.address);
    await s.signIn('biz', wallet.privateKey, PW);
    const kept = { _backup_verified: '2024-05-06', _tgbot_claimed: '123456:tg-token', rival: 'qk_live_rival' };
    for (const [name, key] of Object.entries(kept)) await s.dispatcher.value('apikey_store', { name, key });
    const entries = async () => {
      const out = {};
      for (const name of [...Object.keys(kept), 'claimed']) out[name] = await s.dispatcher.value('apikey_get', { name });
      return out;
    };
    await s.show('settings');
    await page.waitForFunction(() => !document.getElementById('dkClaim').disabled);
    await page.fill('#dkName', 'claimed');

    try {
      for (const answered of Object.keys(kept)) {
        env.rail.state.claimAnswerName = answered;
        const claims = env.rail.requests('POST /api/wallet/apikey').length;
        await s.textAfter(() => page.click('#dkClaim'), 'dkClaimOut',
          'Claim failed: the rail\'s answer is for "' + answered + '", not "claimed" — nothing was stored');
        assert.equal(env.rail.requests('POST /api/wallet/apikey').length, claims + 1, 'the rail issued a key');
        assert.deepEqual(await entries(), { ...kept, claimed: null }, answered);
      }
    } finally {
      env.rail.state.claimAnswerName = null;
    }

    const out = await s.textAfter(() => page.click('#dkClaim'), 'dkClaimOut', /^Key for /);
    const issued = env.rail.state.apiKeys.claimed;
    assert.equal(out, 'Key for claimed.quorl stored in this computer\'s keychain (' + issued.slice(0, 14) + '…). Claiming again rotates it.');
    assert.deepEqual(await entries(), { ...kept, claimed: issued });
  } finally {
    await s.close();
  }
});

test('the older device key goes once its protected account unlocks, and stays when the list cannot be written', async () => {
  const cases = [
    // [entries whose writes fail, the element and text the migration ends with, the commands sent, the state after]
    [[], 'sbAccount', 'main', ['account_migrate', 'account_unlock'], { accounts: ['main'], unlocked: 'main', legacy: false }],
    [['accounts-index'], 'gMsg', 'Could not upgrade: credential store failure (memory store: injected fault)', ['account_migrate'],
      { accounts: [], unlocked: null, legacy: true }],
  ];
  for (const [failWrites, id, text, sent, want] of cases) {
    const legacy = ethers.Wallet.createRandom();
    const s = await openSession(env, { seeds: { 'owner-signer': legacy.privateKey.slice(2) }, failWrites });
    const { page } = s;
    try {
      await page.waitForSelector('#gLegacyBox:not(.hidden)');
      await page.fill('#gLegacyPw', PW);
      await page.fill('#gLegacyPw2', PW);
      await s.textAfter(() => page.click('#gMigrate'), id, text);
      assert.deepEqual(s.commands.filter((c) => c.cmd.startsWith('account_')).map((c) => c.cmd), sent);
      const st = await s.dispatcher.value('wallet_state');
      assert.deepEqual({ accounts: st.accounts, unlocked: st.unlocked, legacy: st.legacy_key_present }, want, failWrites.join());
      assert.equal(await page.locator('#gLegacyBox').isVisible(), want.legacy);
    } finally {
      await s.close();
    }
  }
});

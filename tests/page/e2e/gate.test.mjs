// The accounts gate in Chromium, on the real dispatcher and keystore.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { ethers } from 'ethers';
import { setupEnv } from '../harness/env.mjs';
import { openSession, textAfter } from '../harness/browser.mjs';

let env;
before(async () => { env = await setupEnv(); });
after(async () => { if (env) await env.close(); });

const PW = 'correct horse 1';

async function visible(page, id) {
  return page.locator('#' + id).isVisible();
}

async function msg(page) {
  return page.locator('#gMsg').textContent();
}

async function createAccount(page, name, pw = PW) {
  await page.click('#gToCreate');
  await page.fill('#cName', name);
  await page.fill('#cPw', pw);
  await page.fill('#cPw2', pw);
  await page.click('#cGo');
}

test('create shows 24 words once, then confirm and open', async () => {
  const s = await openSession(env);
  const { page } = s;
  try {
    await page.waitForSelector('#gWelcome:not(.hidden)');
    assert.equal(await visible(page, 'gLegacyBox'), false);

    // mismatched passwords send nothing
    await page.click('#gToCreate');
    await page.fill('#cPw', PW);
    await page.fill('#cPw2', PW + 'x');
    const before = s.commands.length;
    await page.click('#cGo');
    assert.equal(await msg(page), 'The two passwords do not match.');
    assert.equal(s.commands.length, before);

    // a short password is the keystore's refusal behind the prefix
    await page.fill('#cPw', 'short12');
    await page.fill('#cPw2', 'short12');
    assert.equal(await textAfter(page, () => page.click('#cGo'), 'gMsg', /^Could not create: /), 'Could not create: use a password of at least 8 characters');

    await page.fill('#cName', '  main  ');
    await page.fill('#cPw', PW);
    await page.fill('#cPw2', PW);
    await page.click('#cGo');
    await page.waitForSelector('#gPhrase:not(.hidden)');
    const cards = await page.locator('#pWords > *').allTextContents();
    assert.equal(cards.length, 24);
    cards.forEach((c, i) => assert.match(c, new RegExp('^' + (i + 1) + '\\. [a-z]+$')));
    const phrase = cards.map((c) => c.replace(/^\d+\. /, '')).join(' ');
    assert.ok(ethers.Mnemonic.isValidMnemonic(phrase));
    const shownAddr = await page.locator('#pAddr').textContent();
    assert.equal(shownAddr, ethers.HDNodeWallet.fromPhrase(phrase).address);
    assert.equal(await page.inputValue('#cPw'), '');
    assert.equal(await page.inputValue('#cPw2'), '');

    // the held password is nowhere on window while the phrase is shown
    const onWindow = await page.evaluate((pw) => {
      const seen = new Set();
      const hits = [];
      const walk = (o, p, depth) => {
        if (!o || typeof o !== 'object' || seen.has(o) || depth > 3) return;
        seen.add(o);
        for (const k of Object.keys(o)) {
          let v;
          try { v = o[k]; } catch (_) { continue; }
          if (typeof v === 'string' && v.includes(pw)) hits.push(p + '.' + k);
          else if (v && typeof v === 'object' && !(v instanceof Node)) walk(v, p + '.' + k, depth + 1);
        }
      };
      walk(window, 'window', 0);
      return { hits, newAccount: window.__newAccount === undefined };
    }, PW);
    assert.deepEqual(onWindow, { hits: [], newAccount: true });

    // disabled until the box is ticked
    assert.equal(await page.isDisabled('#pDone'), true);
    await page.check('#pConfirm');
    assert.equal(await page.isDisabled('#pDone'), false);
    await page.uncheck('#pConfirm');
    assert.equal(await page.isDisabled('#pDone'), true);
    await page.check('#pConfirm');
    await page.click('#pDone');
    assert.equal(await page.locator('#pWords > *').count(), 0);
    await page.waitForSelector('#shell:not(.hidden)');
    assert.equal(await visible(page, 'gate'), false);
    assert.equal(await page.locator('#sbAccount').textContent(), 'main');
    assert.equal(await page.locator('#sbAddr').textContent(), shownAddr);
    assert.equal(await page.locator('#sbAddr').getAttribute('title'), shownAddr);
    assert.equal(await page.inputValue('#addr'), shownAddr);
    assert.equal(await page.locator('#pageTitle').textContent(), 'Overview');

    // the phrase is not shown again, and nothing secret sits in local storage
    const storage = await page.evaluate(() => Object.entries(localStorage));
    for (const [k, v] of storage) {
      assert.match(k, /^kvd\.(page|f\.[A-Za-z]+|chan\.(tg|slack)|machine|account)$/);
      assert.ok(!v.includes(PW) && !phrase.split(' ').slice(0, 3).every((w) => v.includes(w)), k);
    }
    assert.equal(await page.evaluate(() => document.body.innerText.includes('Write these 24 words down') && !document.getElementById('gPhrase').classList.contains('hidden')), false);

    assert.equal(await page.evaluate(() => localStorage.getItem('kvd.account')), 'main', 'the name alone');

    // lock: the unlock pane lists the account, first one chosen
    await page.click('#btnLock');
    await page.waitForSelector('#gUnlock:not(.hidden)');
    assert.deepEqual(await page.locator('#gAccount option').allTextContents(), ['main']);
    assert.equal(await page.inputValue('#gAccount'), 'main');

    // a duplicate name is the keystore's refusal
    await page.click('#gToCreate2');
    await page.fill('#cName', 'main');
    await page.fill('#cPw', PW);
    await page.fill('#cPw2', PW);
    assert.equal(await textAfter(page, () => page.click('#cGo'), 'gMsg', /^Could not create: /), 'Could not create: an account called "main" already exists');
    await page.click('#gCreate .gBack');
    await page.waitForSelector('#gUnlock:not(.hidden)');
    assert.equal(await msg(page), '');

    // wrong password: the page's own words, the field keeps its text
    await page.fill('#gPassword', 'not the password');
    assert.equal(await textAfter(page, () => page.click('#gUnlockBtn'), 'gMsg', /^(?!Unlocking…$)/), 'That password does not open this account.');
    assert.equal(await page.inputValue('#gPassword'), 'not the password');

    // Enter in the password field unlocks
    await page.fill('#gPassword', PW);
    await page.press('#gPassword', 'Enter');
    await page.waitForSelector('#shell:not(.hidden)');
    assert.equal(await page.inputValue('#gPassword'), '');
  } finally {
    await s.close();
  }
});

test('restore from a phrase and from a raw key', async () => {
  const s = await openSession(env);
  const { page } = s;
  try {
    const phraseWallet = ethers.HDNodeWallet.fromMnemonic(ethers.Mnemonic.fromEntropy(ethers.randomBytes(32)));
    const cases = [
      // [name typed, secret typed, password, expected message or address]
      ['bad', 'not a valid phrase at all', PW, { msg: 'Could not restore: that recovery phrase is not valid' }],
      ['  fromphrase ', '  ' + phraseWallet.mnemonic.phrase + '\n', PW, { address: phraseWallet.address, name: 'fromphrase' }],
    ];
    // the same phrase typed one word a line, or with double spaces, reads as its words
    const words = phraseWallet.mnemonic.phrase.split(' ');
    const spaced = [['aline', words.join('\n')], ['spaced', words.join('  ') + ' \t']];
    for (const [name, secret] of spaced) cases.push([name, secret, PW, { address: phraseWallet.address, name }]);
    await page.waitForSelector('#gWelcome:not(.hidden)');
    await page.click('#gToImport');
    for (const [name, secret, pw, want] of cases) {
      await page.fill('#iName', name);
      await page.fill('#iPhrase', secret);
      await page.fill('#iPw', pw);
      if (want.msg) {
        assert.equal(await textAfter(page, () => page.click('#iGo'), 'gMsg', /^Could not restore: /), want.msg);
        assert.equal(await page.inputValue('#iPhrase'), secret);
      } else {
        await page.click('#iGo');
        await page.waitForSelector('#shell:not(.hidden)');
        assert.equal(await page.locator('#sbAccount').textContent(), want.name);
        assert.equal(await page.locator('#sbAddr').textContent(), want.address);
        assert.equal(await page.inputValue('#iPhrase'), '');
        assert.equal(await page.inputValue('#iPw'), '');
        // the next restore from the unlock pane's link
        await page.click('#btnLock');
        await page.waitForSelector('#gUnlock:not(.hidden)');
        await page.click('#gToImport2');
      }
    }
    // a raw key, with its 0x prefix, from the unlock pane's link
    const keyWallet = ethers.Wallet.createRandom();
    await page.fill('#iName', 'fromkey');
    await page.fill('#iPhrase', keyWallet.privateKey);
    await page.fill('#iPw', PW);
    await page.click('#iGo');
    await page.waitForSelector('#shell:not(.hidden)');
    assert.equal(await page.locator('#sbAddr').textContent(), keyWallet.address);
    const st = await s.dispatcher.value('wallet_state');
    assert.deepEqual(st.accounts, ['fromphrase', 'aline', 'spaced', 'fromkey']);
  } finally {
    await s.close();
  }
});

test('the older device key becomes the first account', async () => {
  const legacy = ethers.Wallet.createRandom();
  const s = await openSession(env, { seeds: { 'owner-signer': legacy.privateKey.slice(2) } });
  const { page } = s;
  try {
    await page.waitForSelector('#gLegacyBox:not(.hidden)');
    assert.equal(await page.locator('#gLegacyName').textContent(), '"main"');
    await page.fill('#gLegacyPw', 'short');
    await page.fill('#gLegacyPw2', 'short');
    assert.equal(await textAfter(page, () => page.click('#gMigrate'), 'gMsg', /^Could not upgrade: /), 'Could not upgrade: use a password of at least 8 characters');
    await page.fill('#gLegacyPw', PW);
    await page.fill('#gLegacyPw2', PW);
    await page.click('#gMigrate');
    await page.waitForSelector('#shell:not(.hidden)');
    assert.equal(await page.locator('#sbAccount').textContent(), 'main');
    assert.equal(await page.locator('#sbAddr').textContent(), legacy.address);
    assert.equal(await page.inputValue('#gLegacyPw'), '');
    assert.equal(await page.inputValue('#gLegacyPw2'), '');
  } finally {
    await s.close();
  }
});

test('the older device key is offered whatever accounts exist, under a free name, behind a repeated password', async () => {
  const legacy = ethers.Wallet.createRandom();
  const s = await openSession(env, { seeds: { 'owner-signer': legacy.privateKey.slice(2) } });
  const { page } = s;
  const migrations = () => s.commands.filter((c) => c.cmd === 'account_migrate').length;
  try {
    await page.waitForSelector('#gLegacyBox:not(.hidden)');
    // a mismatched repeat sends nothing and stores nothing
    await page.fill('#gLegacyPw', PW);
    await page.fill('#gLegacyPw2', PW + 'x');
    await page.click('#gMigrate');
    assert.equal(await msg(page), 'The two passwords do not match.');
    assert.equal(migrations(), 0);
    const st = await s.dispatcher.value('wallet_state');
    assert.deepEqual([st.accounts, st.legacy_key_present], [[], true]);

    // a new account first, under the suggested name
    await createAccount(page, 'main');
    await page.waitForSelector('#gPhrase:not(.hidden)');
    assert.equal(await visible(page, 'gLegacyBox'), false, 'not beside the phrase');
    await page.check('#pConfirm');
    await page.click('#pDone');
    await page.waitForSelector('#shell:not(.hidden)');
    await page.click('#btnLock');
    await page.waitForSelector('#gUnlock:not(.hidden)');
    assert.equal(await visible(page, 'gLegacyBox'), true);
    assert.equal(await page.locator('#gLegacyName').textContent(), '"main-2"');
    assert.equal(await page.inputValue('#gLegacyPw'), '', 'typed passwords go with the unlock');

    // pressed twice: one migration
    await page.fill('#gLegacyPw', PW);
    await page.fill('#gLegacyPw2', PW);
    await page.evaluate(() => { const b = document.getElementById('gMigrate'); b.click(); b.click(); });
    await page.waitForSelector('#shell:not(.hidden)');
    assert.equal(migrations(), 1);
    assert.equal(await page.locator('#sbAccount').textContent(), 'main-2');
    assert.equal(await page.locator('#sbAddr').textContent(), legacy.address);
    const after = await s.dispatcher.value('wallet_state');
    assert.deepEqual([after.accounts, after.legacy_key_present], [['main', 'main-2'], false]);
    await page.click('#btnLock');
    await page.waitForSelector('#gUnlock:not(.hidden)');
    assert.equal(await visible(page, 'gLegacyBox'), false, 'the protected key is offered no more');
  } finally {
    await s.close();
  }
});

test('a second press of Create or Restore while the first runs does nothing', async () => {
  const s = await openSession(env);
  const { page } = s;
  const sent = (cmd) => s.commands.filter((c) => c.cmd === cmd).length;
  const pressTwice = (id) => page.evaluate((i) => { const b = document.getElementById(i); b.click(); b.click(); }, id);
  try {
    await page.waitForSelector('#gWelcome:not(.hidden)');
    await page.click('#gToCreate');
    await page.fill('#cName', 'dbl');
    await page.fill('#cPw', PW);
    await page.fill('#cPw2', PW);
    await pressTwice('cGo');
    await page.waitForSelector('#gPhrase:not(.hidden)');
    assert.equal(sent('account_create'), 1);
    assert.equal(await msg(page), '');
    await page.check('#pConfirm');
    await page.click('#pDone');
    await page.waitForSelector('#shell:not(.hidden)');
    await page.click('#btnLock');
    await page.waitForSelector('#gUnlock:not(.hidden)');

    await page.click('#gToImport2');
    await page.fill('#iName', 'dbl2');
    await page.fill('#iPhrase', ethers.Wallet.createRandom().privateKey);
    await page.fill('#iPw', PW);
    await pressTwice('iGo');
    await page.waitForSelector('#shell:not(.hidden)');
    assert.equal(sent('account_import'), 1);
    assert.equal(await msg(page), '');
    assert.equal(await page.locator('#sbAccount').textContent(), 'dbl2');
  } finally {
    await s.close();
  }
});

test('last page and typed fields come back after a reload', async () => {
  const s = await openSession(env);
  const { page } = s;
  try {
    await createAccount(page, 'main');
    await page.waitForSelector('#gPhrase:not(.hidden)');
    await page.check('#pConfirm');
    await page.click('#pDone');
    await page.waitForSelector('#shell:not(.hidden)');
    const nav = [['settings', 'Account & backup'], ['market', 'Rent or buy a chip'], ['pay', 'Spend & fund']];
    for (const [key, title] of nav) {
      await page.click('.navb[data-page="' + key + '"]');
      assert.equal(await page.locator('#pageTitle').textContent(), title);
      assert.deepEqual(await page.locator('.navb.on').evaluateAll((b) => b.map((x) => x.dataset.page)), [key]);
      assert.equal(await page.evaluate(() => localStorage.getItem('kvd.page')), key);
      assert.equal(await page.locator('#content > [data-page="home"]').first().isVisible(), false);
    }
    // a typed field is kept; a value the page puts in itself is not
    await page.evaluate(() => { document.getElementById('addr').value = '0xset-by-page'; });
    await page.click('.navb[data-page="home"]');
    await page.fill('#q', 'typed query');
    await page.fill('#addr', '0x00000000000000000000000000000000000000aa');
    await page.click('.navb[data-page="pay"]');
    await s.dispatcher.value('account_lock');
    await s.reload();
    await page.waitForSelector('#gUnlock:not(.hidden)');
    await page.fill('#gPassword', PW);
    await page.click('#gUnlockBtn');
    await page.waitForSelector('#shell:not(.hidden)');
    assert.equal(await page.locator('#pageTitle').textContent(), 'Spend & fund');
    assert.deepEqual(await page.locator('.navb.on').evaluateAll((b) => b.map((x) => x.dataset.page)), ['pay']);
    assert.equal(await page.evaluate(() => localStorage.getItem('kvd.f.addr')), '0x00000000000000000000000000000000000000aa');
    assert.equal(await page.evaluate(() => localStorage.getItem('kvd.f.q')), null);

    // an emptied field is not restored; an unknown stored page shows no section
    await page.click('.navb[data-page="home"]');
    await page.fill('#addr', '');
    await page.evaluate(() => localStorage.setItem('kvd.page', 'nowhere'));
    await s.dispatcher.value('account_lock');
    await s.reload();
    await page.waitForSelector('#gUnlock:not(.hidden)');
    assert.equal(await page.inputValue('#addr'), '');
    await page.fill('#gPassword', PW);
    await page.click('#gUnlockBtn');
    await page.waitForSelector('#shell:not(.hidden)');
    assert.equal(await page.locator('#pageTitle').textContent(), 'Overview');
    assert.equal(await page.locator('.navb.on').count(), 0);
    assert.equal(await page.locator('#content > [data-page]:visible').count(), 0);
  } finally {
    await s.close();
  }
});

test('without the bridge: the preview gate and no command', async () => {
  const s = await openSession(env, { bridge: false });
  const { page } = s;
  try {
    await page.waitForSelector('#gBrowser:not(.hidden)');
    assert.equal(await page.locator('#gBrowser').textContent(),
      'Browser preview: accounts and signing need the desktop app. Read-only features still work below.');
    assert.equal(await visible(page, 'gWelcome'), true);
    assert.equal(await page.isDisabled('#gToCreate'), true);
    assert.equal(await page.isDisabled('#gToImport'), true);
    assert.equal(await page.locator('#btnWallet').textContent(), 'Refresh');
    assert.equal(await page.evaluate(() => typeof window.__KRELL__), 'undefined');
    assert.deepEqual(s.errors, []);
  } finally {
    await s.close();
  }
});

test('the gate covers the window until the wallet state is known; an unreadable state stays behind it', async () => {
  const s = await openSession(env, { bridge: false });
  const { page } = s;
  try {
    // a bridge whose wallet state the test answers; every other command fails
    await s.context.addInitScript(() => {
      const held = {};
      const state = new Promise((resolve, reject) => { held.resolve = resolve; held.reject = reject; });
      const invoke = (cmd) => {
        if (cmd !== 'wallet_state') return Promise.reject('not in this test');
        held.asked = true;
        return state;
      };
      Object.defineProperty(window, 'heldState', { value: held });
      Object.defineProperty(window, '__KRELL__', { value: Object.freeze({ core: Object.freeze({ invoke }) }) });
    });
    await s.reload();
    await page.waitForFunction(() => window.heldState.asked === true);
    const shown = () => page.evaluate(() => ['gate', 'shell', 'gWelcome', 'gUnlock', 'gCreate', 'gPhrase', 'gImport']
      .filter((id) => document.getElementById(id).checkVisibility()));
    assert.deepEqual(await shown(), ['gate']);
    await textAfter(page, () => page.evaluate(() => window.heldState.reject('the shell is not answering')), 'gMsg',
      'Wallet state unavailable: the shell is not answering');
    assert.equal(await visible(page, 'gMsg'), true);
    assert.deepEqual(await shown(), ['gate']);
  } finally {
    await s.close();
  }
});

test("at the window's size the gate's answer is in view, and each pane focuses its first field", async () => {
  const s = await openSession(env);
  const { page } = s;
  try {
    await page.setViewportSize({ width: 1100, height: 760 });
    await page.waitForSelector('#gWelcome:not(.hidden)');
    const focused = () => page.evaluate(() => document.activeElement && document.activeElement.id);
    const inView = (id) => page.evaluate((i) => {
      const r = document.getElementById(i).getBoundingClientRect();
      return r.height > 0 && r.top >= 0 && r.bottom <= window.innerHeight;
    }, id);
    await page.click('#gToCreate');
    assert.equal(await focused(), 'cName');
    await page.click('#gCreate .gBack');
    await page.waitForSelector('#gWelcome:not(.hidden)');
    await page.click('#gToImport');
    assert.equal(await focused(), 'iName');
    await page.fill('#iPhrase', 'not a valid phrase at all');
    await page.fill('#iPw', PW);
    assert.equal(await textAfter(page, () => page.click('#iGo'), 'gMsg', /^Could not restore: /), 'Could not restore: that recovery phrase is not valid');
    assert.equal(await inView('gMsg'), true, 'the answer in view');
    assert.equal(await inView('iGo'), true, 'the button pressed stays in view');
    await s.dispatcher.value('account_create', { name: 'main', password: PW });
    await page.click('#gImport .gBack');
    await page.waitForSelector('#gUnlock:not(.hidden)');
    assert.equal(await focused(), 'gPassword');
  } finally {
    await s.close();
  }
});

test('a locked keyring shows how to unlock it, never the newcomer pane, and Try again finds the accounts', async () => {
  const s = await openSession(env, { seeds: { 'accounts-index': '["main","spare"]' }, lockedStore: true });
  const { page } = s;
  try {
    await page.waitForSelector('#gStore:not(.hidden)');
    assert.equal(await page.locator('#gStoreHead').textContent(), 'Your keyring is locked');
    assert.match(await page.locator('#gStoreText').textContent(), /Unlock it: .* Then press Try again\.$/);
    assert.equal(await page.locator('#gStoreError').textContent(), 'no access to the credential store (memory store: locked)');
    for (const pane of ['gWelcome', 'gUnlock', 'gLegacyBox']) assert.equal(await visible(page, pane), false, pane);

    // Try again on a keyring still locked says so
    assert.equal(await textAfter(page, () => page.click('#gStoreRetry'), 'gMsg', /./), 'The keyring is still locked: unlock it, then press Try again.');
    assert.equal(await visible(page, 'gStore'), true);

    await s.dispatcher.value('harness:clear-faults');  // the user unlocks the keyring
    await page.click('#gStoreRetry');
    await page.waitForSelector('#gUnlock:not(.hidden)');
    assert.deepEqual(await page.locator('#gAccount option').allTextContents(), ['main', 'spare']);
    assert.equal(await visible(page, 'gStore'), false);
  } finally {
    await s.close();
  }
});

test('a migration tried again with another password is refused, and the gate shows the account it left', async () => {
  const legacy = ethers.Wallet.createRandom();
  const s = await openSession(env, { seeds: { 'owner-signer': legacy.privateKey.slice(2) }, failWrites: ['accounts-index'] });
  const { page } = s;
  const migrate = (pw) => textAfter(page, async () => {
    await page.fill('#gLegacyPw', pw);
    await page.fill('#gLegacyPw2', pw);
    await page.click('#gMigrate');
  }, 'gMsg', /^Could not upgrade: /);
  try {
    await page.waitForSelector('#gLegacyBox:not(.hidden)');
    // the record is stored under the first password, its listing fails
    assert.equal(await migrate(PW), 'Could not upgrade: credential store failure (memory store: injected fault)');
    await s.dispatcher.value('harness:clear-faults');
    assert.equal(await migrate(PW + ' other'), 'Could not upgrade: an account called "main" already exists');
    await page.waitForSelector('#gUnlock:not(.hidden)');
    assert.deepEqual(await page.locator('#gAccount option').allTextContents(), ['main']);
    assert.equal(await page.locator('#gLegacyName').textContent(), '"main-2"');
    assert.equal(await msg(page), 'Could not upgrade: an account called "main" already exists', 'the message stays');

    await page.fill('#gPassword', PW);
    await page.click('#gUnlockBtn');
    await page.waitForSelector('#shell:not(.hidden)');
    assert.equal(await page.locator('#sbAddr').textContent(), legacy.address, 'the first password opens it');
  } finally {
    await s.close();
  }
});

test('the unlock pane chooses the account just locked, and at start-up the last one unlocked here', async () => {
  const s = await openSession(env);
  const { page } = s;
  try {
    for (const name of ['one', 'two', 'three']) await s.dispatcher.value('account_create', { name, password: PW });
    await s.reload();
    await page.waitForSelector('#gUnlock:not(.hidden)');
    assert.equal(await page.inputValue('#gAccount'), 'one', 'none unlocked here yet: the first');
    await s.unlock('three', PW);

    const cases = [
      ['Lock wallet', () => page.click('#btnLock')],
      ['a restart', async () => { await s.dispatcher.value('account_lock'); await s.reload(); }],
    ];
    for (const [what, lock] of cases) {
      await lock();
      await page.waitForSelector('#gUnlock:not(.hidden)');
      assert.equal(await page.inputValue('#gAccount'), 'three', what);
      await page.fill('#gPassword', PW);
      await page.press('#gPassword', 'Enter');
      await page.waitForSelector('#shell:not(.hidden)');
      assert.equal(await page.locator('#sbAccount').textContent(), 'three', what + ': the account in use is opened');
      assert.equal(await page.locator('#sbAccount').getAttribute('title'), 'three', 'the whole name as its tooltip');
    }

    // a kept name no longer listed: the first
    await s.dispatcher.value('account_lock');
    await page.evaluate(() => localStorage.setItem('kvd.account', 'gone'));
    await s.reload();
    await page.waitForSelector('#gUnlock:not(.hidden)');
    assert.equal(await page.inputValue('#gAccount'), 'one');
  } finally {
    await s.close();
  }
});

test('the unlock pane keeps the account the user chose across the gate\'s back links and a wrong password', async () => {
  const s = await openSession(env);
  const { page } = s;
  try {
    for (const name of ['n07', 'n08', 'n42']) await s.dispatcher.value('account_create', { name, password: PW });
    await s.reload();
    await s.unlock('n42', PW);
    await page.click('#btnLock');
    await page.waitForSelector('#gUnlock:not(.hidden)');
    assert.equal(await page.inputValue('#gAccount'), 'n42');
    await page.selectOption('#gAccount', 'n07');
    for (const link of ['#gToCreate2', '#gToImport2']) {
      await page.click(link);
      await page.click('#gCreate:not(.hidden) .gBack, #gImport:not(.hidden) .gBack');
      await page.waitForSelector('#gUnlock:not(.hidden)');
      assert.equal(await page.inputValue('#gAccount'), 'n07', link + ' and back');
    }
    await page.fill('#gPassword', PW + 'x');
    await textAfter(page, () => page.press('#gPassword', 'Enter'), 'gMsg', /password/);
    assert.equal(await page.inputValue('#gAccount'), 'n07', 'after a wrong password');
    await page.click('#gToCreate2');
    await page.click('#gCreate .gBack');
    await page.waitForSelector('#gUnlock:not(.hidden)');
    await page.fill('#gPassword', PW);
    await page.press('#gPassword', 'Enter');
    await page.waitForSelector('#shell:not(.hidden)');
    assert.equal(await page.locator('#sbAccount').textContent(), 'n07');
  } finally {
    await s.close();
  }
});

test('an account list with no room left is told in plain words', async () => {
  // twelve names of 100 characters: 1,237 of the list's 1,280 code units
  const names = Array.from({ length: 12 }, (_, i) => String.fromCharCode(97 + i).repeat(100));
  const s = await openSession(env, { seeds: { 'accounts-index': JSON.stringify(names) } });
  const { page } = s;
  try {
    await page.waitForSelector('#gUnlock:not(.hidden)');
    await page.click('#gToCreate2');
    await page.fill('#cName', 'z'.repeat(41));
    await page.fill('#cPw', PW);
    await page.fill('#cPw2', PW);
    assert.equal(await textAfter(page, () => page.click('#cGo'), 'gMsg', /^Could not create: /),
      'Could not create: the list of accounts on this computer is full; a shorter name may still fit');
    await page.fill('#cName', 'z'.repeat(40));
    await page.fill('#cPw', PW);
    await page.fill('#cPw2', PW);
    await page.click('#cGo');
    await page.waitForSelector('#gPhrase:not(.hidden)');
  } finally {
    await s.close();
  }
});

test('an upgrade of the older key into a full list says the list is full, with no advice on a name the gate chose', async () => {
  // 1,276 of the list's 1,280 code units: "main" does not fit
  const names = [...Array.from({ length: 12 }, (_, i) => String.fromCharCode(97 + i).repeat(100)), 'm'.repeat(36)];
  const s = await openSession(env, { seeds: { 'accounts-index': JSON.stringify(names), 'owner-signer': '11'.repeat(32) } });
  const { page } = s;
  try {
    await page.waitForSelector('#gLegacyBox:not(.hidden)');
    await page.fill('#gLegacyPw', PW);
    await page.fill('#gLegacyPw2', PW);
    assert.equal(await textAfter(page, () => page.click('#gMigrate'), 'gMsg', /^Could not upgrade: /),
      'Could not upgrade: the list of accounts on this computer is full');
  } finally {
    await s.close();
  }
});

test('an account listed whose record is gone says so at unlock, and its name created again says the new account replaced it', async () => {
  const s = await openSession(env, { seeds: { 'accounts-index': JSON.stringify(['ghost']) } });
  const { page } = s;
  try {
    await page.waitForSelector('#gUnlock:not(.hidden)');
    await page.fill('#gPassword', PW);
    assert.equal(await textAfter(page, () => page.click('#gUnlockBtn'), 'gMsg', /^(?!Unlocking…$)/),
      'The record of "ghost" is missing from this computer\'s keychain: restore the account from its recovery phrase under that name.');
    await page.click('#gToCreate2');
    await page.fill('#cName', 'ghost');
    await page.fill('#cPw', PW);
    await page.fill('#cPw2', PW);
    await page.click('#cGo');
    await page.waitForSelector('#gPhrase:not(.hidden)');
    assert.equal(await msg(page), 'The record of "ghost" was missing from this computer\'s keychain: "ghost" is now this new account, ' +
      'with a new address.');
  } finally {
    await s.close();
  }
});

test('Enter in the repeated password of the older key presses its button', async () => {
  const s = await openSession(env, { seeds: { 'owner-signer': '11'.repeat(32) } });
  const { page } = s;
  try {
    await page.waitForSelector('#gLegacyBox:not(.hidden)');
    await page.fill('#gLegacyPw', PW);
    await page.fill('#gLegacyPw2', PW + 'x');
    assert.equal(await textAfter(page, () => page.press('#gLegacyPw2', 'Enter'), 'gMsg', /./), 'The two passwords do not match.');
    await page.fill('#gLegacyPw2', PW);
    await page.press('#gLegacyPw2', 'Enter');
    await page.waitForSelector('#shell:not(.hidden)');
    assert.equal(await page.locator('#sbAccount').textContent(), 'main');
  } finally {
    await s.close();
  }
});

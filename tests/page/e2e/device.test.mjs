// The Account & backup page and "Act as your business" in Chromium with the real dispatcher:
// device key and proof, backup export and verification, phrase reveal, the API-key claim
// through the credential store, business calls, machine registration and the e-mail link.
import { test, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { ethers } from 'ethers';
import { setupEnv } from '../harness/env.mjs';
import { openSession, textIs, uncoverShell } from '../harness/browser.mjs';

const PW = 'device password 1';
const PROOF = 'Corvane Wallet — ownership proof';
let env;
let s;
let wallet;

const text = (id) => s.page.locator('#' + id).textContent();
const waitText = (id, want) => textIs(s.page, id, want);
// the text a click on the button `button` leaves in `id`
const clicked = (button, id, want) => s.textAfter(() => s.page.click(button), id, want);

async function unlock(name, password) {
  await s.unlock(name, password);
  await s.show('settings');
}

before(async () => {
  env = await setupEnv();
  s = await openSession(env);
  wallet = ethers.Wallet.createRandom();
  await s.dispatcher.value('account_import', { name: 'biz', secret: wallet.privateKey, password: PW });
  await s.reload();
});
after(async () => { if (s) await s.close(); if (env) await env.close(); });
beforeEach(() => env.rail.clearFailures());

test('locked at start: no device key, only create enabled; create while locked says so', async () => {
  await waitText('dkStatus', 'No device key yet — create one to hold your signing key on this computer.');
  assert.deepEqual(await s.page.evaluate(() => ['dkCreate', 'dkSign', 'dkClaim'].map((i) => document.getElementById(i).disabled)), [false, true, true]);
  // the panel as it stands behind the unlock pane
  await uncoverShell(s.page);
  await s.show('settings');
  await clicked('#dkCreate', 'dkStatus', /^Could not create key: /);
  assert.equal(await text('dkStatus'), 'Could not create key: create or unlock an account first');
  assert.equal(await text('dkOut'), '');
});

test('after an unlock: the address, the proof signature, the claim enabled', async () => {
  await unlock('biz', PW);
  await waitText('dkStatus', 'This computer signs as ' + wallet.address);
  assert.deepEqual(await s.page.evaluate(() => ['dkCreate', 'dkSign', 'dkClaim'].map((i) => document.getElementById(i).disabled)), [true, false, false]);
  assert.equal(await text('dkCreate'), 'Device key exists');
  const sigs = [];
  for (let i = 0; i < 2; i++) {
    await clicked('#dkSign', 'dkOut', /^Signed /);
    const out = await text('dkOut');
    const sig = out.split('  →  ')[1];
    assert.equal(out, 'Signed "' + PROOF + '"  →  ' + sig);
    assert.match(sig, /^0x[0-9a-f]{130}$/);
    assert.equal(ethers.verifyMessage(PROOF, sig), wallet.address);
    sigs.push(sig);
  }
  assert.equal(sigs[0], sigs[1]);
  assert.equal(new TextEncoder().encode(PROOF).length, 34);
});

test('backup: two clicks reveal the real key, a matching copy marks its account', async () => {
  // the status read after the unlock
  await waitText('bkStatus', /^⚠️ NOT backed up/);
  // the arming runs out by itself: its 8000 ms timer is held here and run when the test says
  await s.page.evaluate(() => {
    const orig = window.setTimeout;
    window.__origSetTimeout = orig;
    window.setTimeout = (fn, ms, ...a) => {
      if (ms !== 8000) return orig(fn, ms, ...a);
      window.__armingEnds = () => fn(...a);
      return orig(() => {}, 0);
    };
  });
  await s.page.click('#bkReveal');
  assert.equal(await text('bkReveal'), 'Click again to reveal — make sure nobody can see your screen');
  assert.ok(await s.page.locator('#bkBox').evaluate((e) => e.classList.contains('hidden')));
  await s.page.evaluate(() => window.__armingEnds());
  await waitText('bkReveal', 'Back up this key');
  assert.ok(!s.commands.some((c) => c.cmd === 'signer_export'));
  await s.page.evaluate(() => { window.setTimeout = window.__origSetTimeout; });
  await s.page.click('#bkReveal');
  await s.page.click('#bkReveal');
  await waitText('bkKey', wallet.privateKey.toLowerCase());
  assert.equal(await text('bkReveal'), 'Back up this key');
  assert.ok(await s.page.locator('#bkHide').isVisible());

  const cases = [
    [wallet.privateKey.slice(2), '❌ That does not match — check what you saved and paste it again.'],
    // the last digit changed (the random key may already end in 0)
    [wallet.privateKey.slice(0, -1) + (wallet.privateKey.endsWith('0') ? '1' : '0'), '❌ That does not match — check what you saved and paste it again.'],
  ];
  for (const [pasted, want] of cases) {
    await s.page.fill('#bkVerify', pasted);
    await clicked('#bkConfirm', 'bkMsg', want);
  }
  const mark = '_backup_verified:' + wallet.address;
  assert.equal(await s.dispatcher.value('apikey_get', { name: mark }), null);
  await s.page.fill('#bkVerify', '  ' + wallet.privateKey.toUpperCase().replace('0X', '0x') + '  ');
  const today = new Date().toISOString().slice(0, 10);
  await clicked('#bkConfirm', 'bkStatus', 'Backed up — verified ' + today + '. Re-run any time.');
  assert.equal(await s.dispatcher.value('apikey_get', { name: mark }), today);
  assert.equal(await text('bkKey'), '');
  assert.ok(await s.page.locator('#bkBox').evaluate((e) => e.classList.contains('hidden')));
  // nothing of the key reached local storage
  const stored = await s.page.evaluate(() => Object.keys(localStorage).map((k) => localStorage.getItem(k)).join('\n'));
  assert.ok(!stored.toLowerCase().includes(wallet.privateKey.slice(2).toLowerCase()));
});

test('reveal: wrong password, raw key, phrase; the marker counts for its own account only; locked status', async () => {
  await s.page.fill('#rvPw', 'not the password');
  await clicked('#rvGo', 'rvOut', 'That password does not open this account.');
  assert.equal(await s.page.inputValue('#rvPw'), 'not the password');
  await s.page.fill('#rvPw', PW);
  await clicked('#rvGo', 'rvOut', 'This account was imported from a raw key:' + '\n' + wallet.privateKey.toLowerCase());
  assert.equal(await s.page.inputValue('#rvPw'), '');
  await s.page.click('#rvHide');
  assert.equal(await text('rvOut'), '');
  assert.ok(!(await s.page.locator('#rvOut').isVisible()));

  const made = await s.dispatcher.value('account_create', { name: 'second', password: PW });
  // an older marker, which names no account, counts for none
  await s.dispatcher.value('apikey_store', { name: '_backup_verified', key: '2024-05-06' });
  await s.textAfter(() => unlock('second', PW), 'bkStatus', /^⚠️ NOT backed up — /);
  await s.page.fill('#rvPw', PW);
  await clicked('#rvGo', 'rvOut', made.phrase);

  // locked behind the page's back: the reveal refuses, and the next start-up's status says so
  await s.dispatcher.value('account_lock');
  await clicked('#rvGo', 'rvOut', 'Could not show it: unlock the wallet first');
  await s.reload();
  await waitText('bkStatus', 'Wallet locked — unlock your account to back up.');
  assert.equal(await s.page.locator('#bkReveal').isDisabled(), true);
  // the verified account reads backed up again
  const today = new Date().toISOString().slice(0, 10);
  await s.textAfter(() => unlock('biz', PW), 'bkStatus', 'Backed up — verified ' + today + '. Re-run any time.');
});

test('API-key claim: the rail issues the key, the credential store holds it, refusals in page words', async () => {
  await env.chain.registerName('walletdemo', wallet.address);
  await env.chain.registerName('notmine', ethers.Wallet.createRandom().address);
  await s.page.waitForFunction(() => !document.getElementById('dkClaim').disabled);
  const claim = async (name) => {
    await s.page.fill('#dkName', name);
    return clicked('#dkClaim', 'dkClaimOut', /^(Key for|Claim failed|Enter)/);
  };
  // the claim's own requests (the inbox badge poll may reach the rail meanwhile)
  const claimRequests = () => env.rail.requests('GET /api/wallet/challenge').length + env.rail.requests('POST /api/wallet/apikey').length;
  const before = claimRequests();
  assert.equal(await claim('   '), 'Enter a name first.');
  assert.equal(claimRequests(), before);

  const out = await claim('  WalletDemo.QUORL ');
  const key = env.rail.state.apiKeys.walletdemo;
  assert.ok(key);
  assert.equal(out, 'Key for walletdemo.quorl stored in this computer\'s keychain (' + key.slice(0, 14) + '…). Claiming again rotates it.');
  assert.equal(await s.dispatcher.value('apikey_get', { name: 'walletdemo' }), key);
  assert.equal(env.rail.requests('GET /api/wallet/challenge').at(-1).query.name, 'walletdemo');
  // the page reads it back as the name key: the spending identity's credits read carries it
  await s.show('pay');
  await s.page.fill('#payName', 'WalletDemo');
  await clicked('#payLink', 'payBal', /credits|unavailable/);
  assert.equal(env.rail.requests('GET /api/wallet/credits/:name').at(-1).authorization, 'Bearer ' + key);
  await s.show('settings');
  // claiming again rotates it
  await claim('walletdemo');
  assert.notEqual(env.rail.state.apiKeys.walletdemo, key);
  assert.equal(await s.dispatcher.value('apikey_get', { name: 'walletdemo' }), env.rail.state.apiKeys.walletdemo);

  const refusals = [
    ['notmine', 'Claim failed: this device key does not own that name on-chain — transfer the name to the device address first'],
    ['nobody', 'Claim failed: that name is not registered'],
  ];
  for (const [name, want] of refusals) assert.equal(await claim(name), want);
  assert.equal(await s.dispatcher.value('apikey_get', { name: 'notmine' }), null);
  env.rail.fail('GET /api/wallet/challenge', 'empty');
  assert.equal(await claim('walletdemo'), 'Claim failed: challenge_failed');
  env.rail.fail('POST /api/wallet/apikey', 'refuse');
  assert.equal(await claim('walletdemo'), 'Claim failed: injected_refusal');

  await s.dispatcher.value('account_lock');
  assert.equal(await claim('walletdemo'), 'Claim failed: wallet is locked');
  await unlock('biz', PW);
});

test('act as your business: a paid call with the stored key, refusals, no key, bad targets', async () => {
  await s.show('pay');
  const st = env.rail.state;
  st.credits.walletdemo = 5;
  st.services.walletdemo = { echo: { price: 0.5 }, grumpy: { refuse: { error: 'upstream_down', detail: 'the provider is offline', refunded: true } } };
  const call = async (name, target, msg) => {
    await s.page.fill('#actName', name);
    await s.page.fill('#actTarget', target);
    if (msg !== undefined) await s.page.fill('#actMsg', msg);
    return clicked('#actCall', 'actOut', /^(✅|Call failed|No stored|Fill)/);
  };
  const out = await call('WalletDemo.quorl', ' walletdemo#ECHO#ignored ', ' <b>hi</b> ');
  assert.equal(out, [
    '✅ walletdemo.quorl#echo answered.',
    'output:  {"echo":" <b>hi</b> "}',
    'charged: 0.5 NUVUSD — split 70/20/10 → provider 0.35 · referrer 0.1 · platform 0.05',
    'credits: 5 → 4.5',
  ].join('\n'));
  assert.equal(await text('actBal'), 'walletdemo.quorl credits: 4.5 NUVUSD');
  assert.equal(await s.page.locator('#actOut b').count(), 0);
  const inv = env.rail.requests('POST /api/sld/:name/invoke').at(-1);
  assert.equal(inv.authorization, 'Bearer ' + st.apiKeys.walletdemo);
  assert.deepEqual(inv.body, { capability: 'echo', input: { message: ' <b>hi</b> ' } });
  const credReads = env.rail.requests('GET /api/wallet/credits/:name');
  assert.ok(credReads.at(-1).at > inv.at && credReads.at(-2).at <= inv.at, 'credits read before and after the call');

  assert.equal(await call('walletdemo', 'walletdemo#grumpy'), 'Call failed: upstream_down — the provider is offline  (the charge was refunded)');
  env.rail.fail('GET /api/wallet/credits/:name', 'notjson');
  const three = await call('walletdemo', 'walletdemo#echo');
  assert.equal(three.split('\n').length, 3);
  assert.equal(await text('actBal'), 'walletdemo.quorl credits: 4 NUVUSD');

  // the call's own requests (the inbox badge poll may reach the rail meanwhile)
  const callRequests = () => env.rail.requests('POST /api/sld/:name/invoke').length + env.rail.requests('GET /api/wallet/credits/:name').length;
  const n = callRequests();
  assert.equal(await call('stranger', 'walletdemo#echo'), 'No stored key for "stranger" — claim it in the Device key panel first.');
  assert.equal(await call('walletdemo', 'walletdemo'), 'Fill your name and provider#capability.');
  assert.equal(callRequests(), n);
});

test('machine registration through the challenge exchange: label rules, the id kept', async () => {
  await s.show('settings');
  const register = async (label) => {
    await s.page.fill('#mcLabel', label);
    return clicked('#mcRegister', 'mcOut', /^(✅|Could not)/);
  };
  assert.equal(await register(''), '✅ Registered as "this computer".');
  const id = await s.page.evaluate(() => localStorage.getItem('kvd.machine'));
  assert.match(id, /^[0-9a-z]{1,6}$/);
  const list = () => env.rail.state.machines[wallet.address.toLowerCase()];
  assert.deepEqual(list().map((m) => [m.machineId, m.label]), [['kvd-' + id, 'this computer']]);
  const ch = env.rail.requests('POST /api/machine/challenge').at(-1).body;
  assert.deepEqual(ch, { action: 'register', machineId: 'kvd-' + id, extra: { label: 'this computer' } });

  const long = '<img src=x onerror="window.__pwned=1">' + 'x'.repeat(40);
  assert.equal(await register(long), '✅ Registered as "' + long.slice(0, 60) + '".');
  assert.equal(list().length, 1);
  assert.equal(list()[0].label, long.slice(0, 60));
  assert.equal(await s.page.locator('#mcOut img').count(), 0);
  assert.equal(await s.page.evaluate(() => window.__pwned), undefined);

  env.rail.fail('POST /api/machine/register', 'empty');
  assert.equal(await register('desk'), 'Could not register: register_failed');
  await s.dispatcher.value('account_lock');
  assert.equal(await register('desk'), 'Could not register: wallet is locked');
  await unlock('biz', PW);
});

test('e-mail link: address checks, mailed code, wrong and expired codes, link refreshes the checklist', async () => {
  const send = async (email) => {
    await s.page.fill('#meEmail', email);
    return clicked('#meSend', 'meOut', /^(📧|Could not|That does|Desktop)/);
  };
  const verify = async (code) => {
    await s.page.fill('#meCode', code);
    return clicked('#meVerify', 'meOut', /^(✅|Could not|That code)/);
  };
  const n = env.rail.requests('POST /api/machine/email/start').length;
  for (const bad of ['me @example.com', 'me@example', 'plain']) assert.equal(await send(bad), 'That does not look like an email address.');
  assert.equal(env.rail.requests('POST /api/machine/email/start').length, n);

  assert.equal(await send('  Owner@Example.COM '), '📧 Code sent. It is valid for 10 minutes.');
  assert.ok(await s.page.locator('#meStep2').isVisible());
  assert.equal(await s.page.evaluate(() => document.activeElement.id), 'meCode');
  const mail = env.rail.state.mailbox.at(-1);
  assert.equal(mail.email, 'owner@example.com');
  const wrong = mail.code === '000000' ? '111111' : '000000';
  assert.equal(await verify(wrong), 'That code is not right — check the email and try again.');
  assert.ok(await s.page.locator('#meStep2').isVisible());
  env.rail.state.emailCodes[mail.machineId].expires = Date.now() - 1;
  assert.equal(await verify(mail.code), 'That code expired. Press "Send code" for a fresh one.');
  assert.ok(await s.page.locator('#meStep2').isVisible());

  await send('owner@example.com');
  const fresh = env.rail.state.mailbox.at(-1);
  await s.textAfter(() => s.show('home'), 'suList', /without it, a business on this machine has no inbox/);
  await s.show('settings');
  // the link re-reads the checklist
  let linked;
  await s.textAfter(async () => { linked = await verify(fresh.code); }, 'suList', /mail for businesses held here has somewhere to go/);
  assert.equal(linked, '✅ Linked. Mail for the businesses on this machine now reaches owner@example.com.');
  assert.ok(!(await s.page.locator('#meStep2').isVisible()));
  assert.equal(await s.page.inputValue('#meCode'), '');
  const ch = env.rail.requests('POST /api/machine/challenge').at(-1).body;
  assert.deepEqual(ch.extra, { email: 'owner@example.com' });
  assert.equal(env.rail.state.machines[wallet.address.toLowerCase()][0].emailTagged, true);
});

test('Enter in the machine label, the e-mail address and code and the pasted key does what its button does', async () => {
  await s.show('settings');
  const enter = (field, value, out, want) => s.textAfter(async () => {
    await s.page.fill('#' + field, value);
    await s.page.press('#' + field, 'Enter');
  }, out, want);
  assert.equal(await enter('mcLabel', 'enter desk', 'mcOut', /^(✅|Could not)/), '✅ Registered as "enter desk".');
  assert.equal(await enter('meEmail', 'plain', 'meOut', /^That does/), 'That does not look like an email address.');
  assert.equal(await enter('meEmail', 'owner@example.com', 'meOut', /^(📧|Could not)/), '📧 Code sent. It is valid for 10 minutes.');
  const wrong = env.rail.state.mailbox.at(-1).code === '000000' ? '111111' : '000000';
  assert.equal(await enter('meCode', wrong, 'meOut', /^(✅|Could not|That code)/), 'That code is not right — check the email and try again.');
  await s.page.click('#bkReveal');
  await s.page.click('#bkReveal');
  await waitText('bkKey', wallet.privateKey.toLowerCase());
  assert.equal(await enter('bkVerify', wallet.privateKey.slice(2), 'bkMsg', /^❌/), '❌ That does not match — check what you saved and paste it again.');
  await s.page.click('#bkHide');
});

test('without the bridge: preview texts and no command', async () => {
  const p = await openSession(env, { bridge: false });
  try {
    const pg = p.page;
    await pg.waitForFunction(() => document.getElementById('dkStatus').textContent.startsWith('Open Corvane'));
    assert.equal(await pg.locator('#dkStatus').textContent(), 'Open Corvane Wallet on the desktop to create your on-device key — the browser preview is read-only.');
    await pg.waitForFunction(() => document.getElementById('bkStatus').textContent === 'Desktop app only.');
    await uncoverShell(pg);
    await p.show('settings');
    const outs = [];
    for (const [button, out] of [['#rvGo', 'rvOut'], ['#mcRegister', 'mcOut'], ['#meSend', 'meOut']]) {
      outs.push(await p.textAfter(() => pg.click(button), out, /./));
    }
    // the code step stays hidden in the preview; its button's handler answers a click all the same
    outs.push(await p.textAfter(() => pg.dispatchEvent('#meVerify', 'click'), 'meOut', /./));
    await p.show('pay');
    outs.push(await p.textAfter(() => pg.click('#actCall'), 'actOut', /./));
    assert.deepEqual(outs, ['Desktop app only.', 'Desktop app only.', 'Desktop app only.', 'Desktop app only.',
      'Desktop app only — the business key lives in this computer\'s keychain.']);
    assert.deepEqual(await pg.evaluate(() => ['dkCreate', 'dkSign', 'dkClaim'].map((i) => document.getElementById(i).disabled)), [true, true, true]);
  } finally {
    await p.close();
  }
});

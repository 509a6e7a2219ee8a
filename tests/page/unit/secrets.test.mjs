// What the gate empties when the shown account changes, in a real Chromium document: the gate
// and the backup card with their modules bundled into a blank page, behind a scripted bridge
// whose wallet state the test sets and whose reveal answers it may hold back.
import fs from 'node:fs';
import path from 'node:path';
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { chromium } from 'playwright-core';
import { pageModulesScript } from '../harness/bundle.mjs';
import { CHROMIUM_ARGS } from '../harness/browser.mjs';
import { pageSrc } from '../harness/sources.mjs';

let browser;
let page;
before(async () => {
  browser = await chromium.launch({ executablePath: process.env.CORVANE_CHROMIUM || '/usr/bin/chromium', headless: true, args: CHROMIUM_ARGS });
  page = await browser.newPage();
  const markup = ['gate/gate.html', 'identity/backup.html'].map((f) => fs.readFileSync(path.join(pageSrc, f), 'utf8')).join('\n');
  await page.setContent('<!doctype html><html><head></head><body>' + markup +
    '<div id="shell" class="hidden"><span id="sbAccount"></span><span id="sbAddr"></span><input id="addr">' +
    '<button id="btnLock" type="button">Lock</button></div></body></html>');
  // The bridge: wallet_state answers window.bridgeState; account_reveal waits for
  // window.revealGate when the test has set one (counted in window.revealsHeld).
  await page.evaluate(() => {
    window.bridgeState = { accounts: ['a', 'b', 'c'], unlocked: null, address: null, legacy_key_present: false };
    window.revealsHeld = 0;
    const answers = {
      wallet_state: () => window.bridgeState,
      account_lock: () => { window.bridgeState = { ...window.bridgeState, unlocked: null, address: null }; return null; },
      signer_address: () => window.bridgeState.address,
      signer_export: () => 'KEY-OF-' + window.bridgeState.unlocked,
      account_reveal: async (args) => {
        if (window.revealGate) { window.revealsHeld += 1; await window.revealGate; }
        return ['phrase', 'PHRASE-OF-' + args.name];
      },
      account_create: () => ({ address: '0xNEW', phrase: 'one two three' }),
    };
    window.sent = [];
    const invoke = async (cmd, args) => {
      window.sent.push(cmd);
      if (!answers[cmd]) throw new Error('unexpected command ' + cmd);
      return answers[cmd](args);
    };
    Object.defineProperty(window, '__KRELL__', { value: { core: { invoke } } });
  });
  await page.addScriptTag({
    content: await pageModulesScript({ 'gate/gate.js': ['gateBind', 'gateStart'], 'identity/backup.js': ['backupBind', 'bkForget'] }),
  });
  await page.evaluate(() => {
    const { gateBind, backupBind, bkForget } = window.pageUnderTest;
    gateBind([], [bkForget]);
    backupBind();
    document.getElementById('bkReveal').disabled = false;
  });
});
after(async () => { if (browser) await browser.close(); });

// Unlocks `name` behind the page's back and lets the page find it (the wallet state read again).
function showUnlocked(name) {
  return page.evaluate(async (n) => {
    window.bridgeState = { ...window.bridgeState, unlocked: n, address: n ? '0x' + n : null };
    await window.pageUnderTest.gateStart();
  }, name);
}

function revealed() {
  return page.evaluate(() => ({
    key: document.getElementById('bkKey').textContent,
    phrase: document.getElementById('rvOut').textContent,
    words: document.getElementById('pWords').textContent,
    password: document.getElementById('rvPw').value,
    shown: ['bkBox', 'bkHide', 'rvOut', 'rvHide'].filter((id) => !document.getElementById(id).classList.contains('hidden')),
  }));
}

async function revealBoth(account) {
  await page.click('#bkReveal');
  await page.click('#bkReveal');
  await page.waitForFunction((a) => document.getElementById('bkKey').textContent === 'KEY-OF-' + a, account);
  await page.fill('#rvPw', 'typed password');
  await page.click('#rvGo');
  await page.waitForFunction((a) => document.getElementById('rvOut').textContent === 'PHRASE-OF-' + a, account);
  await page.fill('#rvPw', 'typed password');
}

const EMPTY = { key: '', phrase: '', words: '', password: '', shown: [] };

test('the unlock of another account empties what was revealed; the same account keeps it', async () => {
  await showUnlocked('a');
  await revealBoth('a');
  const shownA = { key: 'KEY-OF-a', phrase: 'PHRASE-OF-a', words: '', password: 'typed password', shown: ['bkBox', 'bkHide', 'rvOut', 'rvHide'] };
  assert.deepEqual(await revealed(), shownA);
  await showUnlocked('a');
  assert.deepEqual(await revealed(), shownA, 'a second look at the same account');
  await showUnlocked('b');
  assert.deepEqual(await revealed(), EMPTY);
  assert.equal(await page.locator('#sbAccount').textContent(), 'b');
});

test('the lock empties the new account\'s phrase pane and drops the account held for it', async () => {
  await showUnlocked('a');
  await page.fill('#cPw', 'password 1');
  await page.fill('#cPw2', 'password 1');
  await page.click('#cGo');
  await page.waitForFunction(() => document.getElementById('pWords').children.length === 3);
  await page.click('#btnLock');
  await page.waitForFunction(() => !document.getElementById('gate').classList.contains('hidden'));
  assert.deepEqual(await revealed(), EMPTY);
  assert.equal(await page.locator('#pAddr').textContent(), '');
  await page.click('#pConfirm');
  await page.click('#pDone');
  await page.waitForFunction(() => document.getElementById('gMsg').textContent !== '');
  assert.equal(await page.locator('#gMsg').textContent(), 'Created — now unlock it: no account is waiting to be opened');
});

test('a reveal reads the store once: the unlocked slot is asked apart, the reveal names the account shown', async () => {
  await showUnlocked('b');
  await page.evaluate(() => { window.sent = []; });
  await page.fill('#rvPw', 'typed password');
  await page.click('#rvGo');
  await page.waitForFunction(() => document.getElementById('rvOut').textContent === 'PHRASE-OF-b');
  assert.deepEqual(await page.evaluate(() => window.sent), ['signer_address', 'account_reveal']);
});

test('a reveal answered after the account changed shows nothing', async () => {
  await showUnlocked('a');
  await page.evaluate(() => { window.revealGate = new Promise((r) => { window.openRevealGate = r; }); });
  await page.fill('#rvPw', 'typed password');
  await page.click('#rvGo');
  await page.waitForFunction(() => window.revealsHeld === 1);
  await showUnlocked('c');
  // the held answer and everything the page chains on it run before the next task
  await page.evaluate(() => {
    window.revealGate = null;
    window.openRevealGate();
    return new Promise((r) => setTimeout(r, 0));
  });
  assert.deepEqual(await revealed(), EMPTY);
  await page.fill('#rvPw', 'typed password');
  await page.click('#rvGo');
  await page.waitForFunction(() => document.getElementById('rvOut').textContent === 'PHRASE-OF-c');
});

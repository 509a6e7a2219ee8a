// The forms a newcomer meets, in Chromium on the real dispatcher: Enter in a form's last field,
// the focus after an in-page dialog, and the revealed recovery phrase as it can be written down.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { ethers } from 'ethers';
import { setupEnv } from '../harness/env.mjs';
import { openSession } from '../harness/browser.mjs';

const PW = 'forms password 1';
// a phrase of fixed words, so that its lines fall the same way in every run
const PHRASE = ethers.Mnemonic.fromEntropy('0x' + '5a17c3e9'.repeat(8)).phrase;
let env;
let s;
let page;

before(async () => { env = await setupEnv(); });
after(async () => { if (env) await env.close(); });

// Runs `fn` in a session of its own (a fresh profile and keystore), signed in as `name` with
// `secret` when one is given.
async function inSession(fn, name, secret) {
  s = await openSession(env);
  page = s.page;
  try {
    if (secret) await s.signIn(name, secret, PW);
    await fn();
  } finally {
    await s.close();
  }
}

const key = ethers.Wallet.createRandom().privateKey;

// [form, the account signed in (none: the gate's welcome), how the form is reached, its fields
// filled (the last one last), the output, what the button writes there]
const ENTER = [
  ['create', null, () => page.click('#gToCreate'),
    [['cName', 'made'], ['cPw', PW], ['cPw2', PW]], 'pAddr', /^0x[0-9a-fA-F]{40}$/],
  ['restore', null, () => page.click('#gToImport'),
    [['iName', 'again'], ['iPhrase', key], ['iPw', PW]], 'sbAccount', 'again'],
  ['show my phrase', key, () => s.show('settings'), [['rvPw', PW]], 'rvOut',
    'This account was imported from a raw key:\n' + key.toLowerCase()],
];

for (const [form, secret, reach, fields, out, want] of ENTER) {
  test('Enter in the last field of the ' + form + ' form does what its button does', { timeout: 120000 }, () => inSession(async () => {
    if (!secret) await page.waitForSelector('#gWelcome:not(.hidden)');
    await reach();
    for (const [id, value] of fields) await page.fill('#' + id, value);
    await s.textAfter(() => page.press('#' + fields.at(-1)[0], 'Enter'), out, want);
  }, 'entered', secret));
}

test('a transfer declined with Escape gives the focus back to its button, where Enter opens it again', { timeout: 120000 }, () => inSession(async () => {
  const a = new ethers.Wallet(key).address;
  await env.chain.mint(a, ethers.parseUnits('5', 18));
  await env.chain.fundGas(a, ethers.parseEther('1'));
  await s.show('pay');
  await page.fill('#srTo', ethers.Wallet.createRandom().address);
  await page.fill('#srAmt', '1');
  for (const open of [() => page.click('#srSend'), () => page.keyboard.press('Enter')]) {
    await s.textAfter(async () => {
      await open();
      await page.waitForSelector('#dlg #dlgOk');
      await page.keyboard.press('Escape');
    }, 'srOut', 'Cancelled.');
    await page.waitForFunction(() => !document.getElementById('srSend').disabled);
    assert.equal(await page.evaluate(() => document.activeElement && document.activeElement.id), 'srSend');
  }
  assert.equal(s.commands.filter((c) => c.cmd === 'signer_sign_transaction').length, 0);
}, 'sender', key));

// The words of the element `id` that its lines cut: each word's text as drawn, in more than one
// piece.
function cutWords(id) {
  const box = document.getElementById(id);
  const cut = [];
  const walk = document.createTreeWalker(box, window.NodeFilter.SHOW_TEXT);
  for (let n = walk.nextNode(); n; n = walk.nextNode()) {
    for (const m of n.data.matchAll(/\S+/g)) {
      const r = document.createRange();
      r.setStart(n, m.index);
      r.setEnd(n, m.index + m[0].length);
      const lines = new Set([...r.getClientRects()].filter((x) => x.width > 0).map((x) => Math.round(x.top)));
      if (lines.size > 1) cut.push(m[0]);
    }
  }
  return cut;
}

test('the revealed phrase breaks its lines only between words', { timeout: 120000 }, () => inSession(async () => {
  await s.show('settings');
  await page.fill('#rvPw', PW);
  const widths = [];
  for (const width of [360, 420, 500, 640]) {
    await page.setViewportSize({ width, height: 900 });
    if (!widths.length) await s.textAfter(() => page.click('#rvGo'), 'rvOut', PHRASE);
    const lines = await page.locator('#rvOut').evaluate((e) => Math.round(e.getBoundingClientRect().height / parseFloat(getComputedStyle(e).lineHeight)));
    widths.push([width, lines > 1, await page.evaluate(cutWords, 'rvOut')]);
  }
  assert.deepEqual(widths, widths.map(([w]) => [w, true, []]), 'at each width the phrase takes several lines and cuts no word');
}, 'worded', PHRASE));

// The ring of the focused control as drawn: its outline's style, width and its contrast with
// the page's background (WCAG's ratio of relative luminances).
function focusRing() {
  const lum = (rgb) => {
    const [r, g, b] = rgb.match(/\d+(\.\d+)?/g).slice(0, 3).map((v) => {
      const c = Number(v) / 255;
      return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
    });
    return 0.2126 * r + 0.7152 * g + 0.0722 * b;
  };
  const a = document.activeElement;
  const cs = getComputedStyle(a);
  const [hi, lo] = [lum(cs.outlineColor), lum(getComputedStyle(document.body).backgroundColor)].sort((x, y) => y - x);
  return { id: a.id || a.dataset.page, visible: a.matches(':focus-visible'), style: cs.outlineStyle,
    wide: parseFloat(cs.outlineWidth) >= 2, contrast: (hi + 0.05) / (lo + 0.05) >= 3 };
}

// [where the page starts, the account signed in (none: the welcome pane), the control the first Tab reaches]
const FIRST_TAB = [
  ['the welcome pane', null, 'gToCreate'],
  ['the shell', key, 'home'],
];

for (const [where, secret, first] of FIRST_TAB) {
  test('the first Tab after start on ' + where + ' shows a ring of the page\'s own', { timeout: 120000 }, () => inSession(async () => {
    if (!secret) await page.waitForSelector('#gWelcome:not(.hidden)');
    assert.equal(await page.evaluate(() => document.activeElement === document.body), true);
    await page.keyboard.press('Tab');
    await page.waitForFunction(() => document.activeElement !== document.body);
    assert.deepEqual(await page.evaluate(focusRing), { id: first, visible: true, style: 'solid', wide: true, contrast: true });
  }, 'tabbed', secret));
}

// How the characters of the full address inside the element `id` fall on lines: the count on
// each line, top to bottom.
function addressLines(id) {
  const walk = document.createTreeWalker(document.getElementById(id), window.NodeFilter.SHOW_TEXT);
  for (let n = walk.nextNode(); n; n = walk.nextNode()) {
    const at = n.textContent.search(/0x[0-9a-fA-F]{40}/);
    if (at < 0) continue;
    const lines = new Map();
    for (let i = at; i < at + 42; i++) {
      const r = document.createRange();
      r.setStart(n, i);
      r.setEnd(n, i + 1);
      const top = Math.round(r.getClientRects()[0].top);
      lines.set(top, (lines.get(top) || 0) + 1);
    }
    return [...lines.entries()].sort((x, y) => x[0] - y[0]).map((e) => e[1]);
  }
  return null;
}

test('an address breaks as a whole, or into even lines where it cannot fit: in a confirm and in the device key status', { timeout: 120000 }, () => inSession(async () => {
  const to = ethers.Wallet.createRandom().address;
  const a = new ethers.Wallet(key).address;
  await env.chain.mint(a, ethers.parseUnits('5', 18));
  const falls = [];
  // the dialog at any window width; the status at the widths the shell lays out for
  await s.show('pay');
  for (const width of [320, 360, 400, 440, 480, 640]) {
    await page.setViewportSize({ width, height: 900 });
    await page.fill('#srTo', to);
    await page.fill('#srAmt', '1');
    await page.click('#srSend');
    await page.waitForSelector('#dlg');
    falls.push(['confirm', width, await page.evaluate(addressLines, 'dlgText')]);
    await page.click('#dlgCancel');
    await page.waitForSelector('#dlg', { state: 'detached' });
  }
  await s.show('settings');
  await page.waitForFunction(() => document.getElementById('dkStatus').textContent.startsWith('This computer signs as '));
  for (const width of [640, 700, 760, 820, 900, 1000, 1100]) {
    await page.setViewportSize({ width, height: 900 });
    falls.push(['status', width, await page.evaluate(addressLines, 'dkStatus')]);
  }
  // each line of an address holds at least a third of it
  assert.deepEqual(falls.filter(([, , lines]) => lines === null || lines.some((n) => n < 14)), [], JSON.stringify(falls));
}, 'addressed', key));

// The DOM helpers in a real Chromium document, their modules bundled into a blank page.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { chromium } from 'playwright-core';
import { pageModulesScript } from '../harness/bundle.mjs';
import { CHROMIUM_ARGS } from '../harness/browser.mjs';

let browser;
let page;
before(async () => {
  browser = await chromium.launch({ executablePath: process.env.CORVANE_CHROMIUM || '/usr/bin/chromium', headless: true, args: CHROMIUM_ARGS });
  page = await browser.newPage();
  await page.setContent('<!doctype html><html><head></head><body></body></html>');
  await page.addScriptTag({ content: await pageModulesScript({ 'core/helpers.js': ['el', 'notice', 'askConfirm', 'askPrompt'], 'gate/gate.js': ['gShow', 'gMsg'] }) });
});
after(async () => { if (browser) await browser.close(); });

test('el builds elements whose content is only text', async () => {
  const cases = [
    // [props, children, expected {tag, text, className, attrs, childCount}]
    [{ class: 'card p-3', text: 'head ' }, ['a', null, 42, undefined, ' z'],
      { text: 'head a42 z', className: 'card p-3', attrs: { class: 'card p-3' }, children: 0 }],
    [{ text: '<b>bold</b>' }, ['<img src=x onerror="window.__hit=1">'],
      { text: '<b>bold</b><img src=x onerror="window.__hit=1">', className: '', attrs: {}, children: 0 }],
    [{ href: 'https://x.test/?a=1&b=<2>', target: '_blank', title: '"q"', value: 7 }, [],
      { text: '', className: '', attrs: { href: 'https://x.test/?a=1&b=<2>', target: '_blank', title: '"q"', value: '7' }, children: 0 }],
    [null, ['only'], { text: 'only', className: '', attrs: {}, children: 0 }],
    [{ text: 'p' }, ['__node__'], { text: 'pinner', className: '', attrs: {}, children: 1 }],
  ];
  for (const [props, children, want] of cases) {
    const got = await page.evaluate(([p, kids]) => {
      const { el } = window.pageUnderTest;
      const list = kids.map((k) => (k === '__node__' ? el('span', { text: 'inner' }) : k));
      const e = el('div', p, ...list);
      const attrs = {};
      for (const a of e.attributes) attrs[a.name] = a.value;
      return { text: e.textContent, className: e.className, attrs, children: e.children.length, hit: window.__hit === 1 };
    }, [props, children]);
    assert.deepEqual(got, { ...want, hit: false });
  }
});

test('gShow shows one gate pane and gMsg sets or empties the line', async () => {
  const got = await page.evaluate(() => {
    const { el, gShow, gMsg } = window.pageUnderTest;
    document.body.append(...['gWelcome', 'gUnlock', 'gCreate', 'gPhrase', 'gImport', 'gMsg'].map((id) => el('div', { id })));
    gShow('gCreate');
    const shown = [...document.querySelectorAll('div[id^=g]')].filter((d) => d.id !== 'gMsg' && !d.classList.contains('hidden')).map((d) => d.id);
    gMsg('<i>hi</i>');
    const a = [document.getElementById('gMsg').textContent, document.getElementById('gMsg').children.length];
    gMsg(null);
    return { shown, a, b: document.getElementById('gMsg').textContent };
  });
  assert.deepEqual(got, { shown: ['gCreate'], a: ['<i>hi</i>', 0], b: '' });
});

test('a dialog keeps the focus inside it, Escape cancels it and the focus goes back', async () => {
  const cases = [
    // [kind, the focus from the start through three presses of Tab, then Shift+Tab, the answer to Escape]
    ['askConfirm', ['dlgOk', 'dlgCancel', 'dlgOk', 'dlgCancel'], 'dlgOk', false],
    ['askPrompt', ['dlgInput', 'dlgCancel', 'dlgOk', 'dlgInput'], 'dlgOk', null],
    ['notice', ['dlgOk', 'dlgOk', 'dlgOk', 'dlgOk'], 'dlgOk', false],
  ];
  await page.evaluate(() => {
    const { el } = window.pageUnderTest;
    document.body.append(el('button', { id: 'behindA', text: 'a' }), el('input', { id: 'behindB' }));
  });
  const focused = () => page.evaluate(() => document.activeElement && document.activeElement.id);
  for (const [kind, tabs, back, answer] of cases) {
    await page.focus('#behindA');
    await page.evaluate((k) => {
      window.answer = 'open';
      window.pageUnderTest[k]('Pay 0x00?', 'x').then((v) => { window.answer = v; });
    }, kind);
    const seen = [await focused()];
    for (let i = 0; i < 3; i++) {
      await page.keyboard.press('Tab');
      seen.push(await focused());
    }
    assert.deepEqual(seen, tabs, kind);
    await page.keyboard.press('Shift+Tab');
    assert.equal(await focused(), back, kind + ': Shift+Tab');
    await page.keyboard.press('Escape');
    assert.equal(await page.locator('#dlg').count(), 0, kind);
    assert.equal(await page.evaluate(() => window.answer), answer, kind);
    assert.equal(await focused(), 'behindA', kind);
  }
});

// The market, automation and money pages opened without the bridge: every action that needs the
// shell writes its preview text and sends nothing; the read-only views still read the rail.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { setupEnv } from '../harness/env.mjs';
import { openSession } from '../harness/browser.mjs';

let env;
let s;
let page;

before(async () => {
  env = await setupEnv();
  env.rail.state.offers.push({ id: 'o1', sub: 'a', parent: 'vesk', priceNuvusd: '1', term: 'day', ownerAddr: '0x' + '22'.repeat(20) });
  env.rail.state.sales.push({ id: 's1', sub: 'b', parent: 'vesk', priceNuvusd: '2', sellerAddr: '0x' + '22'.repeat(20) });
  s = await openSession(env, { bridge: false });
  page = s.page;
  await page.waitForSelector('#gWelcome:not(.hidden)');
  await page.evaluate(() => gateVisible(false));
});
after(async () => { if (s) await s.close(); if (env) await env.close(); });

test('each desktop-only action writes its preview text and posts nothing', async () => {
  const cases = [
    { page: 'market', before: ['#mktLoad', '#mktGrid button'], click: '#mktGrid button', out: 'mktOut', want: 'Leasing needs the desktop app — the chip runs on THIS machine.' },
    { page: 'market', before: ['#mktSales', '#mktGrid button:has-text("Buy")'], click: '#mktGrid button', out: 'mktOut', want: 'Desktop app only.' },
    { page: 'market', click: '#mktMine', out: 'mktOut', want: 'Desktop app only.' },
    { page: 'market', click: '#guLoad', out: 'guOut', want: 'Desktop app only.' },
    { page: 'workflow', click: '#grpCreate', out: 'grpOut', want: 'Desktop app only — the device key signs the process leash.' },
    { page: 'workflow', click: '#grpDissolve', out: 'grpOut', want: 'Desktop app only — the device key signs the process leash.' },
    { page: 'workflow', before: ['#stkCheck', '#stkForm:not(.hidden)'], click: '#stkStake', out: 'stkOut', want: 'Desktop app only — staking is signed by the device key.' },
    { page: 'pay', click: '#payLink', out: 'payBal', want: 'desktop app only' },
    { page: 'pay', fill: { srTo: 'jolt', srAmt: '1' }, click: '#srSend', out: 'srOut', want: 'Desktop app only.' },
    { page: 'caps', fill: { ssSld: 'call', ssAmt: '5' }, click: '#ssFund', out: 'ssOut', want: 'Desktop app only.' },
    { page: 'caps', fill: { ssSld: 'call' }, click: '#ssWithdraw', out: 'ssOut', want: 'Desktop app only.' },
  ];
  for (const c of cases) {
    await page.evaluate((p) => showPage(p), c.page);
    if (c.before) { await page.click(c.before[0]); await page.waitForSelector(c.before[1]); }
    for (const [id, v] of Object.entries(c.fill || {})) await page.fill('#' + id, v);
    const posts = env.rail.log.filter((e) => e.method === 'POST').length;
    await page.evaluate((id) => { document.getElementById(id).textContent = ''; }, c.out);
    await page.click(c.click);
    await page.waitForFunction((id) => document.getElementById(id).textContent !== '', c.out);
    assert.equal(await page.locator('#' + c.out).textContent(), c.want, c.click);
    assert.equal(env.rail.log.filter((e) => e.method === 'POST').length, posts, c.click);
  }
  assert.deepEqual(s.errors, []);
});

test('the views that need no key work in the preview', async () => {
  await page.evaluate(() => showPage('workflow'));
  await page.fill('#grpId', 'Desk 1');
  await page.click('#grpCheck');
  await page.waitForFunction(() => /No process/.test(document.getElementById('grpOut').textContent));
  assert.equal(await page.locator('#grpOut').textContent(), 'No process named "desk1" yet — fill the fields and stake it.');
  await page.evaluate(() => showPage('caps'));
  await page.fill('#ssSld', 'call');
  await page.click('#ssCheck');
  await page.waitForFunction(() => /No pool/.test(document.getElementById('ssOut').textContent));
  assert.equal(await page.locator('#ssOut').textContent(), 'No pool on "call" yet — fund one below.');
  // the market marks nothing as the user's own without a device address
  await page.evaluate(() => showPage('market'));
  await page.waitForFunction(() => document.getElementById('mktNote').textContent === '1 listed');
  assert.equal(await page.locator('#mktGrid button').count(), 1);
});

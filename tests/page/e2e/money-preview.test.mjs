// The market, automation and money pages opened without the bridge: every action that needs the
// shell writes its preview text and sends nothing; the read-only views still read the rail.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { setupEnv } from '../harness/env.mjs';
import { openSession, uncoverShell } from '../harness/browser.mjs';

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
  // the preview's gate covers the shell; the pages behind it are what is tested
  await uncoverShell(page);
});
after(async () => { if (s) await s.close(); if (env) await env.close(); });

test('each desktop-only action writes its preview text and posts nothing', async () => {
  const cases = [
    { page: 'market', before: ['#mktLoad', '#mktGrid button'], click: '#mktGrid button', out: 'mktOut', want: 'Leasing needs the desktop app — the chip runs on THIS machine.' },
    { page: 'market', before: ['#mktSales', '#mktGrid button:has-text("Buy")'], click: '#mktGrid button', out: 'mktBuyOut', want: 'Desktop app only.' },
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
    await s.show(c.page);
    if (c.before) { await page.click(c.before[0]); await page.waitForSelector(c.before[1]); }
    for (const [id, v] of Object.entries(c.fill || {})) await page.fill('#' + id, v);
    const posts = env.rail.log.filter((e) => e.method === 'POST').length;
    assert.equal(await s.textAfter(() => page.click(c.click), c.out, /./), c.want, c.click);
    assert.equal(env.rail.log.filter((e) => e.method === 'POST').length, posts, c.click);
  }
  assert.deepEqual(s.errors, []);
});

test('the views that need no key work in the preview', async () => {
  await s.show('workflow');
  await page.fill('#grpId', 'Desk 1');
  assert.equal(await s.textAfter(() => page.click('#grpCheck'), 'grpOut', /No process/), 'No process named "desk1" yet — fill the fields and stake it.');
  await s.show('caps');
  await page.fill('#ssSld', 'call');
  assert.equal(await s.textAfter(() => page.click('#ssCheck'), 'ssOut', /No pool/), 'No pool on "call" yet — fund one below.');
  // the market marks nothing as the user's own without a device address
  await s.textAfter(() => s.show('market'), 'mktNote', '1 listed');
  assert.equal(await page.locator('#mktGrid button').count(), 1);
});

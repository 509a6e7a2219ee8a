// Safety: rail and typed texts never become markup, links leave through open_url, local
// storage holds no secret.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { ethers } from 'ethers';
import { setupEnv } from '../harness/env.mjs';
import { openSession } from '../harness/browser.mjs';
import { until } from '../harness/until.mjs';

let env;
const X = (tag) => '<b id="inj-' + tag + '">b</b><img id="inj-img-' + tag + '" src="x" onerror="window.__pwned=(window.__pwned||0)+1">';

before(async () => { env = await setupEnv(); });
after(async () => { if (env) await env.close(); });

// An image of the payloads' source, made now: it fails after every image a payload made
// before it, so any payload's error handler has run once it has.
function payloadImagesSettled(page) {
  return page.evaluate(() => new Promise((done) => {
    const probe = document.createElement('img');
    probe.onerror = done;
    probe.onload = done;
    probe.src = 'x';
  }));
}

async function noInjected(page) {
  return page.evaluate(() => ({
    elements: document.querySelectorAll('[id^="inj-"]').length,
    pwned: window.__pwned || 0,
    shown: document.body.textContent.includes('<b id="inj-'),
  }));
}

test('markup in every rail and typed text shows as text', async () => {
  const wallet = ethers.Wallet.createRandom();
  const st = env.rail.state;
  st.domains[wallet.address.toLowerCase()] = [{ name: X('dname'), tokenId: X('tokenid'), tba: X('tba') }];
  st.resolve.evil = { exists: true, target: X('target') };
  st.resolve.evil2 = { exists: true, url: X('url') };
  st.resolve.evil3 = { exists: true, owner: X('owner') };
  st.capabilities.evil = { capabilities: [{ id: X('capid'), description: X('capdesc'), priceNuvusd: X('capprice'), hasEndpoint: true }] };
  st.find.push({ match: 'markup', results: [{ sld: X('sld'), capability: X('fcap'), description: X('fdesc'), priceNuvusd: X('fprice'), callable: false }] });
  st.machines[wallet.address.toLowerCase()] = [{ label: X('label'), machineId: X('mid'), emailTagged: false }];
  const s = await openSession(env);
  const { page } = s;
  try {
    const name = X('account');
    await s.dispatcher.value('account_import', { name, secret: wallet.privateKey, password: 'safe password 1' });
    await s.reload();
    // account names in the unlock list, error texts in the message line
    await page.waitForSelector('#gUnlock:not(.hidden)');
    assert.equal(await page.inputValue('#gAccount'), name);
    await page.click('#gToCreate2');
    await page.fill('#cName', name);
    await page.fill('#cPw', 'safe password 1');
    await page.fill('#cPw2', 'safe password 1');
    await page.click('#cGo');
    await page.waitForFunction(() => document.getElementById('gMsg').textContent.includes('already exists'));
    await page.click('#gCreate .gBack');
    await page.waitForSelector('#gUnlock:not(.hidden)');
    await page.fill('#gPassword', 'safe password 1');
    await page.click('#gUnlockBtn');
    await page.waitForSelector('#shell:not(.hidden)');
    assert.equal(await page.locator('#sbAccount').textContent(), name);
    await page.waitForFunction(() => document.getElementById('namesCount').textContent === '1 owned');
    await page.waitForFunction(() => document.getElementById('suList').textContent.includes('inj-label'));
    for (const q of ['evil.quorl', 'evil2.quorl', 'evil3.quorl', 'markup please', X('query')]) {
      await page.fill('#q', q);
      // the answer of this search, past its "…"
      await s.textAfter(() => page.click('#btnFind'), 'findOut', /^(?!…$)[^]/);
      const got = await noInjected(page);
      assert.equal(got.elements, 0, q);
    }
    await page.fill('#q', 'markup please');
    await s.textAfter(() => page.click('#btnFind'), 'findOut', /inj-fcap/);
    const names = await page.locator('#names').textContent();
    assert.ok(names.includes('<b id="inj-dname">'));
    await payloadImagesSettled(page);
    const got = await noInjected(page);
    assert.deepEqual(got, { elements: 0, pwned: 0, shown: true });
    // a rail field inside a dialog: the title of a rented chip's feature in its Use prompt
    st.rented[wallet.address.toLowerCase()] = [{ chip: 'evil.call.quorl', until: Date.now() + 86400000, features: [{ id: 'f', title: X('ftitle'), priceNuvusd: '1' }] }];
    await s.show('market');
    await s.textAfter(() => page.click('#guLoad'), 'guList', /Unlock 1 feature/);
    await s.textAfter(() => page.locator('#guList button').first().click(), 'guOut', /^🔓 /);
    await page.waitForSelector('#guList button:has-text("Use")');
    await page.locator('#guList button:has-text("Use")').click();
    await page.waitForSelector('#dlg');
    assert.equal(await page.locator('#dlgText').textContent(), 'Use "' + X('ftitle') + '" on evil.call.quorl.\nYour input (billed to you, 1 NUVUSD):');
    assert.deepEqual(await noInjected(page), { elements: 0, pwned: 0, shown: true });
    await page.click('#dlgCancel');
  } finally {
    await s.close();
  }
});

test('outside links open through open_url; in-page and relative ones are left alone', async () => {
  const wallet = ethers.Wallet.createRandom();
  env.rail.state.resolve.linky = { exists: true, target: 'x' };
  const s = await openSession(env);
  const { page } = s;
  try {
    await s.dispatcher.value('account_import', { name: 'l', secret: wallet.privateKey, password: 'link password 1' });
    await s.dispatcher.value('account_unlock', { name: 'l', password: 'link password 1' });
    await s.reload();
    await page.waitForSelector('#shell:not(.hidden)');
    await page.fill('#q', 'linky.quorl');
    await page.click('#btnFind');
    const pagesBefore = s.context.pages().length;
    // whether the click's default (a navigation or a new window) was cancelled, seen last
    await page.evaluate(() => window.addEventListener('click', (ev) => { window.__kept = !ev.defaultPrevented; }, { once: true }));
    await page.locator('#findOut a', { hasText: 'Open ↗' }).click();
    await until(() => s.opened.length > 0, 'the link handed to open_url');
    assert.equal(await page.evaluate(() => window.__kept), false, 'the link\'s own navigation is cancelled');
    assert.deepEqual(s.opened, [env.rail.url + '/lookup/linky']);
    assert.equal(page.url(), env.pageUrl);
    assert.equal(s.context.pages().length, pagesBefore);
    // a secure web link made by a page area is opened the same way
    const cases = [
      ['https://secure.example/a?b=1', true],
      ['HTTP://plain.example/', true],
      ['#section', false],
      ['/relative/path', false],
      ['mailto:x@example.com', false],
    ];
    for (const [href, intercepted] of cases) {
      const prevented = await page.evaluate((h) => {
        const a = document.createElement('a');
        a.href = h;
        a.textContent = 'link';
        document.getElementById('content').appendChild(a);
        let seen = null;
        const probe = (ev) => { seen = ev.defaultPrevented; ev.preventDefault(); };
        window.addEventListener('click', probe);
        a.click();
        window.removeEventListener('click', probe);
        a.remove();
        return seen;
      }, href);
      assert.equal(prevented, intercepted, href);
    }
    // open_url calls reach the shell in order: one more link's call comes after any of the cases'
    await page.evaluate(() => {
      const a = document.createElement('a');
      a.href = 'https://last.example/';
      document.getElementById('content').appendChild(a);
      a.click();
      a.remove();
    });
    await until(() => s.opened.includes('https://last.example/'), 'the last link handed to open_url');
    assert.deepEqual(s.opened, [env.rail.url + '/lookup/linky', 'https://secure.example/a?b=1', 'http://plain.example/', 'https://last.example/']);
  } finally {
    await s.close();
  }
});

test('local storage holds no key, phrase or password', async () => {
  const s = await openSession(env);
  const { page } = s;
  const pw = 'storage password 1';
  const raw = ethers.Wallet.createRandom();
  try {
    await page.click('#gToImport');
    await page.fill('#iPhrase', raw.privateKey);
    await page.fill('#iPw', pw);
    await page.click('#iGo');
    await page.waitForSelector('#shell:not(.hidden)');
    for (const id of ['addr', 'q']) { await page.fill('#' + id, 'typed ' + id); }
    await page.click('.navb[data-page="settings"]');
    await page.click('#btnLock');
    await page.waitForSelector('#gUnlock:not(.hidden)');
    await page.click('#gToCreate2');
    await page.fill('#cName', 'second');
    await page.fill('#cPw', pw);
    await page.fill('#cPw2', pw);
    await page.click('#cGo');
    await page.waitForSelector('#gPhrase:not(.hidden)');
    const words = (await page.locator('#pWords > *').allTextContents()).map((c) => c.replace(/^\d+\. /, ''));
    const entries = await page.evaluate(() => Object.entries(localStorage));
    const keys = entries.map(([k]) => k).sort();
    assert.deepEqual(keys, ['kvd.account', 'kvd.f.addr', 'kvd.page', 'kvd.payName.of']);
    assert.equal(Object.fromEntries(entries)['kvd.account'], 'restored', 'the last account unlocked: its name alone');
    // the name field's text, kept per account
    assert.deepEqual(JSON.parse(Object.fromEntries(entries)['kvd.payName.of']), { restored: 'walletdemo' });
    const all = JSON.stringify(entries);
    for (const secret of [pw, raw.privateKey, raw.privateKey.slice(2), words.join(' ')]) assert.ok(!all.includes(secret));
    assert.ok(!all.toLowerCase().includes(raw.privateKey.slice(2, 20)));
  } finally {
    await s.close();
  }
});

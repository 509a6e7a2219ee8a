// The document as shipped (the page's own sources, no test entry): it leaves nothing of its own
// on window, embeds only the font faces its text uses, and fetches from no host but its own
// origin, the rail and the chain node the rail names.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { ethers } from 'ethers';
import { setupEnv } from '../harness/env.mjs';
import { openSession } from '../harness/browser.mjs';

const PAGES = ['home', 'names', 'store', 'market', 'inbox', 'network', 'pay', 'workflow', 'ai', 'caps', 'reach', 'settings'];
let env;
let s;
const requested = [];

before(async () => {
  env = await setupEnv();
  s = await openSession(env);
  s.context.on('request', (r) => requested.push(r.url()));
  await s.signIn('doc', ethers.Wallet.createRandom().privateKey, 'document password 1');
  // every page shown once, so that each loader has run
  for (const p of PAGES) await s.show(p);
  await s.page.waitForFunction(() => document.querySelectorAll('#prMoney tr').length > 0);
});
after(async () => { if (s) await s.close(); if (env) await env.close(); });

test('no page function or state on window', async () => {
  const names = () => Object.getOwnPropertyNames(window);
  const own = await s.page.evaluate(names);
  // a blank document of the same origin and browser, with the same bridge put in by the harness
  const blank = await s.context.newPage();
  try {
    await blank.route(env.origin + '/blank', (r) => r.fulfill({ contentType: 'text/html', body: '<!DOCTYPE html><title>blank</title>' }));
    await blank.goto(env.origin + '/blank');
    const base = new Set(await blank.evaluate(names));
    assert.deepEqual(own.filter((n) => !base.has(n)), []);
  } finally {
    await blank.close();
  }
  const some = ['showPage', 'refreshState', 'inv', 'invoke', 'gateVisible', 'dkCreate', 'payOnChain', 'cfg', 'SETTINGS', 'RAIL', 'CFG', 'ethers', 'hook'];
  // (an element's id reads as a name of window too; such a name is no page function)
  assert.deepEqual(await s.page.evaluate((list) => list.filter((n) => window[n] !== undefined && !(window[n] instanceof Element)), some), []);
});

test('the embedded faces are the ones the text uses', async () => {
  const got = await s.page.evaluate(() => {
    const faces = [...document.fonts].map((f) => f.family.replace(/"/g, '') + ' ' + f.weight);
    const families = new Set([...document.fonts].map((f) => f.family.replace(/"/g, '')));
    const used = new Set();
    for (const e of document.querySelectorAll('body *')) {
      if (['SCRIPT', 'STYLE'].includes(e.tagName)) continue;
      const hasText = [...e.childNodes].some((n) => n.nodeType === Node.TEXT_NODE && n.textContent.trim()) ||
        ['INPUT', 'TEXTAREA', 'SELECT', 'BUTTON'].includes(e.tagName);
      if (!hasText) continue;
      const cs = getComputedStyle(e);
      const family = cs.fontFamily.split(',')[0].trim().replace(/"/g, '');
      if (families.has(family)) used.add(family + ' ' + cs.fontWeight);
    }
    return { faces: faces.sort(), used: [...used].sort() };
  });
  assert.deepEqual(got.faces, got.used);
  // a weight is never drawn between two faces: the selected button is at its face at once
  const weight = await s.page.evaluate(() => {
    const b = document.querySelector('.navb[data-page="home"]');
    b.click();
    return getComputedStyle(b).fontWeight;
  });
  assert.equal(weight, '600');
  assert.ok(got.faces.includes('Outfit 400') && got.faces.includes('Space Grotesk 600'), got.faces.join(', '));
});

test('nothing is fetched from an outside host', async () => {
  const allowed = new Set([env.origin, new URL(env.rail.url).origin, new URL(env.chain.rpcUrl).origin]);
  const outside = requested.filter((u) => !u.startsWith('data:') && !allowed.has(new URL(u).origin));
  assert.deepEqual(outside, []);
  assert.ok(requested.some((u) => u.startsWith(env.rail.url)), 'the rail was read');
});

// The local model pane in Chromium against a fake local model server on loopback.
import { test, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { setupEnv } from '../harness/env.mjs';
import { openSession } from '../harness/browser.mjs';
import { startOllama } from '../../fakes/ollama.mjs';

let env;
let ol;
let s;
let page;

before(async () => {
  ol = await startOllama({ models: [] });
  env = await setupEnv({ settings: { ollama: ol.url } });
  // the pane needs no bridge: it runs in a plain browser page too
  s = await openSession(env, { bridge: false });
  page = s.page;
  // the preview's gate covers the shell; the pane itself works without it
  await page.waitForSelector('#gWelcome:not(.hidden)');
  await page.evaluate(() => { gateVisible(false); showPage('ai'); });
});
after(async () => { if (s) await s.close(); if (env) await env.close(); if (ol) await ol.close(); });
beforeEach(() => {
  ol.state.origins = [env.origin];
  ol.state.respond = null;
  ol.state.tagsMode = null;
});

async function text(id) {
  return page.locator('#' + id).textContent();
}

async function waitText(id, re) {
  await page.waitForFunction(([i, src]) => new RegExp(src, 's').test(document.getElementById(i).textContent), [id, re.source]);
  return text(id);
}

test('linking: unreachable, refused origin, no models, then the list with the small model chosen', async () => {
  const help = new RegExp('^Not reachable\\. Install/start Ollama.*click again.*If it still refuses.*OLLAMA_ORIGINS.*' +
    env.origin.replace(/[.:/]/g, '\\$&') + '.*and restart Ollama\\.$');
  ol.state.origins = ['http://other.localhost'];
  await page.click('#olLink');
  assert.match(await waitText('olMsg', /^Not reachable/), help);
  assert.equal(await page.locator('#olBox').isVisible(), false);

  ol.state.origins = [env.origin];
  ol.state.tagsMode = 'notjson';
  await page.evaluate(() => { document.getElementById('olMsg').textContent = ''; });
  await page.click('#olLink');
  assert.match(await waitText('olMsg', /^Not reachable/), help);

  ol.state.tagsMode = null;
  ol.state.models = [];
  await page.click('#olLink');
  assert.equal(await waitText('olMsg', /no models/), 'Ollama is running but has no models — run:  ollama pull llama3.2:3b');
  assert.equal(await page.locator('#olBox').isVisible(), false);
  assert.equal(await text('olLink'), 'Link local Ollama');

  ol.state.models = ['llama3:8b', 'llama3.2:3b', 'mistral:7b'];
  await page.click('#olLink');
  assert.equal(await waitText('olMsg', /linked/), '3 local models linked.');
  assert.deepEqual(await page.locator('#olModel option').allTextContents(), ol.state.models);
  assert.equal(await page.inputValue('#olModel'), 'llama3.2:3b');
  assert.equal(await page.locator('#olBox').isVisible(), true);
  assert.equal(await text('olLink'), 'Re-link');

  ol.state.models = ['big:70b'];
  await page.click('#olLink');
  assert.equal(await waitText('olMsg', /^1 /), '1 local models linked.');
  assert.equal(await page.inputValue('#olModel'), 'big:70b');
});

test('drafting: the prompt goes to the chosen model, the trimmed answer comes back', async () => {
  ol.state.models = ['llama3:8b', 'qwen3:1.7b'];
  await page.click('#olLink');
  await waitText('olMsg', /linked/);

  await page.fill('#olPrompt', '   ');
  await page.click('#olGen');
  assert.equal(await text('olOut'), 'Type what you want drafted.');

  const n = ol.requests('/api/generate').length;
  await page.fill('#olPrompt', '  a welcome note <b>now</b> ');
  await page.press('#olPrompt', 'Enter');
  assert.equal(await waitText('olOut', /draft for/), 'draft for: a welcome note <b>now</b>');
  assert.equal(await page.locator('#olOut b').count(), 0);
  const req = ol.requests('/api/generate').slice(n);
  assert.equal(req.length, 1);
  assert.deepEqual(req[0].body, { model: 'qwen3:1.7b', prompt: 'a welcome note <b>now</b>', stream: false });
  assert.equal(req[0].contentType, 'application/json');
  assert.equal(await page.locator('#olCopy').isVisible(), true);

  // a model the server does not hold: no text, the reply shown cut to 200 characters
  await page.evaluate(() => {
    const sel = document.getElementById('olModel');
    sel.appendChild(new Option('gone:1b', 'gone:1b'));
    sel.value = 'gone:1b';
  });
  await page.click('#olGen');
  const none = await waitText('olOut', /^No text/);
  assert.equal(none, 'No text returned: {"error":"model \\"gone:1b\\" not found, try pulling it first"}');
  assert.equal(await page.locator('#olCopy').isVisible(), false);

  ol.state.respond = () => ({ json: { response: '   ', pad: 'p'.repeat(300) } });
  await page.click('#olGen');
  const cut = await waitText('olOut', /^No text/);
  assert.equal(cut.length, 'No text returned: '.length + 200);

  ol.state.respond = () => ({ raw: 'oops, not json' });
  await page.click('#olGen');
  assert.match(await waitText('olOut', /^Generation failed/), /^Generation failed: .+/);
});

test('bot replies through the page: model choice and the number guard', async () => {
  // pane linked: its choice is used; the guard turns an invented price into the fallback
  ol.state.models = ['llama3.2:1b', 'qwen2.5:3b'];
  await page.click('#olLink');
  await waitText('olMsg', /linked/);
  ol.state.respond = (b) => ({ json: { response: b.prompt.includes('price') ? 'It is 49 dollars' : 'We open at 9' } });
  const r = await page.evaluate(async () => {
    const logs = [];
    window.rcLog = (t) => logs.push(t);
    const p = { persona: 'You are the assistant for shop.quorl.\nOpen from 9.', link: 'http://vesk.localhost/?refnode=shop' };
    p.allowed = new Set(rcNums(p.persona));
    const a = await rcReply('what is the price?', p, 'slack');
    const b = await rcReply('when do you open?', p.persona, p.link, p.allowed, 'tg');
    return { a, b, logs, model: await reachModel() };
  });
  assert.equal(r.a, 'Good question — the best place for details is http://vesk.localhost/?refnode=shop , or ask me something else about what we do.');
  assert.equal(r.b, 'We open at 9');
  assert.deepEqual(r.logs, ['⛔ [slack] guard blocked: 49']);
  assert.equal(r.model, 'qwen2.5:3b', 'the linked pane preselected the small model');
  const last = ol.requests('/api/generate').at(-1).body;
  assert.deepEqual(last.options, { num_predict: 220 });
  assert.equal(last.system, 'You are the assistant for shop.quorl.\nOpen from 9.');
});

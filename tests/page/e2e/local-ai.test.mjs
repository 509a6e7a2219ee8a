// The local model pane in Chromium against a fake local model server on loopback, and the bot
// replies it drafts for a channel of a signed-in page.
import { test, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { ethers } from 'ethers';
import { setupEnv } from '../harness/env.mjs';
import { openSession, uncoverShell } from '../harness/browser.mjs';
import { until } from '../harness/until.mjs';
import { startOllama } from '../../fakes/ollama.mjs';
import { startTelegram } from '../../fakes/telegram.mjs';

const TG_TOKEN = '7001:AAH-local-ai';
let env;
let ol;
let tg;
let s;
let page;

before(async () => {
  ol = await startOllama({ models: [] });
  tg = await startTelegram({ tokens: { [TG_TOKEN]: 'shop_helper_bot' } });
  env = await setupEnv({ settings: { ollama: ol.url, telegramApi: tg.url } });
  // the pane needs no bridge: it runs in a plain browser page too
  s = await openSession(env, { bridge: false });
  page = s.page;
  await page.waitForSelector('#gWelcome:not(.hidden)');
  // the preview's gate covers the shell; the pane itself works without it
  await uncoverShell(page);
  await s.show('ai');
});
after(async () => {
  if (s) await s.close();
  if (env) await env.close();
  if (ol) await ol.close();
  if (tg) await tg.close();
});
beforeEach(() => {
  ol.state.origins = [env.origin];
  ol.state.respond = null;
  ol.state.tagsMode = null;
});

async function text(id) {
  return page.locator('#' + id).textContent();
}

// the text a click on `button` leaves in `id`
function clicked(button, id, re) {
  return s.textAfter(() => page.click(button), id, re);
}

test('linking: unreachable, refused origin, no models, then the list with the small model chosen', async () => {
  const help = new RegExp('^Not reachable\\. Install/start Ollama.*click again.*If it still refuses.*OLLAMA_ORIGINS.*' +
    env.origin.replace(/[.:/]/g, '\\$&') + '.*and restart Ollama\\.$');
  ol.state.origins = ['http://other.localhost'];
  assert.match(await clicked('#olLink', 'olMsg', /^Not reachable/), help);
  assert.equal(await page.locator('#olBox').isVisible(), false);

  ol.state.origins = [env.origin];
  ol.state.tagsMode = 'notjson';
  assert.match(await clicked('#olLink', 'olMsg', /^Not reachable/), help);

  ol.state.tagsMode = null;
  ol.state.models = [];
  assert.equal(await clicked('#olLink', 'olMsg', /no models/), 'Ollama is running but has no models — run:  ollama pull llama3.2:3b');
  assert.equal(await page.locator('#olBox').isVisible(), false);
  assert.equal(await text('olLink'), 'Link local Ollama');

  ol.state.models = ['llama3:8b', 'llama3.2:3b', 'mistral:7b'];
  assert.equal(await clicked('#olLink', 'olMsg', /linked/), '3 local models linked.');
  assert.deepEqual(await page.locator('#olModel option').allTextContents(), ol.state.models);
  assert.equal(await page.inputValue('#olModel'), 'llama3.2:3b');
  assert.equal(await page.locator('#olBox').isVisible(), true);
  assert.equal(await text('olLink'), 'Re-link');

  ol.state.models = ['big:70b'];
  assert.equal(await clicked('#olLink', 'olMsg', /^1 /), '1 local models linked.');
  assert.equal(await page.inputValue('#olModel'), 'big:70b');
});

test('drafting: the prompt goes to the chosen model, the trimmed answer comes back', async () => {
  ol.state.models = ['llama3:8b', 'qwen3:1.7b'];
  await clicked('#olLink', 'olMsg', /linked/);

  await page.fill('#olPrompt', '   ');
  await page.click('#olGen');
  assert.equal(await text('olOut'), 'Type what you want drafted.');

  const n = ol.requests('/api/generate').length;
  await page.fill('#olPrompt', '  a welcome note <b>now</b> ');
  assert.equal(await s.textAfter(() => page.press('#olPrompt', 'Enter'), 'olOut', /draft for/), 'draft for: a welcome note <b>now</b>');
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
  const none = await clicked('#olGen', 'olOut', /^No text/);
  assert.equal(none, 'No text returned: {"error":"model \\"gone:1b\\" not found, try pulling it first"}');
  assert.equal(await page.locator('#olCopy').isVisible(), false);

  ol.state.respond = () => ({ json: { response: '   ', pad: 'p'.repeat(300) } });
  const cut = await clicked('#olGen', 'olOut', /^No text/);
  assert.equal(cut.length, 'No text returned: '.length + 200);

  ol.state.respond = () => ({ raw: 'oops, not json' });
  assert.match(await clicked('#olGen', 'olOut', /^Generation failed/), /^Generation failed: .+/);
});

test('bot replies through the page: the linked pane\'s model and the number guard', async () => {
  // a signed-in page whose Telegram channel speaks as "shop"; the pane linked on it first
  const st = env.rail.state;
  st.apiKeys.shop = 'rk_shop_1';
  st.capLists.shop = [{ id: 'chat', description: 'answers', priceNuvusd: '0.5', runner: 'ai', instructions: 'Open from 9.' }];
  const b = await openSession(env, { seeds: { 'apikey-shop': 'rk_shop_1' } });
  try {
    const pg = b.page;
    await b.signIn('owner', ethers.Wallet.createRandom().privateKey, 'local ai password 1');
    ol.state.models = ['llama3.2:1b', 'qwen2.5:3b'];
    await b.show('ai');
    await b.textAfter(() => pg.click('#olLink'), 'olMsg', /linked/);
    assert.equal(await pg.inputValue('#olModel'), 'qwen2.5:3b', 'the pane preselects the small model');
    ol.state.respond = (body) => ({ json: { response: body.prompt.includes('price') ? 'It is 49 dollars' : 'We open at 9' } });
    await b.show('reach');
    await pg.fill('#rcName', 'shop');
    await pg.fill('#rcToken', TG_TOKEN);
    await b.textAfter(() => pg.click('#rcStart'), 'rcOut', /^🟢/);
    tg.text('what is the price?', { is_bot: false, username: 'ann' }, 7);
    await until(() => tg.state.sent.length === 1, 'the guarded answer');
    tg.text('when do you open?', { is_bot: false, username: 'ann' }, 7);
    await until(() => tg.state.sent.length === 2, 'the clean answer');
    assert.equal(tg.state.sent[0].text, 'Good question — the best place for details is http://vesk.localhost/?refnode=shop , or ask me something else about what we do.');
    assert.equal(tg.state.sent[1].text, 'We open at 9');
    const log = (await pg.locator('#rcLog').textContent()).split('\n').map((l) => l.slice(l.indexOf('  ') + 2));
    assert.deepEqual(log.filter((l) => l.startsWith('⛔') || l.startsWith('⚠')), ['⛔ guard blocked invented number(s): 49']);
    const gens = ol.requests('/api/generate').slice(-2).map((r) => r.body);
    for (const g of gens) {
      assert.equal(g.model, 'qwen2.5:3b', 'the linked pane\'s choice drafts the reply');
      assert.deepEqual(g.options, { num_predict: 220 });
      assert.equal(g.system, 'You are the assistant for shop.quorl.\nOpen from 9.\n' +
        '\nWhen someone wants to join, buy, or learn more, give them this link: http://vesk.localhost/?refnode=shop' +
        '\nKeep replies short and human. If you do not know, say so and offer the link.');
    }
    await pg.click('#rcStop');
  } finally {
    await b.close();
  }
});

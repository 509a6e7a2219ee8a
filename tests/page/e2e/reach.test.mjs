// The Telegram and Slack bot channels (Slack through the real dispatcher's relay over HTTPS to
// the fake Web API), the resume after unlock, and contacts, in Chromium against the fake rail,
// a fake Telegram Bot API and a fake local model.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { ethers } from 'ethers';
import { setupEnv } from '../harness/env.mjs';
import { openSession } from '../harness/browser.mjs';
import { until } from '../harness/until.mjs';
import { watchActivity } from '../harness/activity.mjs';
import { startTelegram } from '../../fakes/telegram.mjs';
import { startSlack } from '../../fakes/slack.mjs';
import { startOllama } from '../../fakes/ollama.mjs';

const NAME = 'walletdemo.vesk';
const KEY = 'rk_walletdemo_vesk_1';
const TG_TOKEN = '123456:AAH-test_token';
const SK_TOKEN = 'xoxb-test-1';
// the workspace owner's own user token, which Slack's API takes as the owner
const SK_USER_TOKEN = 'xoxp-owner-1';
const PW = 'reach password 1';

let env;
let s;
let tg;
let slack;
let ollama;
let wallet;


before(async () => {
  tg = await startTelegram({ tokens: { [TG_TOKEN]: 'walletdemo_helper_bot' }, maxHoldMs: 25000 });
  slack = await startSlack({ tokens: { [SK_TOKEN]: { user_id: 'UBOT', team: 'Acme Ltd' }, [SK_USER_TOKEN]: { user_id: 'UOWNER', team: 'Acme Ltd' } } });
  ollama = await startOllama({ models: ['llama3.2:3b'] });
  // answers quote the prompt, so a number in the incoming text comes back in the answer
  ollama.state.respond = (b) => ({ status: 200, json: { response: ' Thanks! You asked: ' + b.prompt + ' ' } });
  process.env.CORVANE_SLACK_BASE = slack.base;
  process.env.CORVANE_SLACK_CA_FILE = slack.caFile;
  env = await setupEnv({ settings: { telegramApi: tg.url, ollama: ollama.url, telegramLink: 'http://t.test' } });
  const st = env.rail.state;
  st.apiKeys[NAME] = KEY;
  st.capLists[NAME] = [{ id: 'chat', description: 'answers', priceNuvusd: '0.5', runner: 'ai', instructions: 'Open 9 to 17.' }];
  st.kb[NAME] = { status: 'published', facts: ['A service costs 0.5 NUVUSD.'] };
  wallet = ethers.Wallet.createRandom();
  st.lineOwners.vesk = wallet.address;
  s = await openSession(env, { seeds: { ['apikey-' + NAME]: KEY } });
  await s.signIn('biz', wallet.privateKey, PW);
});
after(async () => {
  if (s) await s.close();
  if (env) await env.close();
  for (const f of [tg, slack, ollama]) if (f) await f.close();
});

const out = (id) => s.page.locator('#' + id).textContent();
const flag = (ch) => s.page.evaluate((c) => localStorage.getItem('kvd.chan.' + c), ch);

test('Telegram: refusals before anything is sent', async () => {
  const { page } = s;
  await page.click('.navb[data-page="reach"]');
  const cases = [
    ['', '', 'Which name does this bot speak as?'],
    ['shop_bot', TG_TOKEN, '"shop_bot" looks like a Telegram bot username — that never gets typed anywhere; Telegram knows it from the token. "Speak as" wants your QUORL name (the business the bot represents), e.g. walletdemo.vesk'],
    ['nokey.vesk', '', 'Paste your bot token from @BotFather first.'],
    ['nokey.vesk', TG_TOKEN, 'No API key for "nokey.vesk" on this machine — claim it in 🔒 Account & backup first.'],
    ['walletdemo.vesk', 'wrong:token', 'Could not start: Telegram refused the token — check it with @BotFather.'],
  ];
  for (const [name, token, want] of cases) {
    await page.fill('#rcName', name);
    await page.fill('#rcToken', token);
    await s.textAfter(() => page.click('#rcStart'), 'rcOut', want);
  }
  // a typed token is stored at once, even one Telegram refuses
  assert.equal(await s.dispatcher.value('apikey_get', { name: '_tgbot_walletdemo.vesk' }), 'wrong:token');
  assert.equal(await page.inputValue('#rcToken'), '');
  assert.equal(tg.calls('getUpdates').length, 0);
  assert.equal(await flag('tg'), null);
  // no line logged yet: no empty log box under the status
  assert.equal(await page.isVisible('#rcLog'), false);
});

test('Telegram: start, a message answered by the local model under the guard, stop', async () => {
  const { page } = s;
  await page.fill('#rcName', 'WalletDemo.Vesk.quorl');
  await page.fill('#rcToken', TG_TOKEN);
  await s.textAfter(() => page.click('#rcStart'), 'rcOut', /^🟢/);
  assert.equal(await out('rcOut'), '🟢 @walletdemo_helper_bot is answering as walletdemo.vesk.quorl from this machine.');
  assert.equal(await s.dispatcher.value('apikey_get', { name: '_tgbot_walletdemo.vesk' }), TG_TOKEN);
  assert.equal(await flag('tg'), '1');
  assert.equal(await page.isVisible('#rcStart'), false);
  await until(() => tg.openPolls() === 1, 'the long poll');
  const poll = tg.calls('getUpdates')[0];
  assert.deepEqual(poll.body, { offset: 0, timeout: 25, allowed_updates: ['message'] });

  tg.push({ photo: [{}], from: { is_bot: false, username: 'pic' }, chat: { id: 7 } }); // no text: skipped
  tg.text('hello from a bot', { is_bot: true, username: 'other_bot' }, 8);              // a bot: skipped
  tg.text('Is a service 0.5?', { is_bot: false, first_name: 'Ann' }, 42);
  await until(() => tg.state.sent.length === 1, 'the first answer');
  assert.deepEqual(tg.state.sent[0], { token: TG_TOKEN, chat_id: 42, text: 'Thanks! You asked: Is a service 0.5?' });
  assert.equal(await page.isVisible('#rcLog'), true);
  const gen = ollama.requests('/api/generate').at(-1).body;
  assert.equal(gen.model, 'llama3.2:3b');
  assert.deepEqual(gen.options, { num_predict: 220 });
  assert.ok(gen.system.includes('Open 9 to 17.') && gen.system.includes('A service costs 0.5 NUVUSD.'), gen.system);
  // the status follows once Telegram has taken the answer
  await page.waitForFunction(() => document.getElementById('rcOut').textContent.includes('1 message handled'));
  assert.equal(await out('rcOut'), '🟢 Answering as walletdemo.vesk.quorl — 1 message handled on this machine.');

  // an invented number is not sent: the fallback with the referral link goes instead
  tg.text('Can I get it for 12?', { is_bot: false, username: 'bob' }, 43);
  await until(() => tg.state.sent.length === 2, 'the guarded answer');
  assert.equal(tg.state.sent[1].text, 'Good question — the best place for details is http://vesk.localhost/?refnode=walletdemo.vesk , or ask me something else about what we do.');
  await page.waitForFunction(() => document.getElementById('rcOut').textContent.includes('2 messages handled'));
  const log = await out('rcLog');
  assert.ok(log.includes('⛔ guard blocked invented number(s): 12'), log);
  assert.ok(log.includes('← bob: Can I get it for 12?') && log.includes('← Ann: Is a service 0.5?'), log);
  assert.ok(!log.includes('other_bot') && !log.includes('pic'), log);
  // updates are confirmed past the skipped ones and never asked for again; every long poll
  // asks for the earliest update unconfirmed
  await until(() => tg.calls('getUpdates').length >= 3 && tg.openPolls() === 1, 'the next poll');
  const [longPolled, confirmed] = [(c) => c.body.timeout > 0, (c) => c.body.timeout === 0].map((f) => tg.calls('getUpdates').filter(f).map((c) => c.body.offset));
  assert.ok(longPolled.every((o) => o === 0), longPolled.join(','));
  assert.ok(confirmed.length && confirmed.every((o, i) => i === 0 || o >= confirmed[i - 1]), confirmed.join(','));
  assert.equal(tg.queued(TG_TOKEN), 0);

  // Stop with a poll open: what that poll brings is still answered, then no further poll
  const activity = await page.evaluateHandle(watchActivity, [1500]);
  await page.click('#rcStop');
  assert.equal(await out('rcOut'), 'Stopped. The token stays in this machine’s keychain; Start resumes with it.');
  assert.equal(await flag('tg'), '0');
  // long polls only: the handled batch is still confirmed by a poll without a wait
  const longPolls = () => tg.calls('getUpdates').filter((c) => c.body.timeout > 0).length;
  const polls = longPolls();
  tg.text('one more', { is_bot: false, username: 'late' }, 44);
  await until(() => tg.state.sent.length === 3, 'the answer to the last poll');
  // the pass has ended once the batch's answer is taken: by then it armed no next pass
  await page.waitForFunction((a) => a.open === 0, activity);
  const { events, pending } = await activity.evaluate((a) => ({ events: a.events, pending: a.pending }));
  const stop = events.indexOf('click rcStop');
  assert.ok(stop >= 0 && !events.slice(stop).includes('timer 1500'), events.join('\n'));
  assert.equal(pending, 0);
  // the batch is confirmed, by a poll without a wait, before it is answered
  const confirm = events.findIndex((e, i) => i > stop && /\/getUpdates$/.test(e));
  assert.ok(confirm > stop && confirm < events.length - 1, events.join('\n'));
  assert.match(events.at(-1), /\/sendMessage$/);
  assert.equal(longPolls(), polls);
  assert.equal(await s.dispatcher.value('apikey_get', { name: '_tgbot_walletdemo.vesk' }), TG_TOKEN);
});

test('Slack: refusals, then start through the relay, a DM answered, stop', async () => {
  const { page } = s;
  await page.fill('#rcName', '');
  await page.fill('#skToken', SK_TOKEN);
  await page.click('#skStart');
  assert.equal(await out('skOut'), 'Fill "Speak as" at the top of this page first — Slack answers as the same name.');
  assert.equal(await s.dispatcher.value('apikey_get', { name: '_slack_' }), null);
  await page.fill('#rcName', NAME);
  await page.fill('#skToken', 'xoxb-revoked');
  await s.textAfter(() => page.click('#skStart'), 'skOut', /^Could not start Slack: /);
  assert.equal(await out('skOut'), 'Could not start Slack: Slack refused the token — re-copy the xoxb- token from OAuth & Permissions.');
  // a user token, which Slack takes, is refused before any call and never stored
  await page.fill('#skToken', SK_USER_TOKEN);
  await s.textAfter(() => page.click('#skStart'), 'skOut', /^That is a user token/);
  assert.equal(await out('skOut'), 'That is a user token (xoxp-): the channel would post as you, in your own DMs. ' +
    'It needs the app\'s bot token (xoxb-, OAuth & Permissions → Bot User OAuth Token).');
  assert.deepEqual(slack.log.filter((e) => e.token === SK_USER_TOKEN), []);
  assert.equal(await s.dispatcher.value('apikey_get', { name: '_slack_walletdemo.vesk' }), 'xoxb-revoked');

  slack.say('D1', 'sent before the start');
  await page.fill('#skToken', SK_TOKEN);
  await s.textAfter(() => page.click('#skStart'), 'skOut', /^🟢/);
  assert.equal(await out('skOut'), '🟢 Slack app answering as walletdemo.vesk.quorl in workspace "Acme Ltd" — DM the app to talk to it.');
  assert.equal(await flag('slack'), '1');
  assert.equal(await s.dispatcher.value('apikey_get', { name: '_slack_walletdemo.vesk' }), SK_TOKEN);
  await until(() => slack.calls('conversations.history').length >= 1, 'the first history read');
  const auth = slack.calls('auth.test')[1];
  assert.equal(auth.raw, '{}');
  assert.equal(auth.contentType, 'application/json; charset=utf-8');
  assert.deepEqual(slack.calls('conversations.list')[0].body, { types: 'im', limit: 100 });

  slack.say('D1', 'joined', { subtype: 'channel_join' });
  slack.say('D1', 'from another bot', { bot_id: 'B9', user: 'U9' });
  slack.say('D1', 'What do you do?');
  await until(() => slack.state.posts.length === 1, 'the Slack answer', 20000);
  assert.deepEqual(slack.state.posts[0], { channel: 'D1', text: 'Thanks! You asked: What do you do?', token: SK_TOKEN });
  await page.waitForFunction(() => document.getElementById('skOut').textContent === '🟢 Slack answering as walletdemo.vesk.quorl — 1 handled on this machine.');
  // the app's own post is not answered on the next passes; nothing before the start was
  await until(() => slack.calls('conversations.history').length >= 4, 'later passes', 20000);
  assert.equal(slack.state.posts.length, 1);
  const log = await out('rcLog');
  assert.ok(log.includes('← [slack] What do you do?') && !log.includes('sent before the start') && !log.includes('from another bot'), log);

  await page.click('#skStop');
  assert.equal(await out('skOut'), 'Slack stopped. The token stays in this machine’s keychain; Start resumes with it.');
  assert.equal(await flag('slack'), '0');
});

test('both channels left running come back after the next unlock, once', async () => {
  const { page } = s;
  await page.evaluate(() => { localStorage.setItem('kvd.chan.tg', '1'); localStorage.setItem('kvd.chan.slack', '1'); localStorage.setItem('kvd.f.rcName', 'walletdemo.vesk'); });
  await s.dispatcher.value('account_lock');
  await s.reload();
  await page.waitForSelector('#gUnlock:not(.hidden)');
  const sentBefore = tg.state.sent.length;
  await page.fill('#gPassword', PW);
  await page.click('#gUnlockBtn');
  await page.waitForFunction(() => document.getElementById('rcOut').textContent.startsWith('🟢 @'));
  await page.waitForFunction(() => document.getElementById('skOut').textContent.startsWith('🟢 Slack app'));
  const log = await out('rcLog');
  assert.ok(log.includes('auto-resuming Telegram…') && log.includes('auto-resuming Slack…'), log);
  tg.text('are you back?', { is_bot: false, username: 'carol' }, 50);
  await until(() => tg.state.sent.slice(sentBefore).some((m) => m.chat_id === 50), 'an answer after the resume');
  // a second unlock in the same page life resumes nothing
  await page.click('#rcStop');
  await page.click('#skStop');
  await page.evaluate(() => { localStorage.setItem('kvd.chan.tg', '1'); });
  // the inbox poll of a name with a key, armed after the resume at each unlock, marks that the
  // resume's turn is past
  await page.evaluate((n) => { document.getElementById('ibName').value = n; }, NAME);
  const resumes = async () => (await out('rcLog')).split('auto-resuming').length;
  const resumed = await resumes();
  const polls = env.rail.requests('GET /api/msg/wallet/inbox').length;
  await page.click('#btnLock');
  await page.waitForSelector('#gUnlock:not(.hidden)');
  await page.fill('#gPassword', PW);
  await page.click('#gUnlockBtn');
  await page.waitForSelector('#shell:not(.hidden)');
  await until(() => env.rail.requests('GET /api/msg/wallet/inbox').length > polls, 'the inbox poll after the unlock');
  assert.equal(await resumes(), resumed);
  assert.equal(await out('rcOut'), 'Stopped. The token stays in this machine’s keychain; Start resumes with it.');
});

test('contacts: the owner pushes signed contacts, a node claims, invites and marks them', async () => {
  const { page } = s;
  await page.click('.navb[data-page="caps"]');
  // the owner's panel stands inside the stake card
  assert.equal(await page.locator('section:has(#ssOut) #ldPanel').count(), 1);
  await page.fill('#ssSld', 'vesk');
  await page.fill('#ldContacts', '@maria, Maria Kovacs, weekend rates, mornings\n, no handle\n\n@devon88\n<b>x</b>, <img src=x onerror=alert(1)>');
  await s.textAfter(() => page.click('#ldPush'), 'ldOut', /^✅/);
  assert.equal(await out('ldOut'), '✅ Distributed: 3 new — 3 now open for your nodes to claim.');
  assert.equal(await page.inputValue('#ldContacts'), '');
  const pushed = env.rail.requests('POST /api/leads/add')[0].body.leads;
  assert.deepEqual(pushed[0], { handle: '@maria', name: 'Maria Kovacs', note: 'weekend rates, mornings' });
  // a line this key does not own
  await page.fill('#ssSld', 'arlo');
  env.rail.state.lineOwners.arlo = ethers.Wallet.createRandom().address;
  await page.fill('#ldContacts', '@x');
  await s.textAfter(() => page.click('#ldPush'), 'ldOut', 'This device key does not own that line.');
  await page.fill('#ssSld', 'vesk');
  await s.textAfter(() => page.click('#ldStats'), 'ldOut', 'vesk: 3 open · 0 being worked · 0 contacted · 0 converted · 0 closed');

  await page.click('.navb[data-page="reach"]');
  await page.fill('#rcName', NAME);
  await s.textAfter(() => page.click('#ctClaim'), 'ctOut', /^✅/);
  assert.equal(await out('ctOut'), '✅ Claimed 3 (7 more allowed today).');
  await page.waitForFunction(() => document.querySelectorAll('#ctList > div').length === 3);
  const heads = await page.locator('#ctList > div > div:first-child').allTextContents();
  assert.deepEqual(heads, ['🟡 @maria  ·  Maria Kovacs', '🟡 @devon88', '🟡 <b>x</b>  ·  <img src=x onerror=alert(1)>']);
  assert.equal(await page.locator('#ctList > div').first().locator('div').nth(1).textContent(), 'weekend rates, mornings');
  assert.equal(await page.locator('#ctList img, #ctList b').count(), 0);
  await page.locator('#ctList > div').first().getByText('Converted 🎉').click();
  await page.waitForFunction(() => document.querySelector('#ctList > div').textContent.startsWith('🟢'));
  const buttons = await page.locator('#ctList > div').first().locator('button').allInnerTexts();
  assert.deepEqual(buttons, ['Copy invite', 'Contacted', 'No']);
  assert.equal(env.rail.state.leads.vesk[0].status, 'converted');
  assert.equal(env.rail.requests('POST /api/leads/claim')[0].authorization, 'Bearer ' + KEY);
});

test('contacts: a scoreboard the rail refuses says the refusal, not counts of "?"', async () => {
  const { page } = s;
  await page.click('.navb[data-page="caps"]');
  await page.fill('#ssSld', 'vesk');
  env.rail.answer('GET /api/leads/:line/stats', { error: 'no_such_line' });
  await s.textAfter(() => page.click('#ldStats'), 'ldOut', 'Could not load: no_such_line');
});

test('contacts: a worklist read the rail refuses leaves the list as it was', async () => {
  const { page } = s;
  env.rail.state.leads.vesk = [{ id: 'ld_kept', handle: '@kept', name: '', note: '', status: 'claimed', node: NAME, claimedAt: Date.now() }];
  await page.click('.navb[data-page="reach"]');
  await page.fill('#rcName', NAME);
  await s.textAfter(() => page.click('#ctRefresh'), 'ctList', /@kept/);
  const heads = () => page.locator('#ctList > div > div:first-child').allTextContents();
  const shown = await heads();
  env.rail.answer('GET /api/leads/mine', { error: 'bad_key' });
  const activity = await page.evaluateHandle(watchActivity, []);
  await page.click('#ctRefresh');
  await page.waitForFunction((a) => a.events.some((e) => e.endsWith('/api/leads/mine')) && a.open === 0, activity);
  assert.deepEqual(await heads(), shown);
});

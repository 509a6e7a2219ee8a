// Every customer message answered as often as the service's answers allow, whatever ends or
// replaces a run of the bot channels (a reload mid-batch or mid-draft, a restart with a
// regenerated token, a token revoked mid-draft, a Stop and Start mid-pass, a refused first read,
// a burst, each kind of answer to a reply), and an AI offer that lands after Stop, against the
// same fakes as the loop tests.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { until } from '../harness/until.mjs';
import {
  TG_TOKEN, TG_TOKEN_NEW, TG_RUNNING, TG_STOPPED, SK_TOKEN, SK_TOKEN_NEW, SK_RUNNING, SK_STOPPED, AI_STOPPED, AI_STOPPING,
  env, s, tg, slack, out, waitText, waitLog, answersTo, postsTo, tgCount, skCount, tgStart, skStart,
  draftHeld, aiLinked, useLoops, CHANNELS, replyCase,
} from '../harness/loops.mjs';

useLoops();

test('Telegram: three updates in one poll and a reload while the second is drafted — each is answered once', async () => {
  const { page } = s;
  await tgStart();
  const texts = ['first of three', 'second of three', 'third of three'];
  const release = await draftHeld('second of three', () => tg.texts(texts, { is_bot: false, username: 'eve' }, 48));
  // the channel was running: the new page life starts it again after the unlock
  await s.reload();
  await page.waitForSelector('#shell:not(.hidden)');
  await waitText('rcOut', TG_RUNNING);
  release();
  await until(() => answersTo('third of three') > 0, 'the third answered', 20000);
  assert.deepEqual(texts.map(answersTo), [1, 1, 1]);
  await s.show('reach');
  await s.textAfter(() => page.click('#rcStop'), 'rcOut', TG_STOPPED);
});

test('Telegram: a restart of the same bot with a regenerated token while a draft is held answers it once, through the new token', async () => {
  const { page } = s;
  await tgStart();
  const release = await draftHeld('before the new token', () => tg.text('before the new token', { is_bot: false, username: 'fay' }, 49));
  tg.revoke(TG_TOKEN);
  await s.textAfter(() => page.click('#rcStop'), 'rcOut', TG_STOPPED);
  await page.fill('#rcToken', TG_TOKEN_NEW);
  await s.textAfter(() => page.click('#rcStart'), 'rcOut', TG_RUNNING);
  release();
  await until(() => answersTo('before the new token') > 0, 'the answer in hand');
  tg.text('after the new token', { is_bot: false, username: 'fay' }, 49);
  await waitLog('→ Re: after the new token');
  const sent = (text) => tg.state.sent.filter((m) => m.text === 'Re: ' + text).map((m) => [m.token, m.chat_id]);
  assert.deepEqual([sent('before the new token'), sent('after the new token')], [[[TG_TOKEN_NEW, 49]], [[TG_TOKEN_NEW, 49]]]);
  await s.textAfter(() => page.click('#rcStop'), 'rcOut', TG_STOPPED);
});

test('Telegram: a token revoked while an answer is drafted — the channel stops, and a Start with the new token answers it once', async () => {
  const { page } = s;
  await tgStart();
  const release = await draftHeld('drafted when revoked', () => tg.text('drafted when revoked', { is_bot: false, username: 'hal' }, 53));
  tg.revoke(TG_TOKEN);
  release();
  await waitText('rcOut', '⛔ Telegram no longer accepts this bot token (401 Unauthorized) — the channel stopped. Paste a new token from @BotFather and press Start.');
  await waitLog('Telegram refused: 401 Unauthorized');
  assert.equal(answersTo('drafted when revoked'), 0);
  await page.fill('#rcToken', TG_TOKEN_NEW);
  // the first poll brings it at once, and its count replaces the start line
  await s.textAfter(() => page.click('#rcStart'), 'rcOut', tgCount(1));
  await waitLog('→ Re: drafted when revoked');
  tg.text('after the new token arrived', { is_bot: false, username: 'hal' }, 53);
  await waitLog('→ Re: after the new token arrived');
  const sent = (text) => tg.state.sent.filter((m) => m.text === 'Re: ' + text).map((m) => m.token);
  assert.deepEqual([sent('drafted when revoked'), sent('after the new token arrived')], [[TG_TOKEN_NEW], [TG_TOKEN_NEW]]);
  await s.textAfter(() => page.click('#rcStop'), 'rcOut', TG_STOPPED);
});

test('Slack: a burst of seven messages while a draft is held — each is answered once, oldest first', async () => {
  // no digits: the number guard would answer them with its fallback
  const burst = [...'abcdefg'].map((c) => 'burst ' + c);
  const posts = () => slack.state.posts.filter((p) => p.text.startsWith('Re: burst ')).map((p) => p.text);
  await skStart();
  const release = await draftHeld(burst[0], () => slack.say('D1', burst[0]));
  for (const text of burst.slice(1)) slack.say('D1', text);
  release();
  await until(() => posts().length === burst.length, 'every answer', 30000);
  assert.deepEqual(posts(), burst.map((t) => 'Re: ' + t));
  // no read of more than a page of Slack's for apps outside its directory
  assert.deepEqual(slack.calls('conversations.history').filter((c) => !(c.body.limit <= 15)), []);
  await s.textAfter(() => s.page.click('#skStop'), 'skOut', SK_STOPPED);
});

test('Slack: a Stop and Start while the first DM is drafted — a message waiting in the second DM is answered once', async () => {
  const { page } = s;
  await skStart();
  const release = await draftHeld('first DM in hand', () => slack.say('D1', 'first DM in hand'));
  slack.say('D9', 'second DM waiting');
  await s.textAfter(() => page.click('#skStop'), 'skOut', SK_STOPPED);
  await skStart('D9');
  release();
  await until(() => postsTo('second DM waiting'), 'the waiting message answered', 20000);
  slack.say('D9', 'second DM after the restart');
  await until(() => postsTo('second DM after the restart'), 'the answer after the restart', 20000);
  assert.deepEqual(['first DM in hand', 'second DM waiting', 'second DM after the restart'].map(postsTo), [1, 1, 1]);
  await s.textAfter(() => page.click('#skStop'), 'skOut', SK_STOPPED);
});

test('Slack: a first history read refused, then a message — the message is answered, what came before the start is not', async () => {
  const { page } = s;
  const posts = () => slack.state.posts.filter((p) => p.channel === 'D1' && p.text.includes('refused read')).map((p) => p.text);
  slack.say('D1', 'refused read: before the start');
  slack.say('D9', 'refused read: the newest before the start');
  slack.state.refuse['conversations.history'] = { error: 'ratelimited', channel: 'D1' };
  await s.textAfter(() => page.click('#skStart'), 'skOut', '⚠️ Slack refuses conversations.history: ratelimited');
  slack.say('D1', 'refused read: after the start');
  delete slack.state.refuse['conversations.history'];
  await until(() => posts().length, 'the answer', 20000);
  slack.say('D1', 'refused read: later');
  await until(() => posts().length > 1, 'the later answer', 20000);
  assert.deepEqual(posts(), ['Re: refused read: after the start', 'Re: refused read: later']);
  await s.textAfter(() => page.click('#skStop'), 'skOut', SK_STOPPED);
});

// What a reply may come to, and how often the customer then gets it and how often it is tried:
// taken; refused for the message itself, never tried again; refused for now, tried again after
// the wait and taken once; no answer, counted as handled and never tried again, since it may
// have arrived. A second message behind it shows that its turn is over.
const REPLIES = [
  ['Telegram', 'taken', 'taken', null, 1, 1],
  ['Telegram', 'refused for its chat (400)', 'chat refused', { code: 400, description: 'Bad Request: chat not found' }, 1, 0],
  ['Telegram', 'refused by the user (403)', 'user refused', { code: 403, description: 'Forbidden: bot was blocked by the user' }, 1, 0],
  ['Telegram', 'rate-limited (429, retry_after)', 'rate limited', { code: 429, description: 'Too Many Requests: retry after 1', retry_after: 1 }, 2, 1],
  ['Telegram', 'answered by a gateway error (502, no JSON)', 'gateway error', { status: 502, text: 'Bad Gateway' }, 2, 1],
  ['Telegram', 'whose connection is cut', 'cut off', 'cut', 1, 0],
  // Slack's refusals come in the reply, a server error's page is no JSON, a cut connection
  // reaches the page as the relay's error
  ['Slack', 'taken', 'taken', null, 1, 1],
  ['Slack', 'refused for its channel', 'channel refused', { error: 'channel_not_found' }, 1, 0],
  ['Slack', 'refused as too long', 'too long', { error: 'msg_too_long' }, 1, 0],
  ['Slack', 'rate-limited', 'rate limited', { error: 'ratelimited' }, 2, 1],
  ['Slack', 'answered by a server error (no JSON)', 'server error', 'html', 2, 1],
  ['Slack', 'whose connection is cut', 'cut off', 'cut', 1, 0],
];
for (const [channel, kind, word, fault, tries, delivered] of REPLIES) {
  test(channel + ': a reply ' + kind + ' — tried ' + tries + ', delivered ' + delivered + ', and the message behind it answered once',
    () => replyCase(CHANNELS[channel], fault, word, tries, delivered));
}

test('Slack: a token revoked while an answer is drafted — the channel stops, and a Start with the new token answers it once', async () => {
  const { page } = s;
  await skStart();
  const release = await draftHeld('slack drafted when revoked', () => slack.say('D1', 'slack drafted when revoked'));
  slack.revoke(SK_TOKEN);
  release();
  await waitText('skOut', '⛔ Slack no longer accepts this bot token (token_revoked) — the channel stopped. Paste a new xoxb- token and press Start Slack.');
  await waitLog('[slack] refused chat.postMessage: token_revoked');
  assert.equal(postsTo('slack drafted when revoked'), 0);
  await page.fill('#skToken', SK_TOKEN_NEW);
  // its first pass answers it from the marks the stopped run kept, and the count replaces the start line
  await s.textAfter(() => page.click('#skStart'), 'skOut', skCount(1), { timeout: 20000 });
  await until(() => postsTo('slack drafted when revoked'), 'the answer through the new token', 20000);
  slack.say('D1', 'slack after the new token');
  await until(() => postsTo('slack after the new token'), 'the next answer', 20000);
  const posted = (text) => slack.state.posts.filter((p) => p.text === 'Re: ' + text).map((p) => p.token);
  assert.deepEqual([posted('slack drafted when revoked'), posted('slack after the new token')], [[SK_TOKEN_NEW], [SK_TOKEN_NEW]]);
  await s.textAfter(() => page.click('#skStop'), 'skOut', SK_STOPPED);
});

test('Slack: a DM whose first read after a restart is refused, beside quieter DMs — its conversation before the start is not answered again', async () => {
  const { page } = s;
  slack.say('D5', 'quieter DM: its last word');
  slack.say('D4', 'own conversation');
  await skStart('D4');
  slack.say('D4', 'own conversation: a question');
  await until(() => postsTo('own conversation: a question'), 'the answer', 20000);
  await s.textAfter(() => page.click('#skStop'), 'skOut', SK_STOPPED);
  slack.state.refuse['conversations.history'] = { error: 'ratelimited', channel: 'D4', times: 1 };
  await s.textAfter(() => page.click('#skStart'), 'skOut', '⚠️ Slack refuses conversations.history: ratelimited');
  slack.say('D4', 'own conversation: after the restart');
  await until(() => postsTo('own conversation: after the restart'), 'the answer after the restart', 30000);
  assert.deepEqual(['own conversation', 'own conversation: a question', 'own conversation: after the restart'].map(postsTo), [0, 1, 1]);
  await s.textAfter(() => page.click('#skStop'), 'skOut', SK_STOPPED);
});

test('Slack: a DM whose first read is refused while a quieter DM gets a later message — the DM\'s message is answered', async () => {
  const { page } = s;
  slack.channel('D6');
  slack.channel('D7');
  let arrived = false;
  // both come in after the start, the refused DM's first, as the pass reads the DMs
  slack.state.before = (method, body) => {
    if (arrived || method !== 'conversations.history' || body.channel !== 'D6') return;
    arrived = true;
    slack.say('D6', 'refused DM: its message');
    slack.say('D7', 'quieter DM: a later message');
  };
  slack.state.refuse['conversations.history'] = { error: 'ratelimited', channel: 'D6', times: 1 };
  await s.textAfter(() => page.click('#skStart'), 'skOut', '⚠️ Slack refuses conversations.history: ratelimited');
  slack.say('D6', 'refused DM: the next message');
  await until(() => postsTo('refused DM: the next message'), 'the next answer', 30000);
  assert.deepEqual(['refused DM: its message', 'refused DM: the next message'].map(postsTo), [1, 1]);
  await s.textAfter(() => page.click('#skStop'), 'skOut', SK_STOPPED);
});

test('Slack: a reload while an answer is drafted — the channel resumes from where it stood and answers it once', async () => {
  const { page } = s;
  await skStart();
  const release = await draftHeld('drafted at the reload', () => slack.say('D1', 'drafted at the reload'));
  await s.reload();
  await page.waitForSelector('#shell:not(.hidden)');
  await waitText('skOut', SK_RUNNING);
  release();
  await until(() => postsTo('drafted at the reload'), 'the answer after the reload', 20000);
  slack.say('D1', 'after the reload');
  await until(() => postsTo('after the reload'), 'the next answer', 20000);
  assert.deepEqual(['drafted at the reload', 'after the reload'].map(postsTo), [1, 1]);
  await s.show('reach');
  await s.textAfter(() => page.click('#skStop'), 'skOut', SK_STOPPED);
});

test('AI sale: Stop while the offer is being published — the offer that lands later is withdrawn, and no job is claimed', async () => {
  const { page } = s;
  const rail = env.rail;
  await aiLinked();
  await page.fill('#aiPrice', '0.07');
  const offers = () => rail.requests('POST /api/ai/offer');
  const before = offers().length;
  rail.fail('POST /api/ai/offer', 'hold');
  await page.click('#aiOffer');
  await until(() => rail.heldCount() === 1, 'the offer held at the rail');
  await s.textAfter(() => page.click('#aiStop'), 'aiStatus', AI_STOPPING);
  const stopped = rail.log.length;
  rail.releaseHeld();
  await waitText('aiStatus', AI_STOPPED);
  await until(() => offers().length === before + 2 && offers().every((e) => e.reply), 'the offer and its withdrawal answered');
  assert.deepEqual(offers().slice(before).map((e) => e.body.off === true), [false, true]);
  assert.deepEqual(rail.state.aiOffers.walletdemo, { off: true });
  assert.equal(await out('aiStatus'), AI_STOPPED);
  // a new offer serves: its loop claims, and nothing claimed between the Stop and it
  await s.textAfter(() => page.click('#aiOffer'), 'aiStatus', '🟢 Serving as walletdemo.quorl#draft at 0.07 NUVUSD per call — model llama3.2:3b.\nWaiting for work…');
  const served = rail.log.findIndex((e, i) => i >= stopped && e.route === 'POST /api/ai/offer' && e.body.off !== true);
  await until(() => rail.log.some((e, i) => i > served && e.route === 'POST /api/ai/claim'), 'a claim of the new offer');
  assert.deepEqual(rail.log.slice(stopped, served).filter((e) => e.route === 'POST /api/ai/claim'), []);
  await s.textAfter(() => page.click('#aiStop'), 'aiStatus', AI_STOPPED);
});

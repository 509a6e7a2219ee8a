// Every customer message answered once, whatever ends or replaces a run of the bot channels (a
// reload mid-batch, a restart with a regenerated token, a Stop and Start mid-pass, a refused
// first read, a burst), and an AI offer that lands after Stop, against the same fakes as the
// loop tests.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { until } from '../harness/until.mjs';
import {
  TG_TOKEN, TG_TOKEN_NEW, TG_RUNNING, TG_STOPPED, SK_STOPPED, AI_STOPPED, env, s, tg, slack, out,
  waitText, waitLog, answersTo, postsTo, tgStart, skStart, draftHeld, useLoops,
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

test('Telegram: a send that fails leaves its update unconfirmed — the next pass answers it once', async () => {
  const { page } = s;
  await tgStart();
  tg.state.failSends = 1;
  tg.text('a send cut off', { is_bot: false, username: 'gus' }, 50);
  await until(() => answersTo('a send cut off') > 0, 'the answer sent again', 20000);
  assert.equal(tg.state.failSends, 0, 'the first send failed');
  assert.equal(answersTo('a send cut off'), 1);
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
  // no read of more than five
  assert.deepEqual(slack.calls('conversations.history').filter((c) => !(c.body.limit <= 5)), []);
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

test('Slack: a post whose connection is cut leaves its message under the mark — the next pass answers it once', async () => {
  const { page } = s;
  await skStart();
  slack.state.cutPosts = 1;
  slack.say('D1', 'a post cut off');
  await until(() => postsTo('a post cut off') > 0, 'the answer posted again', 20000);
  assert.equal(slack.state.cutPosts, 0, 'the first post was cut off');
  assert.equal(postsTo('a post cut off'), 1);
  await s.textAfter(() => page.click('#skStop'), 'skOut', SK_STOPPED);
});

test('AI sale: Stop while the offer is being published — the offer that lands later is withdrawn, and no job is claimed', async () => {
  const { page } = s;
  const rail = env.rail;
  await s.show('ai');
  await page.click('#olLink');
  await page.waitForSelector('#olBox:not(.hidden)');
  await page.fill('#aiPrice', '0.07');
  const offers = () => rail.requests('POST /api/ai/offer');
  const before = offers().length;
  rail.fail('POST /api/ai/offer', 'hold');
  await page.click('#aiOffer');
  await until(() => rail.heldCount() === 1, 'the offer held at the rail');
  await s.textAfter(() => page.click('#aiStop'), 'aiStatus', AI_STOPPED);
  const stopped = rail.log.length;
  rail.releaseHeld();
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

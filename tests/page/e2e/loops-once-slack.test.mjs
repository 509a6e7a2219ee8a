// Every Slack message answered once whatever ends or replaces the run that holds it: a burst behind
// a held draft, a Stop and Start or a reload mid-draft, a token revoked mid-draft, first reads
// refused.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { until } from '../harness/until.mjs';
import {
  SK_TOKEN, SK_TOKEN_NEW, SK_STOPPED, SK_RUNNING, s, slack, waitText, waitLog, postsTo, skCount, skStart, draftHeld,
  useLoops,
} from '../harness/loops.mjs';

useLoops();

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
  // an earlier run answers the DM after it: this machine's post there tells what came before
  await skStart();
  slack.say('D1', 'an earlier run\'s customer');
  await until(() => postsTo('an earlier run\'s customer'), 'the earlier answer', 20000);
  await s.textAfter(() => page.click('#skStop'), 'skOut', SK_STOPPED);
  slack.say('D9', 'refused read: the newest before the start');
  slack.state.refuse['conversations.history'] = { error: 'ratelimited', channel: 'D1' };
  await s.textAfter(() => page.click('#skStart'), 'skOut', '⚠️ Slack refuses conversations.history: ratelimited');
  slack.say('D1', 'refused read: after the start');
  delete slack.state.refuse['conversations.history'];
  await until(() => posts().length, 'the answer', 20000);
  slack.say('D1', 'refused read: later');
  await until(() => posts().length > 1, 'the later answer', 20000);
  assert.deepEqual(posts(), ['Re: refused read: after the start', 'Re: refused read: later']);
  assert.equal(postsTo('an earlier run\'s customer'), 1);
  await s.textAfter(() => page.click('#skStop'), 'skOut', SK_STOPPED);
});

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

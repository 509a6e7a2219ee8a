// Slack's history under its limit for apps outside its directory (a read a window, 15 messages a
// page, scaled in time here): a DM with more waiting messages than a page holds is answered in
// full, each message once.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { until } from '../harness/until.mjs';
import { SK_STOPPED, s, slack, postsTo, skStart, useLoops } from '../harness/loops.mjs';

useLoops();

test('Slack: 20 messages waiting in a DM, one history read a window and 15 messages a page — each answered once', { timeout: 120000 }, async () => {
  await skStart();
  slack.state.historyLimit = { perMs: 1500, page: 15 };
  // no digits, which the number guard would hold back
  const texts = Array.from({ length: 20 }, (_, i) => 'waiting ' + String.fromCharCode(97 + i));
  for (const t of texts) slack.say('D1', t);
  await until(() => texts.every(postsTo), 'every waiting message answered', 90000);
  slack.say('D1', 'after the wave');
  await until(() => postsTo('after the wave'), 'the answer after the wave', 30000);
  assert.deepEqual(texts.map(postsTo), texts.map(() => 1));
  assert.equal(postsTo('after the wave'), 1);
  // the DM's answers went out oldest first
  const order = slack.state.posts.filter((p) => p.channel === 'D1' && p.text.startsWith('Re: waiting ')).map((p) => p.text.slice(4));
  assert.deepEqual(order, texts);
  assert.ok(slack.calls('conversations.history').some((c) => c.reply && c.reply.error === 'ratelimited'), 'a read refused by the limit');
  await s.textAfter(() => s.page.click('#skStop'), 'skOut', SK_STOPPED);
});

test('Slack: 20 messages waiting in a DM and a history cursor that expires before the next read — each answered once', { timeout: 120000 }, async () => {
  await skStart();
  slack.state.historyLimit = { perMs: 1500, page: 15 };
  // the next page's cursor is no longer taken once the limit lets the next read through
  slack.state.cursorLifeMs = 500;
  const texts = Array.from({ length: 20 }, (_, i) => 'expired cursor ' + String.fromCharCode(97 + i));
  for (const t of texts) slack.say('D1', t);
  await until(() => texts.every(postsTo), 'every waiting message answered', 90000);
  assert.deepEqual(texts.map(postsTo), texts.map(() => 1));
  const order = slack.state.posts.filter((p) => p.channel === 'D1' && p.text.startsWith('Re: expired cursor ')).map((p) => p.text.slice(4));
  assert.deepEqual(order, texts);
  assert.ok(slack.calls('conversations.history').some((c) => c.reply && c.reply.error === 'invalid_cursor'), 'a cursor refused');
  await s.textAfter(() => s.page.click('#skStop'), 'skOut', SK_STOPPED);
});

test('Slack: the DM list in pages of one, a page refused for now and its cursor expired by the next list read — the customer in the last page is answered', { timeout: 120000 }, async () => {
  for (const id of ['D21', 'D22', 'D23']) slack.channel(id);
  slack.state.listPage = 1;
  slack.state.cursorLifeMs = 2000;
  let refused = false;
  // the list's second page refused once, for now
  slack.state.before = (method, body) => {
    if (method !== 'conversations.list' || !body.cursor || refused) return;
    refused = true;
    slack.state.refuse['conversations.list'] = { error: 'ratelimited', times: 1 };
  };
  await s.textAfter(() => s.page.click('#skStart'), 'skOut', '⚠️ Slack refuses conversations.list: ratelimited');
  slack.say('D23', 'listed last');
  await until(() => postsTo('listed last'), 'the answer in the last DM', 90000);
  assert.ok(slack.calls('conversations.list').some((c) => c.reply && c.reply.error === 'invalid_cursor'), 'a cursor refused');
  await s.textAfter(() => s.page.click('#skStop'), 'skOut', SK_STOPPED);
});

// Slack's whole DM list is read: a list longer than ten, a list Slack gives in pages behind its
// cursor; and the marks an earlier version kept count only for a resume.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { until } from '../harness/until.mjs';
import { SK_STOPPED, s, slack, postsTo, skStart, useLoops } from '../harness/loops.mjs';

useLoops();

// A DM read after the click, once the channel has started.
async function readAfterStart(ch) {
  const mark = slack.log.length;
  await skStart();
  await until(() => slack.log.slice(mark).some((e) => e.method === 'conversations.history' && e.body.channel === ch), 'a read of ' + ch, 60000);
}

const LISTS = [
  // people who left stay in the list: nine more DMs, the customer in the eleventh
  ['eleven DMs, the customer writing in the eleventh', Array.from({ length: 9 }, (_, i) => 'DL' + i), null],
  // Slack gives fewer than asked before the end: one DM a page, the rest behind the cursor
  ['the list in pages of one, the customer in the third page', ['DP3'], 1],
];

for (const [how, more, listPage] of LISTS) {
  test('Slack: ' + how + ' — answered', { timeout: 120000 }, async () => {
    for (const ch of more) slack.channel(ch);
    slack.state.listPage = listPage;
    const ch = more.at(-1);
    try {
      await readAfterStart(ch);
      const text = 'in the last DM: ' + how;
      slack.say(ch, text);
      await until(() => postsTo(text), 'the answer in ' + ch, 60000);
      assert.deepEqual(slack.state.posts.filter((p) => p.text === 'Re: ' + text).map((p) => p.channel), [ch]);
      await s.textAfter(() => s.page.click('#skStop'), 'skOut', SK_STOPPED);
    } finally {
      for (const c of more) slack.leave(c);
    }
  });
}

test('Slack: marks of the earlier version, the channel stopped — a Start answers nothing from before it, and the older marks go', { timeout: 120000 }, async () => {
  const { page } = s;
  const seen = slack.say('D1', 'stopped older marks: seen before closing');
  slack.say('D1', 'stopped older marks: written before the Start');
  await page.evaluate((ts) => {
    for (const k of Object.keys(localStorage)) if (k.startsWith('kvd.kept.slack.')) localStorage.removeItem(k);
    localStorage.setItem('kvd.slack.marks.UBOT', JSON.stringify({ D1: ts }));
    localStorage.setItem('kvd.chan.slack', '0');
  }, seen.ts);
  await skStart();
  slack.say('D1', 'stopped older marks: after the Start');
  await until(() => postsTo('stopped older marks: after the Start'), 'the answer after the Start', 30000);
  assert.deepEqual(['seen before closing', 'written before the Start', 'after the Start'].map((t) => postsTo('stopped older marks: ' + t)), [0, 0, 1]);
  assert.equal(await page.evaluate(() => localStorage.getItem('kvd.slack.marks.UBOT')), null);
  await s.textAfter(() => page.click('#skStop'), 'skOut', SK_STOPPED);
});

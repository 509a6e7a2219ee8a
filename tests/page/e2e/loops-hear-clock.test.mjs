// A first Start of a Slack app with nothing kept for it (Slack's clock unknown), this machine a
// minute ahead of Slack: a message written after the Start is answered though the DM's first
// read comes late.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { until } from '../harness/until.mjs';
import { SK_STOPPED, s, slack, postsTo, useLoops } from '../harness/loops.mjs';

useLoops();

const LATE_FIRST_READS = [
  ['the DM\'s first history read is held off', 'DCA', 'conversations.history', { error: 'ratelimited', channel: 'DCA', times: 1 },
    '⚠️ Slack refuses conversations.history: ratelimited'],
  ['the first DM list is refused', 'DCB', 'conversations.list', { error: 'ratelimited', times: 1 }, '⚠️ Slack refuses conversations.list: ratelimited'],
];

for (const [how, ch, method, refusal, shown] of LATE_FIRST_READS) {
  test('Slack, nothing kept, this machine a minute ahead: ' + how + ' — the message written after the Start is answered', { timeout: 120000 }, async () => {
    const { page } = s;
    await page.evaluate(() => { for (const k of Object.keys(localStorage)) if (k.startsWith('kvd.kept.slack.')) localStorage.removeItem(k); });
    slack.state.aheadMs = -60000;
    slack.channel(ch);
    const text = 'written after the Start: ' + how;
    try {
      slack.state.refuse[method] = refusal;
      // the customer writes as the refused call arrives: after the Start, before the DM is read
      slack.state.before = (m) => { if (m === method && !postsTo(text) && !slack.state.messages[ch].length) slack.say(ch, text); };
      await s.textAfter(() => page.click('#skStart'), 'skOut', shown, { timeout: 30000 });
      await until(() => postsTo(text), 'the answer', 60000);
      assert.deepEqual(slack.state.posts.filter((p) => p.channel === ch).map((p) => p.text), ['Re: ' + text]);
      await s.textAfter(() => page.click('#skStop'), 'skOut', SK_STOPPED);
    } finally {
      slack.leave(ch);
    }
  });
}

// Slack's marks come from Slack's own clock, never this machine's: with this machine a minute
// ahead of Slack, a DM first reached after the Start still has every message after the Start
// answered, and nothing before it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { until } from '../harness/until.mjs';
import { SK_STOPPED, s, slack, postsTo, skStart, useLoops } from '../harness/loops.mjs';

useLoops();

// A DM first reached after the run's first pass: a new customer's DM opened while the channel
// runs, and a DM first listed after the list was refused at the start (the app's clock learnt
// from a post of an earlier run).
const LATER_DMS = [
  ['a new customer opens a DM while the channel runs', 'D7', false],
  ['the DM list is refused at the start', 'D1', true],
];
for (const [how, ch, listRefused] of LATER_DMS) {
  test('Slack, this machine a minute ahead of Slack: ' + how + ' — its first message after the Start is answered, nothing before it', { timeout: 120000 }, async () => {
    const { page } = s;
    slack.state.aheadMs = -60000;
    const posts = () => slack.state.posts.filter((p) => p.channel === ch && p.text.startsWith('Re: ahead: ')).map((p) => p.text);
    if (listRefused) {
      // an earlier run answered a message: Slack's clock is hinted by the post's time stamp, and
      // what came before that post came before the Start
      slack.say(ch, 'ahead: before the start');
      await skStart();
      slack.say('D1', 'a message of an earlier run');
      await until(() => postsTo('a message of an earlier run'), 'the earlier answer', 30000);
      await s.textAfter(() => page.click('#skStop'), 'skOut', SK_STOPPED);
      slack.state.refuse['conversations.list'] = { error: 'ratelimited', times: 1 };
      await s.textAfter(() => page.click('#skStart'), 'skOut', '⚠️ Slack refuses conversations.list: ratelimited');
    } else {
      await skStart();
    }
    slack.say(ch, 'ahead: the first message');
    await until(() => posts().length, 'the answer', 60000);
    slack.say(ch, 'ahead: the second message');
    await until(() => posts().length > 1, 'the second answer', 30000);
    assert.deepEqual(posts(), ['Re: ahead: the first message', 'Re: ahead: the second message']);
    assert.equal(postsTo('a message of an earlier run'), listRefused ? 1 : 0);
    await s.textAfter(() => page.click('#skStop'), 'skOut', SK_STOPPED);
    slack.leave('D7');
  });
}

test('Slack, this machine\'s clock set right by a minute since an earlier run learnt the skew: a DM first reached after the first pass — its message after the Start is answered', { timeout: 120000 }, async () => {
  const { page } = s;
  // an earlier run learns Slack a minute ahead of this machine, whose clock is then set right
  slack.state.aheadMs = 60000;
  slack.channel('D42');
  await skStart('D42');
  slack.say('D42', 'while the clock was behind');
  await until(() => postsTo('while the clock was behind'), 'the earlier answer', 30000);
  await s.textAfter(() => page.click('#skStop'), 'skOut', SK_STOPPED);
  slack.leave('D42');
  slack.state.aheadMs = 0;
  slack.channel('D41');
  // the DM's first read held off: it is first reached after the first pass
  slack.state.refuse['conversations.history'] = { error: 'ratelimited', channel: 'D41', times: 1 };
  await s.textAfter(() => page.click('#skStart'), 'skOut', '⚠️ Slack refuses conversations.history: ratelimited');
  slack.say('D41', 'written just after the Start');
  await until(() => postsTo('written just after the Start'), 'the answer', 60000);
  await s.textAfter(() => page.click('#skStop'), 'skOut', SK_STOPPED);
  slack.leave('D41');
});

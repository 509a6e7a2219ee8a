// Where a run of the bot channels begins and what its status says while a service holds it off:
// a DM first read after the run's first pass is marked at the Start, a poll answered by a page
// that is not the service's own backs off and says so, a reply held off names the wait.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { until } from '../harness/until.mjs';
import { TG_RUNNING, TG_STOPPED, SK_RUNNING, SK_STOPPED, s, tg, slack, waitText, answersTo, tgStart, skStart, useLoops } from '../harness/loops.mjs';

useLoops();

// A DM whose first read comes after the run's first pass is marked at the Start: a new customer's
// DM first listed later, and a DM first listed after the list was refused at the start (what came
// before the Start is told once this run's first post gives Slack's clock).
const FIRST_MARKS = [
  ['a new customer opens a DM while the channel runs', 'D8', false],
  ['the DM list is refused at the start', 'D9', true],
];
for (const [how, ch, listRefused] of FIRST_MARKS) {
  test('Slack: ' + how + ' — its first message after the Start is answered, nothing before the Start', async () => {
    const { page } = s;
    const posts = () => slack.state.posts.filter((p) => p.channel === ch && p.text.startsWith('Re: first mark: ')).map((p) => p.text);
    if (listRefused) {
      slack.say(ch, 'first mark: before the start');
      slack.state.refuse['conversations.list'] = { error: 'ratelimited', times: 1 };
      await s.textAfter(() => page.click('#skStart'), 'skOut', '⚠️ Slack refuses conversations.list: ratelimited');
      // a customer of the DM read first: its answer gives this run Slack's clock
      slack.say('D1', 'first mark: in the DM read first');
    } else {
      await skStart();
    }
    slack.say(ch, 'first mark: the first message');
    await until(() => posts().length, 'the answer', 60000);
    slack.say(ch, 'first mark: the second message');
    await until(() => posts().length > 1, 'the second answer', 30000);
    assert.deepEqual(posts(), ['Re: first mark: the first message', 'Re: first mark: the second message']);
    await s.textAfter(() => page.click('#skStop'), 'skOut', SK_STOPPED);
    slack.leave('D8');
  });
}

// A poll or read answered by a page that is not the service's own: the status says the service
// could not be reached, the next read waits at least twice the loop's pause, and once the
// service answers again the running text is back.
const UNREACHED = [
  ['Telegram', 'poll', () => tgStart(), () => { tg.state.refuse = { status: 200, text: '<html>Sign in to the hotel network</html>' }; },
    () => { tg.state.refuse = null; }, '⚠️ Telegram could not be reached: Telegram answered with a page, not its own reply (HTTP 200)',
    () => tg.log.filter((c) => c.method === 'getUpdates' && c.body.timeout > 0), 3000, ['rcOut', TG_RUNNING], ['rcStop', 'rcOut', TG_STOPPED]],
  ['Slack', 'history read', () => skStart(), () => { slack.state.refuse['conversations.history'] = { page: true, channel: 'D1' }; },
    () => { delete slack.state.refuse['conversations.history']; }, '⚠️ Slack could not be reached (conversations.history): Slack answered with a page, not its own reply',
    () => slack.log.filter((c) => c.method === 'conversations.history' && c.body.channel === 'D1'), 8000, ['skOut', SK_RUNNING], ['skStop', 'skOut', SK_STOPPED]],
];
for (const [channel, what, start, breakIt, mend, shown, reads, apart, running, [stop, id, stopped]] of UNREACHED) {
  test(channel + ': a ' + what + ' answered by a page that is no JSON — the status says it could not be reached, and the reads back off', async () => {
    await start();
    const mark = reads().length;
    breakIt();
    await waitText(id, shown, { timeout: 30000 });
    await until(() => reads().length >= mark + 2, 'two reads answered so', 30000);
    const [first, second] = reads().slice(mark);
    assert.ok(second.at - first.at >= apart, 'read again after ' + (second.at - first.at) + ' ms');
    mend();
    await waitText(...running, { timeout: 30000 });
    await s.textAfter(() => s.page.click('#' + stop), id, stopped);
  });
}

test('Telegram: a reply answered 429 with a wait of 120 s — the status says the channel is held off, and for how long', async () => {
  await tgStart();
  tg.state.sendFaults.push({ code: 429, description: 'Too Many Requests: retry after 120', retry_after: 120 });
  tg.text('held off', { is_bot: false, username: 'kim' }, 62);
  await waitText('rcOut', '⏸ Telegram holds this bot off for 120 s (429 Too Many Requests: retry after 120) — the messages waiting are answered after it.');
  assert.equal(answersTo('held off'), 0);
  await s.textAfter(() => s.page.click('#rcStop'), 'rcOut', TG_STOPPED);
});


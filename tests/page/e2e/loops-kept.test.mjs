// What the bot channels have committed to outlives the page and a Stop: an update answered whose
// confirmation was lost, a reply on its way at a reload, a reply owed over Stop and Start.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { until } from '../harness/until.mjs';
import {
  TG_RUNNING, TG_STOPPED, SK_RUNNING, SK_STOPPED, s, tg, slack, ollama, postsTo, waitText, waitLog, logAfter, answersTo, tgStart, useLoops, CHANNELS, channelStop,
} from '../harness/loops.mjs';

useLoops();

// After a reload the channel left running starts again by itself (with `running`, once its
// running text shows).
async function reloaded(id, running) {
  await s.reload();
  await s.page.waitForSelector('#shell:not(.hidden)');
  await s.show('reach');
  if (running) await waitText(id, running);
}

test('Telegram: an answer whose confirmation is lost, then a restart — the message is not answered again', async () => {
  await tgStart();
  // from the send on, Telegram answers no poll: neither the confirmation nor the next long poll
  tg.state.before = (method) => { if (method === 'sendMessage') tg.state.stall = true; };
  tg.text('confirmation lost', { is_bot: false, username: 'ivy' }, 60);
  await until(() => answersTo('confirmation lost') === 1 && tg.stalledPolls() > 0, 'the answer, and a poll unanswered');
  tg.state.before = null;
  // the polls held so stay unanswered
  tg.state.stall = false;
  await reloaded('rcOut', TG_RUNNING);
  tg.text('after the restart', { is_bot: false, username: 'ivy' }, 60);
  await waitLog('→ Re: after the restart');
  assert.deepEqual(['confirmation lost', 'after the restart'].map(answersTo), [1, 1]);
  await s.textAfter(() => s.page.click('#rcStop'), 'rcOut', TG_STOPPED);
});

// Texts that reach the bot together while Telegram answers neither their confirm (a poll with
// limit 1) nor any poll after it; resolves with the offset past them once that confirm is on its
// way.
async function confirmStalled(texts, chat) {
  tg.state.before = (method, body) => { if (method === 'getUpdates' && body.limit === 1) tg.state.stall = true; };
  const ids = tg.texts(texts, { is_bot: false, username: 'ivy' }, chat).map((u) => u.update_id);
  const offset = Math.max(...ids) + 1;
  await until(() => tg.calls('getUpdates').some((e) => e.body.limit === 1 && e.body.offset === offset), 'the confirm on its way');
  tg.state.before = null;
  return offset;
}

test('Telegram: a restart after a batch was recorded and before Telegram took its confirm — it is confirmed before any of it is answered', async () => {
  await tgStart();
  const texts = ['restart before the confirm: one', 'restart before the confirm: two'];
  // the first confirm (a poll with limit 1) and every poll after it are never answered
  const offset = await confirmStalled(texts, 61);
  tg.state.stall = false;
  const from = tg.log.length;
  await reloaded('rcOut', TG_RUNNING);
  await until(() => texts.every((t) => answersTo(t) === 1), 'both answered once');
  const after = tg.log.slice(from);
  const confirm = after.findIndex((e) => e.method === 'getUpdates' && Number(e.body.offset) >= offset);
  const firstSend = after.findIndex((e) => e.method === 'sendMessage');
  assert.ok(confirm >= 0 && confirm < firstSend, 'the confirm goes first: ' + after.map((e) => e.method + ' ' + JSON.stringify(e.body.offset)).join(', '));
  await s.textAfter(() => s.page.click('#rcStop'), 'rcOut', TG_STOPPED);
});

test('Telegram: after a quiet week, a restart before the confirm of a batch — the confirm drops no update that came after the batch', async () => {
  await tgStart();
  tg.text('handled before the quiet week', { is_bot: false, username: 'ivy' }, 62);
  await waitLog('→ Re: handled before the quiet week');
  // the ids drawn anew, below those handled before
  tg.quietWeek(100);
  await confirmStalled(['after the quiet week: one', 'after the quiet week: two'], 62);
  tg.text('came after the batch', { is_bot: false, username: 'ivy' }, 62);
  tg.state.stall = false;
  await reloaded('rcOut', TG_RUNNING);
  await waitLog('→ Re: came after the batch');
  assert.deepEqual(['after the quiet week: one', 'after the quiet week: two', 'came after the batch'].map(answersTo), [1, 1, 1]);
  await s.textAfter(() => s.page.click('#rcStop'), 'rcOut', TG_STOPPED);
});

test('Telegram: the confirm of a recorded batch refused for now after a restart — asked again only after the wait Telegram named', async () => {
  await tgStart();
  const texts = ['confirm refused for now: one', 'confirm refused for now: two'];
  const offset = await confirmStalled(texts, 63);
  const confirms = () => tg.calls('getUpdates').filter((e) => e.body.limit === 1 && e.body.offset === offset);
  tg.state.stall = false;
  // after the restart, the first confirm is refused for now, the rest taken
  let refused = 0;
  tg.state.before = (method, body) => {
    tg.state.refuse = method === 'getUpdates' && body.limit === 1 && refused++ === 0 ? { code: 429, description: 'Too Many Requests: retry after 2', retry_after: 2 } : null;
  };
  // the refusal, then the answers, may show before the running text could be seen
  await reloaded();
  await until(() => texts.every((t) => answersTo(t) === 1), 'both answered once');
  tg.state.before = null;
  tg.state.refuse = null;
  const [, first, next] = confirms();
  assert.ok(first && next && next.at - first.at >= 2000, 'the next confirm waits: ' + confirms().map((e) => e.at - first.at).join(', '));
  await s.textAfter(() => s.page.click('#rcStop'), 'rcOut', TG_STOPPED);
});

test('Telegram: a reply owed over a Stop through a quiet week, messages come before the Start — the confirmed batch is not confirmed again over them', async () => {
  const c = { ...CHANNELS.Telegram, later: { code: 429, description: 'Too Many Requests: retry after 1', retry_after: 1 } };
  await c.start();
  c.fault(c.later);
  await logAfter(() => c.say('owed over a quiet week'), 'Telegram refused: 429 Too Many Requests: retry after 1');
  await channelStop(c);
  // the ids drawn anew, below the owed one's (and those handled in the tests before)
  tg.quietWeek(50);
  c.say('written while it was stopped');
  await c.start();
  await until(() => c.delivered('owed over a quiet week') && c.delivered('written while it was stopped'), 'both answered', 30000);
  assert.deepEqual(['owed over a quiet week', 'written while it was stopped'].map(c.delivered), [1, 1]);
  await channelStop(c);
});

// What each channel's cases add to its common way (harness): a refusal for now and its log line.
const KEPT_CASES = {
  Telegram: {
    later: { code: 429, description: 'Too Many Requests: retry after 1', retry_after: 1 }, refusedLog: 'Telegram refused: 429 Too Many Requests: retry after 1',
  },
  Slack: { later: { error: 'ratelimited' }, refusedLog: '[slack] refused chat.postMessage: ratelimited' },
};

for (const channel of Object.keys(KEPT_CASES)) {
  test(channel + ': a reply the service took, whose answer has not come at a reload — never sent again', async () => {
    const c = { ...CHANNELS[channel], ...KEPT_CASES[channel] };
    await c.start();
    c.fault('taken');
    c.say('on its way at the reload');
    await until(() => c.delivered('on its way at the reload') === 1, 'the reply taken');
    await reloaded(...c.running);
    c.say('after the reload');
    await until(() => c.delivered('after the reload'), 'the answer after the reload', 30000);
    assert.deepEqual([c.tried('on its way at the reload'), c.delivered('after the reload')], [1, 1]);
    await channelStop(c);
  });

  // the channel restarted by a Stop and Start, or by a reload (it resumes by itself). Over the
  // reload the model holds the owed reply's answer: the old page's next pass, due once the wait
  // is over, may begin before the reload lands and so stays where it drafts, before it counts
  // the reply as on its way.
  const RESTARTS = [
    ['Stop and Start', async (c) => { await channelStop(c); await c.start(); }, false],
    // what it owes may be answered before its running text could be seen
    ['a reload', () => reloaded(), true],
  ];
  for (const [restart, again, held] of RESTARTS) {
    test(channel + ': a reply refused for now, then ' + restart + ' — the owed reply is sent once by the new run', async () => {
      const c = { ...CHANNELS[channel], ...KEPT_CASES[channel] };
      await c.start();
      c.fault(c.later);
      // this message's refusal, not the one the test before left in the log
      await logAfter(() => c.say('owed over ' + restart), c.refusedLog);
      const release = held ? ollama.hold('owed over ' + restart) : null;
      await again(c);
      if (release) release();
      await until(() => c.delivered('owed over ' + restart), 'the owed reply', 30000);
      c.say('after the owed one, ' + restart);
      await until(() => c.delivered('after the owed one, ' + restart), 'the next answer', 30000);
      assert.deepEqual([c.tried('owed over ' + restart), c.delivered('owed over ' + restart), c.delivered('after the owed one, ' + restart)], [2, 1, 1]);
      await channelStop(c);
    });
  }
}


test('Slack: the DM list refused in the first pass, then a restart — a message written after the Start is answered', { timeout: 120000 }, async () => {
  slack.state.refuse['conversations.list'] = { error: 'ratelimited' };
  await s.textAfter(() => s.page.click('#skStart'), 'skOut', '⚠️ Slack refuses conversations.list: ratelimited');
  slack.say('D1', 'written before the restart');
  // Slack answers again by the restart: the resumed run's first pass reads every DM
  delete slack.state.refuse['conversations.list'];
  await reloaded('skOut', SK_RUNNING);
  await until(() => postsTo('written before the restart'), 'the answer after the restart', 60000);
  slack.say('D1', 'written after the restart');
  await until(() => postsTo('written after the restart'), 'the next answer', 30000);
  assert.deepEqual(['written before the restart', 'written after the restart'].map(postsTo), [1, 1]);
  await s.textAfter(() => s.page.click('#skStop'), 'skOut', SK_STOPPED);
});

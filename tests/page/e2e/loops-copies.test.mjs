// Two copies of one bot or app answering the same customers (the same token on two computers):
// each customer is answered by one copy only.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { until } from '../harness/until.mjs';
import {
  SK_STOPPED, SK_TOKEN, TG_TOKEN, TG_STOPPED, s, slack, tg, waitText, skStart, tgStart, answersTo, draftHeld, keptForget, out, postsTo, useLoops,
} from '../harness/loops.mjs';

useLoops();

const SK_OTHER_COPY = '⛔ Another copy of this app is answering in this workspace (it posted a reply this machine did not) — this machine stopped, ' +
  'so that no customer is answered twice. Stop the app there and press Start Slack to answer from this machine.';

test('Slack: another computer answers a DM as the same app — this copy stops, posts nothing more and says so', async () => {
  await skStart();
  // the other copy reads first and answers
  slack.say('D1', 'two copies: a question');
  slack.postAs(SK_TOKEN, 'D1', 'Re: two copies: a question');
  await waitText('skOut', SK_OTHER_COPY, { timeout: 20000 });
  assert.equal(slack.state.posts.filter((p) => p.text === 'Re: two copies: a question').length, 1, 'answered by the other copy only');
  assert.equal(await s.page.isVisible('#skStart'), true);
  // not resumed after a restart
  assert.equal(await s.page.evaluate(() => localStorage.getItem('kvd.chan.slack')), '0');
});

test('Slack a minute ahead, Stop and Start at once, the DM first read late: its replies of the run before are not another copy\'s', { timeout: 120000 }, async () => {
  const { page } = s;
  await keptForget('kvd.kept.slack.');
  slack.state.aheadMs = 60000;
  const ch = 'DCP';
  slack.channel(ch);
  try {
    await skStart(ch);
    // three replies: the first is no longer among the posts this machine keeps by time stamp
    for (const t of ['own reply one', 'own reply two', 'own reply three']) {
      slack.say(ch, t);
      await until(() => postsTo(t), 'the answer to ' + t, 30000);
    }
    await s.textAfter(() => page.click('#skStop'), 'skOut', SK_STOPPED);
    slack.state.refuse['conversations.history'] = { error: 'ratelimited', channel: ch, times: 1 };
    await s.textAfter(() => page.click('#skStart'), 'skOut', '⚠️ Slack refuses conversations.history: ratelimited', { timeout: 30000 });
    const text = 'written after the second Start';
    slack.say(ch, text);
    await until(async () => postsTo(text) || (await out('skOut')) === SK_OTHER_COPY, 'the answer or a stop', 60000);
    assert.notEqual(await out('skOut'), SK_OTHER_COPY);
    assert.deepEqual(slack.state.posts.filter((p) => p.channel === ch).map((p) => p.text).slice(3), ['Re: ' + text]);
    await s.textAfter(() => page.click('#skStop'), 'skOut', SK_STOPPED);
  } finally {
    slack.leave(ch);
  }
});

// The first poll of another copy of the bot, as it starts on another computer.
function otherCopyPolls() {
  return fetch(tg.url + '/bot' + TG_TOKEN + '/getUpdates', {
    method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ offset: 0, timeout: 0 }),
  }).then((x) => x.json());
}

test('Telegram: another copy of the bot polls while this one drafts the first of three — it is handed none of them', async () => {
  await tgStart();
  const texts = ['batch taken: one', 'batch taken: two', 'batch taken: three'];
  const release = await draftHeld(texts[0], () => tg.texts(texts, { is_bot: false, username: 'ivy' }, 57));
  const r = await otherCopyPolls();
  release();
  await until(() => answersTo(texts[2]), 'the last answered', 20000);
  assert.deepEqual(r.result.map((u) => u.message.text), []);
  assert.deepEqual(texts.map(answersTo), [1, 1, 1]);
  await s.textAfter(() => s.page.click('#rcStop'), 'rcOut', TG_STOPPED);
});

test('Telegram: the confirm of a batch refused for now — another copy polling while this one drafts is handed none of it', async () => {
  await tgStart();
  const texts = ['confirm refused: one', 'confirm refused: two'];
  let refused = false;
  // the first confirm (a poll with limit 1 and no wait) is refused; the calls after it are answered
  tg.state.before = (m, b) => {
    if (m !== 'getUpdates') return;
    if (!refused && b.limit === 1) { refused = true; tg.state.refuse = { code: 429, description: 'Too Many Requests: retry after 1', retry_after: 1 }; }
    else if (refused) tg.state.refuse = null;
  };
  const release = await draftHeld(texts[0], () => tg.texts(texts, { is_bot: false, username: 'ivy' }, 58));
  assert.equal(refused, true, 'the confirm was refused');
  const r = await otherCopyPolls();
  release();
  await until(() => answersTo(texts[1]), 'the last answered', 20000);
  assert.deepEqual(r.result.map((u) => u.message.text), []);
  assert.deepEqual(texts.map(answersTo), [1, 1]);
  await s.textAfter(() => s.page.click('#rcStop'), 'rcOut', TG_STOPPED);
});

// The Telegram channel's loop over stops, restarts, another bot, refusals of the poll (and the
// waits they ask for) and polls that never answer.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { until } from '../harness/until.mjs';
import {
  NAME, TG_TOKEN, TG_TOKEN_B, BOT_B, POLL_BOUND_MS, TG_RUNNING, TG_STOPPED, s, tg, out, waitText, waitLog, logAfter, flag,
  answersTo, tgStart, tgCount, tgCountText, tgHandledKept, draftHeld, useLoops,
} from '../harness/loops.mjs';

useLoops();

test('Telegram: a message is answered once, over Stop and Start and over a reload', async () => {
  const { page } = s;
  await page.fill('#rcName', NAME);
  await page.fill('#rcToken', TG_TOKEN);
  await tgStart();
  const first = tg.text('first question', { is_bot: false, username: 'ann' }, 42);
  await waitLog('→ Re: first question');
  await s.textAfter(() => page.click('#rcStop'), 'rcOut', TG_STOPPED);
  // a new start in the same page life asks past what was answered
  await tgStart();
  assert.equal(answersTo('first question'), 1);
  await page.click('#rcStop');
  // a new page life asks from the start; Telegram holds nothing that was answered
  await s.reload();
  await page.waitForSelector('#shell:not(.hidden)');
  await s.show('reach');
  await tgStart();
  assert.equal(answersTo('first question'), 1);
  tg.text('second question', { is_bot: false, username: 'ann' }, 42);
  await waitLog('→ Re: second question');
  assert.deepEqual(tg.state.sent.map((m) => m.text), ['Re: first question', 'Re: second question']);
  // the handled batch was confirmed at once: a poll with the next offset and no wait
  const confirm = tg.calls('getUpdates').find((c) => c.body.timeout === 0);
  assert.ok(confirm, 'a confirming poll');
  assert.equal(confirm.body.offset, first.update_id + 1);
  await s.textAfter(() => page.click('#rcStop'), 'rcOut', TG_STOPPED);
});

test('Telegram: the count handled on this machine goes on over Stop and Start and over a reload', async () => {
  const { page } = s;
  const base = await tgHandledKept(TG_TOKEN);
  await tgStart();
  tg.text('counted first', { is_bot: false, username: 'cy' }, 47);
  await waitText('rcOut', tgCountText(base + 1));
  await s.textAfter(() => page.click('#rcStop'), 'rcOut', TG_STOPPED);
  await tgStart();
  tg.text('counted after a new start', { is_bot: false, username: 'cy' }, 47);
  await waitText('rcOut', tgCountText(base + 2));
  await s.textAfter(() => page.click('#rcStop'), 'rcOut', TG_STOPPED);
  await s.reload();
  await page.waitForSelector('#shell:not(.hidden)');
  await s.show('reach');
  await tgStart();
  tg.text('counted after a reload', { is_bot: false, username: 'cy' }, 47);
  await waitText('rcOut', tgCountText(base + 3));
  await s.textAfter(() => page.click('#rcStop'), 'rcOut', TG_STOPPED);
});

test('Telegram: a message in hand at Stop is answered, and the status stays stopped', async () => {
  const { page } = s;
  await tgStart();
  const release = await draftHeld('late question', () => tg.text('late question', { is_bot: false, username: 'late' }, 44));
  await s.textAfter(() => page.click('#rcStop'), 'rcOut', TG_STOPPED);
  release();
  await waitLog('→ Re: late question');
  assert.equal(await out('rcOut'), TG_STOPPED);
  assert.equal(await page.isVisible('#rcStart'), true);
  assert.equal(await flag('tg'), '0');
});

test('Telegram: an answer in hand at Stop goes out through its own bot, once, while another bot runs and after', async () => {
  const { page } = s;
  await tgStart();
  const release = await draftHeld('for bot A', () => tg.text('for bot A', { is_bot: false, username: 'ann' }, 46, TG_TOKEN));
  await s.textAfter(() => page.click('#rcStop'), 'rcOut', TG_STOPPED);
  await page.fill('#rcToken', TG_TOKEN_B);
  await tgStart(TG_TOKEN_B, BOT_B);
  release();
  await until(() => answersTo('for bot A') > 0, 'the answer in hand');
  const answers = () => tg.state.sent.filter((m) => m.text === 'Re: for bot A').map((m) => [m.token, m.chat_id]);
  assert.deepEqual(answers(), [[TG_TOKEN, 46]]);
  // confirmed to bot A while bot B runs, so that no later start of bot A reads it again
  await until(() => tg.queued(TG_TOKEN) === 0, "bot A's batch confirmed");
  await s.textAfter(() => page.click('#rcStop'), 'rcOut', TG_STOPPED);
  await page.fill('#rcToken', TG_TOKEN);
  await tgStart();
  tg.text('again for bot A', { is_bot: false, username: 'ann' }, 46, TG_TOKEN);
  await waitLog('→ Re: again for bot A');
  assert.deepEqual(answers(), [[TG_TOKEN, 46]]);
  assert.deepEqual(tg.state.sent.filter((m) => m.token === TG_TOKEN_B), []);
});

test('Telegram: refusals of the poll are logged and shown; a revoked token stops the channel', async () => {
  const { page } = s;
  await tgStart();
  const webhook = "Conflict: can't use getUpdates method while webhook is active; use deleteWebhook to delete the webhook first";
  tg.state.refuse = { code: 409, description: webhook };
  await waitText('rcOut', '⚠️ Telegram refuses to deliver messages: 409 ' + webhook);
  await waitLog('Telegram refused: 409 ' + webhook);
  tg.state.refuse = null;
  await waitText('rcOut', TG_RUNNING);

  tg.revoke(TG_TOKEN);
  await waitText('rcOut', '⛔ Telegram no longer accepts this bot token (401 Unauthorized) — the channel stopped. Paste a new token from @BotFather and press Start.');
  await waitLog('Telegram refused: 401 Unauthorized');
  assert.equal(await page.isVisible('#rcStart'), true);
  assert.equal(await page.isVisible('#rcStop'), false);
  assert.equal(await flag('tg'), '0');
});

test('Telegram: a poll that never answers — Start after Stop polls anew, and the poll times out by itself', async () => {
  const { page } = s;
  tg.state.stall = true;
  const mark = tg.log.length;
  await s.textAfter(() => page.click('#rcStart'), 'rcOut', TG_RUNNING);
  await until(() => tg.stalledPolls() === 1, 'the poll that never answers');
  await page.click('#rcStop');
  tg.state.stall = false;
  await tgStart();
  tg.text('after the hang', { is_bot: false, username: 'dan' }, 45);
  await waitLog('→ Re: after the hang');
  assert.equal(answersTo('after the hang'), 1);
  assert.ok(tg.calls('getUpdates').filter((c) => tg.log.indexOf(c) >= mark).length >= 2);

  // without a Stop: the poll gives up after its bound and the loop polls again. The stall
  // begins once the next long poll is held: that comes after the answer's confirmation, which
  // would otherwise stall for its own, longer bound.
  const answered = tg.log.length;
  await until(() => tg.heldPolls().some((e) => tg.log.indexOf(e) >= answered && Number(e.body.timeout) > 0), 'the long poll after the answer');
  let calls;
  // the time-out of this poll, not one the Stop above may have left in the log
  await logAfter(() => {
    calls = tg.calls('getUpdates').length;
    tg.state.stall = true;
  }, 'net blip: no answer within ' + POLL_BOUND_MS / 1000 + ' s');
  await until(() => tg.calls('getUpdates').length >= calls + 2, 'a poll after the time-out');
  tg.state.stall = false;
  tg.text('after the time-out', { is_bot: false, username: 'dan' }, 45);
  await waitLog('→ Re: after the time-out');
  assert.equal(await out('rcOut'), tgCount(2));
  await s.textAfter(() => page.click('#rcStop'), 'rcOut', TG_STOPPED);
});

test('Telegram: a poll answered 429 is asked again only after the wait Telegram names', async () => {
  const { page } = s;
  await tgStart();
  const mark = tg.log.length;
  tg.state.refuse = { code: 429, description: 'Too Many Requests: retry after 3', retry_after: 3 };
  await waitLog('Telegram refused: 429 Too Many Requests: retry after 3');
  const polls = () => tg.calls('getUpdates').filter((c) => tg.log.indexOf(c) >= mark && c.body.timeout > 0);
  await until(() => polls().length >= 2, 'two refused polls', 20000);
  const [first, second] = polls();
  assert.ok(second.at - first.at >= 3000, 'polled again after ' + (second.at - first.at) + ' ms');
  tg.state.refuse = null;
  await waitText('rcOut', TG_RUNNING);
  await s.textAfter(() => page.click('#rcStop'), 'rcOut', TG_STOPPED);
});

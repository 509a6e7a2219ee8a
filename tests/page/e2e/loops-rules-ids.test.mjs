// Telegram draws a bot's update ids anew after a week without updates: the channel never lets an
// offset kept from an earlier run confirm an update this device has not read.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { until } from '../harness/until.mjs';
import { TG_STOPPED, s, tg, answersTo, tgStart, useLoops } from '../harness/loops.mjs';

useLoops();

test('Telegram: the bot stopped over a quiet week, its next update id drawn lower — the message is answered at the next Start', { timeout: 120000 }, async () => {
  await tgStart();
  tg.text('before the quiet week', { is_bot: false, username: 'uma' }, 70);
  await until(() => answersTo('before the quiet week'), 'the answer before the week');
  await s.textAfter(() => s.page.click('#rcStop'), 'rcOut', TG_STOPPED);
  // the highest offset confirmed so far
  const before = Math.max(...tg.calls('getUpdates').map((c) => Number(c.body.offset) || 0));
  tg.quietWeek(500);
  const u = tg.text('after the quiet week', { is_bot: false, username: 'uma' }, 70);
  assert.ok(u.update_id < before, 'the id drawn anew lies below the offset reached: ' + u.update_id + ' < ' + before);
  await tgStart();
  await until(() => answersTo('after the quiet week'), 'the answer after the week', 30000);
  tg.text('the next day', { is_bot: false, username: 'uma' }, 70);
  await until(() => answersTo('the next day'), 'the answer the next day', 30000);
  assert.deepEqual(['before the quiet week', 'after the quiet week', 'the next day'].map(answersTo), [1, 1, 1]);
  await s.textAfter(() => s.page.click('#rcStop'), 'rcOut', TG_STOPPED);
});

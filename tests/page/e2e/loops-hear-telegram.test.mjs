// A Telegram run that goes on through a quiet week, and the same bot polled from another copy:
// every customer answered once, by one copy.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { until } from '../harness/until.mjs';
import { TG_TOKEN, TG_STOPPED, s, tg, answersTo, sendsOf, tgStart, waitText, useLoops } from '../harness/loops.mjs';

useLoops();

const uma = { is_bot: false, username: 'uma' };

test('Telegram: a run going on through a quiet week, the next update id drawn lower — every message after it answered once', { timeout: 120000 }, async () => {
  await tgStart();
  const first = tg.text('running: before the quiet week', uma, 71);
  await until(() => answersTo('running: before the quiet week') && tg.queued() === 0, 'the answer, confirmed');
  // the week passes with the run going on; Telegram draws the next id below the one handled
  tg.quietWeek(first.update_id - 500);
  const u = tg.text('running: after the quiet week', uma, 71);
  assert.ok(u.update_id < first.update_id);
  await until(() => answersTo('running: after the quiet week'), 'the answer after the week', 30000);
  tg.text('running: the next day', uma, 71);
  await until(() => answersTo('running: the next day'), 'the answer the next day', 30000);
  assert.deepEqual(['running: before the quiet week', 'running: after the quiet week', 'running: the next day'].map(answersTo), [1, 1, 1]);
  await s.textAfter(() => s.page.click('#rcStop'), 'rcOut', TG_STOPPED);
});

// Another copy of the bot, polling as Telegram's clients do: a long poll after another, each
// asking for the earliest update unconfirmed; the updates it gets, or the 409 it gets.
async function otherCopyPoll() {
  const r = await fetch(tg.url + '/bot' + TG_TOKEN + '/getUpdates', {
    method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ offset: 0, timeout: 20 }),
  });
  return r.json();
}

test('Telegram: another copy of the bot polls — this copy stops and says so, and the message goes to the other copy only', { timeout: 120000 }, async () => {
  const { page } = s;
  await tgStart();
  const conflict = /^⛔ Another copy of this bot is answering \(Telegram: 409 Conflict: terminated by other getUpdates request.*\) — this machine stopped/;
  const stopped = waitText('rcOut', conflict, { timeout: 60000 });
  // the other copy polls on (its poll ends this copy's held one) until this copy stops
  let shown = false;
  stopped.then(() => { shown = true; }, () => { shown = true; });
  while (!shown) await otherCopyPoll();
  await stopped;
  assert.equal(await page.isVisible('#rcStart'), true);
  // the message reaches the copy still polling: no poll of this copy ends its poll
  tg.text('for one copy only', uma, 72);
  let got = null;
  while (!got) {
    const r = await otherCopyPoll();
    assert.equal(r.ok, true, JSON.stringify(r));
    got = r.result.find((x) => x.message && x.message.text === 'for one copy only');
  }
  assert.equal(sendsOf('for one copy only'), 0);
  // the other copy confirms what it took
  await fetch(tg.url + '/bot' + TG_TOKEN + '/getUpdates', {
    method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ offset: got.update_id + 1, timeout: 0 }),
  });
});

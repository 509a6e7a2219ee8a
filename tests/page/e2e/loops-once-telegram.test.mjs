// Every Telegram message answered once whatever ends or replaces the run that holds it: a reload
// mid-batch, a restart with a regenerated token, a token revoked mid-draft.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { until } from '../harness/until.mjs';
import {
  TG_TOKEN, TG_TOKEN_NEW, TG_RUNNING, TG_STOPPED, s, tg, waitText, waitLog, answersTo, tgCount, tgStart, draftHeld,
  useLoops,
} from '../harness/loops.mjs';

useLoops();

test('Telegram: three updates in one poll and a reload while the second is drafted — each is answered once', async () => {
  const { page } = s;
  await tgStart();
  const texts = ['first of three', 'second of three', 'third of three'];
  const release = await draftHeld('second of three', () => tg.texts(texts, { is_bot: false, username: 'eve' }, 48));
  // the channel was running: the new page life starts it again after the unlock
  await s.reload();
  await page.waitForSelector('#shell:not(.hidden)');
  await waitText('rcOut', TG_RUNNING);
  release();
  await until(() => answersTo('third of three') > 0, 'the third answered', 20000);
  assert.deepEqual(texts.map(answersTo), [1, 1, 1]);
  await s.show('reach');
  await s.textAfter(() => page.click('#rcStop'), 'rcOut', TG_STOPPED);
});

test('Telegram: a restart of the same bot with a regenerated token while a draft is held answers it once, through the new token', async () => {
  const { page } = s;
  await tgStart();
  const release = await draftHeld('before the new token', () => tg.text('before the new token', { is_bot: false, username: 'fay' }, 49));
  tg.revoke(TG_TOKEN);
  await s.textAfter(() => page.click('#rcStop'), 'rcOut', TG_STOPPED);
  await page.fill('#rcToken', TG_TOKEN_NEW);
  await s.textAfter(() => page.click('#rcStart'), 'rcOut', TG_RUNNING);
  release();
  await until(() => answersTo('before the new token') > 0, 'the answer in hand');
  tg.text('after the new token', { is_bot: false, username: 'fay' }, 49);
  await waitLog('→ Re: after the new token');
  const sent = (text) => tg.state.sent.filter((m) => m.text === 'Re: ' + text).map((m) => [m.token, m.chat_id]);
  assert.deepEqual([sent('before the new token'), sent('after the new token')], [[[TG_TOKEN_NEW, 49]], [[TG_TOKEN_NEW, 49]]]);
  await s.textAfter(() => page.click('#rcStop'), 'rcOut', TG_STOPPED);
});

test('Telegram: a token revoked while an answer is drafted — the channel stops, and a Start with the new token answers it once', async () => {
  const { page } = s;
  await tgStart();
  const release = await draftHeld('drafted when revoked', () => tg.text('drafted when revoked', { is_bot: false, username: 'hal' }, 53));
  tg.revoke(TG_TOKEN);
  release();
  await waitText('rcOut', '⛔ Telegram no longer accepts this bot token (401 Unauthorized) — the channel stopped. Paste a new token from @BotFather and press Start.');
  await waitLog('Telegram refused: 401 Unauthorized');
  assert.equal(answersTo('drafted when revoked'), 0);
  await page.fill('#rcToken', TG_TOKEN_NEW);
  // the first poll brings it at once, and its count replaces the start line
  await s.textAfter(() => page.click('#rcStart'), 'rcOut', tgCount(1));
  await waitLog('→ Re: drafted when revoked');
  tg.text('after the new token arrived', { is_bot: false, username: 'hal' }, 53);
  await waitLog('→ Re: after the new token arrived');
  const sent = (text) => tg.state.sent.filter((m) => m.text === 'Re: ' + text).map((m) => m.token);
  assert.deepEqual([sent('drafted when revoked'), sent('after the new token arrived')], [[TG_TOKEN_NEW], [TG_TOKEN_NEW]]);
  await s.textAfter(() => page.click('#rcStop'), 'rcOut', TG_STOPPED);
});

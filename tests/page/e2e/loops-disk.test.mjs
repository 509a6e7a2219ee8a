// What a channel records before an act the service cannot take back (Slack: the DM's mark past
// the message, before the reply; Telegram: the update handled, before the reply and before the
// update is confirmed) is in the shell's record on disk when the service takes the act: a start
// whose local storage lost it (the program killed before the web view wrote it out) does not
// answer the message again.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { until } from '../harness/until.mjs';
import {
  SK_RUNNING, SK_STOPPED, TG_RUNNING, TG_STOPPED, s, slack, tg, waitText, postsTo, answersTo, skStart, tgStart, useLoops,
} from '../harness/loops.mjs';

useLoops();

const keptIn = (text) => JSON.parse(text || '{}');
// the channel's kept facts in local storage, by key
const keptNow = (prefix) => s.page.evaluate((p) => Object.fromEntries(Object.keys(localStorage).filter((k) => k.startsWith(p))
  .map((k) => [k, localStorage.getItem(k)])), prefix);

// The program killed before the web view wrote out what was kept since `before`: its next start.
async function startAfterLoss(prefix, before) {
  await s.page.evaluate(([p, b]) => {
    for (const k of Object.keys(localStorage)) if (k.startsWith(p) && !(k in b)) localStorage.removeItem(k);
    for (const [k, v] of Object.entries(b)) localStorage.setItem(k, v);
  }, [prefix, before]);
  await s.reload();
  await s.page.waitForSelector('#shell:not(.hidden)');
  await s.show('reach');
}

test('Slack: the mark past a message is on disk before its reply is posted; a start that lost it from local storage answers it once', async () => {
  const KEPT = 'kvd.kept.slack.UBOT';
  await skStart();
  await until(async () => keptIn((await keptNow(KEPT))[KEPT]).since?.D1, 'the first mark of D1');
  const before = await keptNow(KEPT);
  let atPost = null;
  slack.state.before = (method) => {
    if (method === 'chat.postMessage' && !atPost) atPost = s.dispatcher.value('record_get');
  };
  const m = slack.say('D1', 'disk: answered before the kill');
  await until(() => postsTo('disk: answered before the kill'), 'the answer', 20000);
  assert.equal(keptIn((await atPost)[KEPT]).since.D1, m.ts, 'the mark past the message was on disk when Slack took the reply');
  await startAfterLoss(KEPT, before);
  await waitText('skOut', SK_RUNNING);
  slack.say('D1', 'disk: after the start');
  await until(() => postsTo('disk: after the start'), 'the answer after the start', 20000);
  assert.equal(postsTo('disk: answered before the kill'), 1);
  await s.textAfter(() => s.page.click('#skStop'), 'skOut', SK_STOPPED);
});

test('Telegram: the update handled is on disk before its reply is sent; a start that lost it from local storage, the update not confirmed, answers it once', async () => {
  const PREFIX = 'kvd.kept.tg.';
  await tgStart();
  const before = await keptNow(PREFIX);
  const handledIn = (kept) => Object.values(kept).flatMap((t) => keptIn(t).handled || []);
  let atSend = null;
  tg.state.before = (method) => {
    if (method !== 'sendMessage' || atSend) return;
    atSend = s.dispatcher.value('record_get');
    // the program ends before Telegram is told to drop the update: no poll is answered again
    tg.state.refuse = { code: 502, description: 'Bad Gateway' };
  };
  tg.text('disk: answered before the kill', { is_bot: false, username: 'dee' }, 51);
  await until(() => answersTo('disk: answered before the kill'), 'the answer', 20000);
  const onDisk = handledIn(Object.fromEntries(Object.entries(await atSend).filter(([k]) => k.startsWith(PREFIX))));
  const added = onDisk.filter((id) => !handledIn(before).includes(id));
  assert.equal(added.length, 1, 'the update handled was on disk when Telegram took the reply');
  tg.state.before = null;
  tg.state.refuse = null;
  await startAfterLoss(PREFIX, before);
  await waitText('rcOut', TG_RUNNING);
  tg.text('disk: after the start', { is_bot: false, username: 'dee' }, 51);
  await until(() => answersTo('disk: after the start'), 'the answer after the start', 20000);
  assert.equal(answersTo('disk: answered before the kill'), 1);
  await s.textAfter(() => s.page.click('#rcStop'), 'rcOut', TG_STOPPED);
});

// Slack marks an earlier version of the page kept (`kvd.slack.marks.<app>`) are read once when
// the app has no kept record at a resume, then removed: the first resume after the update answers
// what was written while the wallet was closed.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { until } from '../harness/until.mjs';
import { SK_RUNNING, SK_STOPPED, keptForget, s, slack, postsTo, waitText, useLoops } from '../harness/loops.mjs';

useLoops();

test('Slack: marks of the earlier version, no kept record, the channel left running — at the resume a message written while the wallet was closed is answered once, and the older marks go', { timeout: 120000 }, async () => {
  const { page } = s;
  const seen = slack.say('D1', 'older marks: seen before closing');
  slack.say('D1', 'older marks: written while closed');
  await keptForget('kvd.kept.slack.');
  await page.evaluate((ts) => {
    localStorage.setItem('kvd.slack.marks.UBOT', JSON.stringify({ D1: ts }));
    localStorage.setItem('kvd.chan.slack', '1');
    localStorage.setItem('kvd.f.rcName', 'walletdemo.vesk');
  }, seen.ts);
  // the program starts again: the channel left running resumes after the unlock
  await s.reload();
  await page.waitForSelector('#shell:not(.hidden)');
  await s.show('reach');
  await waitText('skOut', SK_RUNNING);
  await until(() => postsTo('older marks: written while closed'), 'the answer to what was written while closed', 30000);
  slack.say('D1', 'older marks: after the start');
  await until(() => postsTo('older marks: after the start'), 'the answer after the start', 30000);
  assert.deepEqual(['older marks: seen before closing', 'older marks: written while closed', 'older marks: after the start'].map(postsTo), [0, 1, 1]);
  assert.equal(await page.evaluate(() => localStorage.getItem('kvd.slack.marks.UBOT')), null);
  await s.textAfter(() => page.click('#skStop'), 'skOut', SK_STOPPED);
});

// The Slack channel's loop over stops, restarts with the same, a regenerated or another app's token,
// Slack's clock against this machine's, and refused reads (and the pauses they ask for).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { until } from '../harness/until.mjs';
import {
  SK_TOKEN, SK_TOKEN_NEW, SK_TOKEN_B, SK_STOPPED, SK_RUNNING, s, slack, out, waitText, waitLog, flag, postsTo, skCount,
  skStart, draftHeld, useLoops,
} from '../harness/loops.mjs';

useLoops();

// Slack's clock against this machine's: a channel of its own for each, so that its time stamps
// follow Slack's clock from the first message, and a word of its own for its messages.
const CLOCKS = [
  ['behind', 60000, 'D2'],
  ['ahead of', -60000, 'D3'],
];
for (const [clock, aheadMs, ch] of CLOCKS) {
  test('Slack, this machine 60 s ' + clock + ' Slack: nothing sent before a start is answered, and nothing answered is answered again', async () => {
    const { page } = s;
    const posts = () => slack.state.posts.filter((p) => p.channel === ch).map((p) => p.text);
    const say = (text) => slack.say(ch, clock + ' ' + text);
    slack.state.aheadMs = aheadMs;
    say('before the start');
    await skStart(ch);
    say('first question');
    await until(() => posts().length, 'the answer', 20000);
    await s.textAfter(() => page.click('#skStop'), 'skOut', SK_STOPPED);
    await skStart(ch);
    say('after the restart');
    await until(() => posts().includes('Re: ' + clock + ' after the restart'), 'the answer after the restart', 20000);
    assert.deepEqual(posts(), ['Re: ' + clock + ' first question', 'Re: ' + clock + ' after the restart']);
    // its time stamps, by the other clock, stay out of the DMs of the tests after it
    await s.textAfter(() => page.click('#skStop'), 'skOut', SK_STOPPED);
    slack.leave(ch);
  });
}

test('Slack: refused list and history reads are logged and shown; a revoked token stops the channel', async () => {
  const { page } = s;
  await page.fill('#skToken', SK_TOKEN);
  slack.state.refuse['conversations.history'] = { error: 'missing_scope', needed: 'im:history', provided: 'chat:write' };
  await s.textAfter(() => page.click('#skStart'), 'skOut', '⚠️ Slack refuses conversations.history: missing_scope (needed: im:history)');
  await waitLog('[slack] refused conversations.history: missing_scope (needed: im:history)');
  delete slack.state.refuse['conversations.history'];
  await waitText('skOut', SK_RUNNING);
  await page.click('#skStop');

  slack.state.refuse['conversations.list'] = { error: 'missing_scope', needed: 'im:read', provided: 'chat:write' };
  await s.textAfter(() => page.click('#skStart'), 'skOut', '⚠️ Slack refuses conversations.list: missing_scope (needed: im:read)');
  await waitLog('[slack] refused conversations.list: missing_scope (needed: im:read)');
  delete slack.state.refuse['conversations.list'];
  await page.click('#skStop');

  await skStart();
  slack.revoke(SK_TOKEN);
  await waitText('skOut', '⛔ Slack no longer accepts this bot token (token_revoked) — the channel stopped. Paste a new xoxb- token and press Start Slack.');
  await waitLog('[slack] refused conversations.history: token_revoked');
  assert.equal(await page.isVisible('#skStart'), true);
  assert.equal(await flag('slack'), '0');
});

test('Slack: a refused history read is read again after a pause longer than the loop\'s', async () => {
  const { page } = s;
  const mark = slack.log.length;
  slack.state.refuse['conversations.history'] = { error: 'ratelimited', channel: 'D1' };
  await s.textAfter(() => page.click('#skStart'), 'skOut', '⚠️ Slack refuses conversations.history: ratelimited');
  const reads = () => slack.log.slice(mark).filter((e) => e.method === 'conversations.history' && e.body.channel === 'D1');
  await until(() => reads().length >= 2, 'a second read', 20000);
  const [first, second] = reads();
  assert.ok(second.at - first.at >= 8000, 'read again after ' + (second.at - first.at) + ' ms');
  await s.textAfter(() => page.click('#skStop'), 'skOut', SK_STOPPED);
});

test('Slack: a DM whose reads are refused leaves the DM list — its refusal leaves the status', async () => {
  const { page } = s;
  slack.channel('D5');
  slack.state.refuse['conversations.history'] = { error: 'ratelimited', channel: 'D5' };
  await s.textAfter(() => page.click('#skStart'), 'skOut', '⚠️ Slack refuses conversations.history: ratelimited');
  slack.leave('D5');
  slack.say('D1', 'after the refused DM left');
  await until(() => postsTo('after the refused DM left'), 'the answer', 30000);
  // the list is read again 20 s after the last
  await waitText('skOut', skCount(1), { timeout: 45000 });
  await s.textAfter(() => page.click('#skStop'), 'skOut', SK_STOPPED);
});

test('Slack: a message read before Stop is answered, and the status stays stopped', async () => {
  const { page } = s;
  await skStart();
  const release = await draftHeld('slow question', () => slack.say('D1', 'slow question'));
  await s.textAfter(() => page.click('#skStop'), 'skOut', SK_STOPPED);
  release();
  await waitLog('→ [slack] Re: slow question');
  assert.equal(await out('skOut'), SK_STOPPED);
  assert.equal(postsTo('slow question'), 1);
});

// A restart with the same app's token, the same app's regenerated token (the old one revoked
// while the draft is held) or another app's: the pass under way posts through the token of the
// run in charge when that run is of the same app, else through its own.
const RESTARTS = [
  ['the same app', 'same', SK_TOKEN, false, SK_TOKEN],
  ["the same app's regenerated token", 'regenerated', SK_TOKEN_NEW, true, SK_TOKEN_NEW],
  ["another app's token", 'other', SK_TOKEN_B, false, SK_TOKEN],
];
for (const [restart, word, token, revoked, passToken] of RESTARTS) {
  test('Slack: a restart with ' + restart + ' while a pass answers never answers what was sent while stopped', async () => {
    const { page } = s;
    const said = (text) => word + ' ' + text;
    const postsOf = (text) => slack.state.posts.filter((p) => p.text === 'Re: ' + said(text)).map((p) => p.token);
    await skStart();
    // one history read brings both
    const release = await draftHeld(said('in hand'), () => {
      slack.say('D1', said('in hand'));
      slack.say('D1', said('read with it'));
    });
    if (revoked) slack.revoke(SK_TOKEN);
    await s.textAfter(() => page.click('#skStop'), 'skOut', SK_STOPPED);
    slack.say('D1', said('sent while stopped'));
    await page.fill('#skToken', token);
    await skStart();
    release();
    await until(() => postsOf('read with it').length, 'the answers of the pass under way', 20000);
    slack.say('D1', said('after the restart'));
    await until(() => postsOf('after the restart').length, 'the answer after the restart', 20000);
    assert.deepEqual([postsOf('in hand'), postsOf('read with it'), postsOf('sent while stopped'), postsOf('after the restart')],
      [[passToken], [passToken], [], [token]]);
    await s.textAfter(() => page.click('#skStop'), 'skOut', SK_STOPPED);
  });
}

// A reply the service refuses for good (a scope the Slack app lacks, a workspace that restricts
// posting, a Telegram chat that blocked the bot): the message counts as handled, and the refusal
// stands in the status until a reply is taken.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { until } from '../harness/until.mjs';
import { tg, slack, waitText, useLoops, CHANNELS, channelStop } from '../harness/loops.mjs';

useLoops();

const REFUSED = [
  ['Slack', 'a token without chat:write', () => { slack.state.refuse['chat.postMessage'] = { error: 'missing_scope', needed: 'chat:write', provided: 'im:history,im:read' }; },
    () => { delete slack.state.refuse['chat.postMessage']; }, '⚠️ Slack refuses chat.postMessage: missing_scope (needed: chat:write)'],
  ['Slack', 'a workspace that restricts posting', () => { slack.state.refuse['chat.postMessage'] = { error: 'restricted_action' }; },
    () => { delete slack.state.refuse['chat.postMessage']; }, '⚠️ Slack refuses chat.postMessage: restricted_action'],
  ['Telegram', 'a chat that blocked the bot', () => { tg.state.sendFaults.push({ code: 403, description: 'Forbidden: bot was blocked by the user' }); },
    () => { tg.state.sendFaults = []; }, '⚠️ Telegram refuses sendMessage: 403 Forbidden: bot was blocked by the user'],
];

for (const [channel, how, refuse, allow, shown] of REFUSED) {
  test(channel + ': ' + how + ' — the refusal stands in the status until a reply is taken', { timeout: 120000 }, async () => {
    const c = CHANNELS[channel];
    const status = c.running[0];
    const refused = 'refused for good: ' + how;
    const taken = 'taken after the refusal: ' + how;
    await c.start();
    refuse();
    c.say(refused);
    await waitText(status, shown, { timeout: 60000 });
    assert.equal(c.delivered(refused), 0);
    allow();
    c.say(taken);
    await until(() => c.delivered(taken), 'the reply taken', 30000);
    // both messages handled: the refused one is not tried again
    await waitText(...c.count, { timeout: 30000 });
    assert.deepEqual([c.tried(refused), c.delivered(taken)], [1, 1]);
    await channelStop(c);
  });
}

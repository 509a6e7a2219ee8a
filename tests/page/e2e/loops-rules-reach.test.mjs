// A service the channel cannot reach at all (the connection refused, the relay's "network: …"):
// the status says it could not be reached, naming where, until a call succeeds again.
import { test } from 'node:test';
import { until } from '../harness/until.mjs';
import { TG_RUNNING, SK_RUNNING, tg, slack, waitText, useLoops, CHANNELS, channelStop } from '../harness/loops.mjs';

useLoops();

const escape = (t) => t.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
const UNREACHABLE = {
  Telegram: {
    cut: (on) => { tg.state.unreachable = on; },
    shown: () => new RegExp('^⚠️ Telegram could not be reached \\(' + escape(new URL(tg.url).host) + '\\): .+'),
    running: ['rcOut', TG_RUNNING],
  },
  Slack: {
    cut: (on) => { slack.state.unreachable = on; },
    shown: () => new RegExp('^⚠️ Slack could not be reached \\(conversations\\.(list|history)\\): network: .*' + escape(new URL(slack.base).host)),
    running: ['skOut', SK_RUNNING],
  },
};

for (const channel of Object.keys(UNREACHABLE)) {
  test(channel + ': the service\'s host cannot be reached — the status says so, with the host, until a call succeeds', { timeout: 120000 }, async () => {
    const c = { ...CHANNELS[channel], ...UNREACHABLE[channel] };
    await c.start();
    c.cut(true);
    await waitText(c.running[0], c.shown(), { timeout: 60000 });
    c.cut(false);
    await waitText(...c.running, { timeout: 60000 });
    c.say('reached again');
    await until(() => c.delivered('reached again'), 'the answer once reached again', 30000);
    await channelStop(c);
  });
}

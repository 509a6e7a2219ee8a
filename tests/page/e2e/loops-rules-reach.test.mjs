// A service the channel cannot reach at all (the connection refused, the relay's "network: …"):
// the status says it could not be reached, naming where, until a call succeeds again, and the
// loop goes on at its own interval meanwhile.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { until } from '../harness/until.mjs';
import { watchActivity } from '../harness/activity.mjs';
import {
  TG_RUNNING, SK_RUNNING, tg, slack, s, waitText, useLoops, CHANNELS, channelStop, tgCount, skCount,
} from '../harness/loops.mjs';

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

// The pause before a loop's next pass, by what its last call got: no answer at all (the host
// refusing connections, a poll unanswered within its bound) leaves the loop at its own interval;
// a refusal for now (a 429, a 5xx, a gateway's page that is no JSON) doubles it, or waits as
// long as the service names. Each row's message, written while the fault stands, is answered
// once when it is lifted. `pause` is the delay of the timer armed after the first faulted pass,
// told by the status the page showed as it armed it.
const tgHost = () => escape(new URL(tg.url).host);
const PACE = {
  Telegram: {
    id: 'rcOut', ms: 1500, count: tgCount,
    rows: [
      { fault: 'the host refuses connections', set: (on) => { tg.state.unreachable = on; },
        shown: () => new RegExp('^⚠️ Telegram could not be reached \\(' + tgHost() + '\\): could not reach ' + tgHost()), pause: 1500 },
      { fault: 'a poll unanswered within its bound', set: (on) => { tg.state.stall = on; },
        shown: () => new RegExp('^⚠️ Telegram could not be reached \\(' + tgHost() + '\\): no answer within '), pause: 1500 },
      { fault: '502 Bad Gateway', set: (on) => { tg.state.refuse = on ? { code: 502, description: 'Bad Gateway' } : null; },
        shown: () => /^⚠️ Telegram refuses to deliver messages: 502 Bad Gateway$/, pause: 3000 },
      { fault: 'a gateway\'s page, no JSON', set: (on) => { tg.state.refuse = on ? { status: 502, text: '<html><body>502 Bad Gateway</body></html>' } : null; },
        shown: () => /^⚠️ Telegram could not be reached: Telegram answered with a page, not its own reply \(HTTP 502\)$/, pause: 3000 },
      { fault: '429 with retry_after', set: (on) => { tg.state.refuse = on ? { code: 429, description: 'Too Many Requests: retry after 5', retry_after: 5 } : null; },
        shown: () => /^⚠️ Telegram refuses to deliver messages: 429 Too Many Requests: retry after 5$/, pause: 5000 },
    ],
  },
  Slack: {
    id: 'skOut', ms: 4000, count: skCount,
    rows: [
      { fault: 'the host refuses connections', set: (on) => { slack.state.unreachable = on; },
        shown: () => new RegExp('^⚠️ Slack could not be reached \\(conversations\\.(list|history)\\): network: .*' + escape(new URL(slack.base).host)), pause: 4000 },
      { fault: '429 ratelimited', set: (on) => { slack.state.refuse = on ? { 'conversations.history': { error: 'ratelimited', retryAfter: 1 } } : {}; },
        shown: () => /^⚠️ Slack refuses conversations\.history: ratelimited$/, pause: 8000 },
      { fault: 'a gateway\'s page, no JSON', set: (on) => { slack.state.refuse = on ? { 'conversations.history': { page: true } } : {}; },
        shown: () => /^⚠️ Slack could not be reached \(conversations\.history\): Slack answered with a page, not its own reply$/, pause: 8000 },
    ],
  },
};

for (const channel of Object.keys(PACE)) {
  test(channel + ': a pass that got no answer is followed at the loop\'s own interval, one refused for now after a longer pause; what was written meanwhile is answered once', { timeout: 240000 }, async () => {
    const c = { ...CHANNELS[channel], ...PACE[channel] };
    await c.start();
    const delays = [...new Set([c.ms, 2 * c.ms, ...c.rows.map((r) => r.pause)])];
    const activity = await s.page.evaluateHandle(watchActivity, { delays, shownIds: [c.id] });
    const seen = [];
    for (const [i, row] of c.rows.entries()) {
      const from = await activity.evaluate((a) => a.armed.length);
      const shown = row.shown();
      row.set(true);
      await waitText(c.id, shown, { timeout: 60000 });
      // no figure in it: the number guard would hold back an answer that repeats one
      const text = 'written in case ' + 'abcdefgh'[i];
      c.say(text);
      const armed = await until(() => activity.evaluate((a, [n, p]) => a.armed.slice(n).find((t) => new RegExp(p).test(t.shown[0])),
        [from, shown.source]), 'the timer armed after the pass that met ' + row.fault, 60000);
      row.set(false);
      await until(() => c.delivered(text), 'the answer once ' + row.fault + ' is over', 60000);
      await waitText(c.id, c.count(i + 1), { timeout: 60000 });
      seen.push({ fault: row.fault, pause: armed.ms, tried: c.tried(text), delivered: c.delivered(text) });
    }
    await activity.dispose();
    assert.deepEqual(seen, c.rows.map((r) => ({ fault: r.fault, pause: r.pause, tried: 1, delivered: 1 })));
    await channelStop(c);
  });
}

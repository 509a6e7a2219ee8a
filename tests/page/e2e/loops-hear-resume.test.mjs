// A channel left running resumes after the unlock while its service cannot be reached for a few
// seconds (Wi-Fi joining after login, a router back after a power cut), or answers a page that is
// not its own, or is busy, or the keyring is locked: the resume tries again after a growing pause
// and the channel runs once the start passes.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { until } from '../harness/until.mjs';
import {
  NAME, TG_RUNNING, SK_RUNNING, SK_STOPPED, env, s, tg, slack, flag, waitText, useLoops, CHANNELS, channelStop,
} from '../harness/loops.mjs';

useLoops();

const escape = (t) => t.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
const OUTAGES = {
  Telegram: {
    word: 'tg', cut: (on) => { tg.state.unreachable = on; }, running: ['rcOut', TG_RUNNING],
    failed: () => new RegExp('^Could not start: could not reach ' + escape(new URL(tg.url).host) + ': check the connection — trying again in 5 s\\.$'),
  },
  Slack: {
    word: 'slack', cut: (on) => { slack.state.unreachable = on; }, running: ['skOut', SK_RUNNING],
    failed: () => new RegExp('^Could not start Slack: could not reach ' + escape(new URL(slack.base).host) + ': check the connection — trying again in 5 s\\.$'),
  },
};

for (const channel of Object.keys(OUTAGES)) {
  test(channel + ': the service unreachable at the resume — tried again until it answers, then the channel runs', { timeout: 150000 }, async () => {
    const o = OUTAGES[channel];
    const c = CHANNELS[channel];
    const { page } = s;
    await page.evaluate((w) => { localStorage.setItem('kvd.chan.' + w, '1'); localStorage.setItem('kvd.f.rcName', 'walletdemo.vesk'); }, o.word);
    const reads = slack.log.length;
    o.cut(true);
    try {
      await s.reload();
      await page.waitForSelector('#shell:not(.hidden)');
      await s.show('reach');
      await waitText(o.running[0], o.failed(), { timeout: 60000 });
    } finally {
      o.cut(false);
    }
    await waitText(...o.running, { timeout: 90000 });
    // once the channel has marked where its DM stands
    if (channel === 'Slack') await until(() => slack.log.slice(reads).some((e) => e.method === 'conversations.history' && e.reply && e.reply.ok), 'a history read', 30000);
    c.say('after the outage');
    await until(() => c.delivered('after the outage'), 'the answer after the outage', 30000);
    await channelStop(c);
  });
}

// A start failure at the resume that is no refusal for good: what the page meets, and what it
// is told.
const LOCKED = 'no access to the Secret Service: the keyring holding the entry is locked';
let bridgeCall = null;
// the keyring's entries locked, as after an idle time, while the account stays unlocked (`only`:
// the entry of that name alone)
function keyringLocked(on, only = null) {
  const d = s.dispatcher;
  if (on && !bridgeCall) {
    bridgeCall = d.call;
    const locked = (cmd, args) => /^apikey_/.test(cmd) && (only === null || (args && args.name) === only);
    d.call = (cmd, args) => (locked(cmd, args) ? Promise.resolve({ err: LOCKED }) : bridgeCall.call(d, cmd, args));
  } else if (!on && bridgeCall) {
    d.call = bridgeCall;
    bridgeCall = null;
  }
}
const FAILURES = [
  ['Telegram', 'the rail answers a proxy\'s page for the persona read', (on) => {
    if (on) env.rail.fail('GET /api/sld/:name/logic/raw', 'notjson', Infinity);
    else env.rail.clearFailures();
  }, /^Could not start: .+ — trying again in 5 s\.$/],
  ['Telegram', 'getMe answers 502 Bad Gateway', (on) => { tg.state.getMeFault = on ? { code: 502, description: 'Bad Gateway' } : null; },
    /^Could not start: Telegram is busy or failing \(getMe: 502 Bad Gateway\) — trying again in 5 s\.$/],
  ['Telegram', 'the keyring holding the name\'s key locked at the page restart', (on) => keyringLocked(on, NAME),
    new RegExp('^Could not start: the key for "' + escape(NAME) + '" could not be read from this computer\'s keychain, so nothing was sent: ' +
      escape(LOCKED) + ' — trying again in 5 s\\.$')],
  ['Slack', 'auth.test answers a gateway\'s 502 page', (on) => { slack.state.refuse['auth.test'] = on ? { page: true } : undefined; },
    /^Could not start Slack: Slack answered with a page, not its own reply — trying again in 5 s\.$/],
  ['Slack', 'auth.test answers service_unavailable', (on) => { slack.state.refuse['auth.test'] = on ? { error: 'service_unavailable' } : undefined; },
    /^Could not start Slack: Slack answers auth\.test with service_unavailable — trying again in 5 s\.$/],
  ['Slack', 'the keyring locked at the page restart', keyringLocked, new RegExp('^Could not start Slack: ' + escape(LOCKED) + ' — trying again in 5 s\\.$')],
];

const WORDS = { Telegram: ['tg', 'rc'], Slack: ['slack', 'sk'] };

// The page restarted with the channel left running and `fault` on: once the resume failed and waits.
async function resumeFailing(channel, fault, failed) {
  const [word, prefix] = WORDS[channel];
  const { page } = s;
  await page.evaluate((w) => { localStorage.setItem('kvd.chan.' + w, '1'); localStorage.setItem('kvd.f.rcName', 'walletdemo.vesk'); }, word);
  fault(true);
  await s.reload();
  await page.waitForSelector('#shell:not(.hidden)');
  await s.show('reach');
  await waitText(prefix + 'Out', failed, { timeout: 60000 });
  // Stop shows while the resume waits
  assert.deepEqual([await page.isVisible('#' + prefix + 'Stop'), await page.isVisible('#' + prefix + 'Start')], [true, false]);
}

for (const [channel, what, fault, failed] of FAILURES) {
  test(channel + ': ' + what + ' at the resume — tried again until it passes, then the channel runs', { timeout: 150000 }, async () => {
    const c = CHANNELS[channel];
    try {
      await resumeFailing(channel, fault, failed);
    } finally {
      fault(false);
    }
    await waitText(...c.running, { timeout: 90000 });
    const reads = slack.log.length;
    if (channel === 'Slack') await until(() => slack.log.slice(reads).some((e) => e.method === 'conversations.history' && e.reply && e.reply.ok), 'a history read', 30000);
    // no digits, which the number guard would hold back
    const text = 'resumed past: ' + what.replace(/\d/g, '');
    c.say(text);
    await until(() => c.delivered(text), 'the answer', 30000);
    await channelStop(c);
  });
}

test('Slack: Stop pressed while a resume waits to try again — the channel stops and is not resumed', { timeout: 150000 }, async () => {
  const fault = (on) => { slack.state.refuse['auth.test'] = on ? { error: 'service_unavailable' } : undefined; };
  try {
    await resumeFailing('Slack', fault, /trying again in 5 s\.$/);
    await s.textAfter(() => s.page.click('#skStop'), 'skOut', SK_STOPPED);
  } finally {
    fault(false);
  }
  assert.equal(await flag('slack'), '0');
  assert.equal(await s.page.isVisible('#skStart'), true);
});

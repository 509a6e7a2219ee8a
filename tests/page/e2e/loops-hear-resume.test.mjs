// A channel left running resumes after the unlock while its service cannot be reached for a few
// seconds (Wi-Fi joining after login, a router back after a power cut): the resume tries again
// after a growing pause and the channel runs once the service answers.
import { test } from 'node:test';
import { until } from '../harness/until.mjs';
import { TG_RUNNING, SK_RUNNING, s, tg, slack, waitText, useLoops, CHANNELS, channelStop } from '../harness/loops.mjs';

useLoops();

const escape = (t) => t.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
const OUTAGES = {
  Telegram: {
    word: 'tg', cut: (on) => { tg.state.unreachable = on; }, running: ['rcOut', TG_RUNNING],
    failed: () => new RegExp('^Could not start: could not reach ' + escape(new URL(tg.url).host) + ': check the connection — trying again in 5 s\\.$'),
  },
  Slack: {
    word: 'slack', cut: (on) => { slack.state.unreachable = on; }, running: ['skOut', SK_RUNNING],
    failed: () => new RegExp('^Could not start Slack: network: .*' + escape(new URL(slack.base).host) + '.* — trying again in 5 s\\.$'),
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

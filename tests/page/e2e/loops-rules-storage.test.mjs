// The bot channels with the page's local storage full: what cannot be kept in storage is kept for
// the page's life, each message is answered once, and the status says that the channel's state
// would not outlive a restart.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { until } from '../harness/until.mjs';
import { s, waitText, useLoops, CHANNELS, channelStop } from '../harness/loops.mjs';

useLoops();

// Fills the page's local storage to its quota, after dropping what the channels kept before.
async function fillStorage() {
  return s.page.evaluate(() => {
    for (const k of Object.keys(localStorage)) if (k.startsWith('kvd.kept.')) localStorage.removeItem(k);
    let size = 1 << 20;
    let i = 0;
    while (size >= 1) {
      try {
        localStorage.setItem('filler.' + i, 'x'.repeat(size));
        i += 1;
      } catch (_) {
        size = Math.floor(size / 2);
      }
    }
    return i;
  });
}

async function emptyStorage() {
  await s.page.evaluate(() => { for (const k of Object.keys(localStorage)) if (k.startsWith('filler.')) localStorage.removeItem(k); });
}

const STORAGE_CASES = {
  Telegram: { later: { code: 429, description: 'Too Many Requests: retry after 1', retry_after: 1 } },
  Slack: { later: { error: 'ratelimited' } },
};
const shown = (label) => '⚠️ The page\'s storage refuses to keep ' + label + '\'s state: each message is still answered once while this page stays open, ' +
  'but the page cannot keep the channel\'s state across a restart.';

for (const channel of Object.keys(STORAGE_CASES)) {
  test(channel + ': the page\'s storage full — a reply refused for now is sent once, each message answered once, and the status says so', { timeout: 120000 }, async () => {
    const c = { ...CHANNELS[channel], ...STORAGE_CASES[channel] };
    await c.start();
    try {
      assert.ok(await fillStorage() > 0, 'the storage filled');
      c.fault(c.later);
      c.say('storage full: refused for now');
      c.say('storage full: behind it');
      await until(() => c.delivered('storage full: refused for now') && c.delivered('storage full: behind it'), 'both answers', 60000);
      await waitText(c.running[0], shown(channel), { timeout: 30000 });
      c.say('storage full: the last one');
      await until(() => c.delivered('storage full: the last one'), 'the last answer', 30000);
      assert.deepEqual(['storage full: refused for now', 'storage full: behind it', 'storage full: the last one'].map(c.delivered), [1, 1, 1]);
      assert.equal(c.tried('storage full: refused for now'), 2);
    } finally {
      await emptyStorage();
    }
    await channelStop(c);
  });
}

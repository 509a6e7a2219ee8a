// Answers that are not the service's JSON (a gateway's error page, a captive portal's) at each
// read of the identity views, the setup checklist and the channels' starts, in Chromium with the
// real dispatcher and its Slack relay: each is told in words (who answered, the HTTP status, try
// again), never as the parser's own text.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useLoops, env, s, slack } from '../harness/loops.mjs';

useLoops();

const railHost = () => new URL(env.rail.url).host;
const words = (who, status) => who + ' answered with a page, not its own reply' + (status ? ' (HTTP ' + status + ')' : '') +
  ' — try again in a moment';

// [where, the view, the fields filled, the button, the output, the page put in the way, the text shown]
const READS = [
  ['the claim\'s challenge', 'settings', { dkName: 'walletdemo' }, 'dkClaim', 'dkClaimOut',
    () => env.rail.fail('GET /api/wallet/challenge', 'gateway'), () => 'Claim failed: ' + words(railHost(), 502)],
  ['the machine registration\'s challenge', 'settings', { mcLabel: 'desk' }, 'mcRegister', 'mcOut',
    () => env.rail.fail('POST /api/machine/challenge', 'gateway'), () => 'Could not register: ' + words(railHost(), 502)],
  ['a captive portal at the registration', 'settings', { mcLabel: 'desk' }, 'mcRegister', 'mcOut',
    () => env.rail.fail('POST /api/machine/challenge', 'notjson'), () => 'Could not register: ' + words(railHost(), 200)],
  ['the e-mail code', 'settings', { meEmail: 'owner@example.com' }, 'meSend', 'meOut',
    () => env.rail.fail('POST /api/machine/email/start', 'gateway'), () => 'Could not send the code: ' + words(railHost(), 502)],
  ['the Telegram start\'s knowledge read', 'reach', {}, 'rcStart', 'rcOut',
    () => env.rail.fail('GET /api/kb/:name', 'gateway'), () => 'Could not start: ' + words(railHost(), 502)],
  ['the Slack start\'s token check', 'reach', {}, 'skStart', 'skOut',
    () => { slack.state.refuse['auth.test'] = { page: true, times: 1 }; }, () => 'Could not start Slack: Slack answered with a page, not its own reply'],
];

test('a page in place of the answer, at each read, is told in words with its status', async () => {
  const { page } = s;
  for (const [where, view, fill, button, out, arm, want] of READS) {
    await s.show(view);
    await page.waitForFunction((b) => !document.getElementById(b).disabled, button);
    for (const [id, v] of Object.entries(fill)) await page.fill('#' + id, v);
    arm();
    const shown = await s.textAfter(() => page.click('#' + button), out, /^(Claim failed|Could not)/);
    assert.equal(shown, want(), where);
    env.rail.clearFailures();
  }
  // the checklist's detail of an unread machines list
  env.rail.fail('GET /api/machine/list', 'gateway');
  await s.textAfter(() => s.show('home'), 'suList', /Register this machine/);
  const rows = await page.locator('#suList > div').allInnerTexts();
  assert.equal(rows[1], '?\nRegister this machine\n' + words(railHost(), 502) + '\nRegister');
});

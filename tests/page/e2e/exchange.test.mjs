// Requests signed through the rail's challenge exchange, in Chromium on the real dispatcher and
// the fake rail: each acts for the account unlocked at its press, and runs once per press.
import { test, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { ethers } from 'ethers';
import { setupEnv } from '../harness/env.mjs';
import { openSession } from '../harness/browser.mjs';
import { watchActivity } from '../harness/activity.mjs';
import { until } from '../harness/until.mjs';

const PW = 'exchange password 1';
// the chain provider gathers its calls for this long before it sends them
const RPC_STALL_MS = 10;
const CHANGED = 'another account was unlocked before this was signed — nothing was signed or sent';
let env;
let s;
let page;
let alpha;
let beta;

before(async () => {
  env = await setupEnv();
  alpha = ethers.Wallet.createRandom();
  beta = ethers.Wallet.createRandom();
  await env.chain.registerName('alphaclaim', alpha.address);
  s = await openSession(env);
  page = s.page;
  await s.dispatcher.value('account_import', { name: 'beta', secret: beta.privateKey, password: PW });
  await s.signIn('alpha', alpha.privateKey, PW);
});
after(async () => {
  if (s) await s.close();
  if (env) await env.close();
});
beforeEach(() => {
  env.rail.clearFailures();
  env.rail.releaseHeld();
});

const text = (id) => page.locator('#' + id).textContent();
const lower = (a) => a.toLowerCase();
const machinesOf = (w) => env.rail.state.machines[lower(w.address)] || [];

// alpha's machine registered under `label`, through the page.
async function alphaRegisters(label) {
  await page.fill('#mcLabel', label);
  await s.textAfter(() => page.click('#mcRegister'), 'mcOut', '✅ Registered as "' + label + '".');
}

// A code mailed to `email` for this machine, through the page; gives the code.
async function codeMailed(email) {
  await page.fill('#meEmail', email);
  await s.textAfter(() => page.click('#meSend'), 'meOut', '📧 Code sent. It is valid for 10 minutes.');
  return env.rail.state.mailbox.at(-1).code;
}

// [what, fill the form as alpha, button, the challenge route, the action route, output, what
// alpha reads when she is back, what the rail holds for beta afterwards]
const SWITCHED = [
  ['the machine registration', () => page.fill('#mcLabel', 'office desk'),
    '#mcRegister', 'POST /api/machine/challenge', 'POST /api/machine/register', 'mcOut',
    'Could not register: ' + CHANGED, () => machinesOf(beta)],
  ['the e-mail link', async () => {
    await alphaRegisters('alpha desk');
    await page.fill('#meCode', await codeMailed('alpha@example.com'));
  }, '#meVerify', 'POST /api/machine/challenge', 'POST /api/machine/email/verify', 'meOut',
  'Could not link it: ' + CHANGED, () => machinesOf(alpha).filter((m) => m.emailTagged)],
  ['the API-key claim', async () => {
    await page.waitForFunction(() => !document.getElementById('dkClaim').disabled);
    await page.fill('#dkName', 'alphaclaim');
  }, '#dkClaim', 'GET /api/wallet/challenge', 'POST /api/wallet/apikey', 'dkClaimOut',
  'Claim failed: ' + CHANGED, () => Object.keys(env.rail.state.apiKeys)],
];

for (const [what, fill, button, challenge, action, out, kept, forBeta] of SWITCHED) {
  test(what + ' pressed by one account signs nothing for the next one unlocked before it signs', { timeout: 120000 }, async () => {
    await s.unlock('alpha', PW);
    await s.show('settings');
    await fill();
    const actions = env.rail.requests(action).length;
    const rail = JSON.stringify(forBeta());
    env.rail.fail(challenge, 'hold');
    await page.click(button);
    await until(() => env.rail.heldCount() === 1, 'the challenge held');
    await s.unlock('beta', PW);
    const since = s.commands.length;
    env.rail.releaseHeld();
    // alpha, back, reads what became of her press
    await s.textAfter(() => s.unlock('alpha', PW), out, kept);
    assert.deepEqual(s.commands.slice(since).filter((c) => c.cmd === 'signer_sign_message'), [], 'nothing signed');
    assert.equal(env.rail.requests(action).length, actions, 'nothing sent');
    assert.equal(JSON.stringify(forBeta()), rail);
  });
}

// [what, fill the form, button, the route a press reaches, output, the text of the one press,
// the messages one press signs]
const TWICE = [
  ['"Register this machine"', () => page.fill('#mcLabel', 'twice desk'),
    '#mcRegister', 'POST /api/machine/register', 'mcOut', '✅ Registered as "twice desk".', 1],
  ['"Send code"', () => page.fill('#meEmail', 'twice@example.com'),
    '#meSend', 'POST /api/machine/email/start', 'meOut', '📧 Code sent. It is valid for 10 minutes.', 0],
  ['"Verify & link"', async () => {
    await alphaRegisters('link desk');
    await page.fill('#meCode', await codeMailed('link@example.com'));
  }, '#meVerify', 'POST /api/machine/email/verify', 'meOut',
  '✅ Linked. Mail for the businesses on this machine now reaches link@example.com.', 1],
];

for (const [what, fill, button, route, out, want, signs] of TWICE) {
  test('a double click on ' + what + ' runs it once', { timeout: 120000 }, async () => {
    await s.unlock('alpha', PW);
    await s.show('settings');
    await fill();
    const sent = env.rail.requests(route).length;
    const signed = s.commands.filter((c) => c.cmd === 'signer_sign_message').length;
    const activity = await page.evaluateHandle(watchActivity, [RPC_STALL_MS]);
    await s.textAfter(() => page.dblclick(button), out, want);
    await page.waitForFunction((b) => !document.querySelector(b).disabled, button);
    await page.waitForFunction((a) => a.open === 0 && a.pending === 0, activity);
    assert.equal(env.rail.requests(route).length, sent + 1);
    assert.equal(s.commands.filter((c) => c.cmd === 'signer_sign_message').length, signed + signs);
    assert.equal(await text(out), want);
  });
}

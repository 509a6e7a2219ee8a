// Acts the rail takes whose answer is lost on the way back (a gateway's time-out page, a
// connection cut in the middle of the answer, the page's own bound), in Chromium with the real
// dispatcher: the claim and the e-mail link say that the rail may have done it and what follows,
// and claiming again stores the key the rail holds.
import { test, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { ethers } from 'ethers';
import { setupEnv } from '../harness/env.mjs';
import { openSession } from '../harness/browser.mjs';

const PW = 'lost password 1';
// the page's bound on a rail request, shortened for this build
const RAIL_BOUND_MS = 4000;
let env;
let s;
let wallet;

before(async () => {
  env = await setupEnv({ settings: { timeoutsMs: { rail: RAIL_BOUND_MS } } });
  s = await openSession(env);
  wallet = ethers.Wallet.createRandom();
  await env.chain.registerName('lostdemo', wallet.address);
  await s.signIn('biz', wallet.privateKey, PW);
  // the e-mail link is for a registered machine
  await s.show('settings');
  await s.page.fill('#mcLabel', 'desk');
  await s.textAfter(() => s.page.click('#mcRegister'), 'mcOut', /^✅ Registered/);
});
after(async () => { if (s) await s.close(); if (env) await env.close(); });
beforeEach(() => env.rail.clearFailures());

const host = () => new URL(env.rail.url).host;
// [how the answer is lost, the rail's failure mode, the reason the page gives]
const LOSSES = [
  ['a gateway\'s time-out page', 'taken-gateway', () => host() + ' answered with a page, not its own reply (HTTP 504) — try again in a moment'],
  ['a connection cut in the middle of the answer', 'taken-cut', () => 'the answer of ' + host() + ' was cut off'],
  ['no answer within the page\'s bound', 'taken-hold', () => 'no answer within ' + RAIL_BOUND_MS / 1000 + ' s'],
];

const claim = async () => {
  await s.show('settings');
  await s.page.waitForFunction(() => !document.getElementById('dkClaim').disabled);
  await s.page.fill('#dkName', 'lostdemo');
  return s.textAfter(() => s.page.click('#dkClaim'), 'dkClaimOut', /^(Key for|Claim failed)/);
};
const stored = () => s.dispatcher.value('apikey_get', { name: 'lostdemo' });

for (const [how, mode, reason] of LOSSES) {
  test('a claim taken by the rail whose answer is lost (' + how + ') says the stored key may no longer work; claiming again stores the new one', async () => {
    assert.match(await claim(), /^Key for lostdemo\.quorl stored/);
    const before = env.rail.state.apiKeys.lostdemo;
    assert.equal(await stored(), before);
    env.rail.fail('POST /api/wallet/apikey', mode);
    assert.equal(await claim(), 'Claim failed: ' + reason() + '. The rail may have taken the claim all the same and issued a new key ' +
      'for lostdemo.quorl: the key stored before may no longer work — claim again.');
    env.rail.releaseHeld();
    assert.notEqual(env.rail.state.apiKeys.lostdemo, before, 'the rail rotated the key');
    assert.equal(await stored(), before);
    assert.match(await claim(), /^Key for lostdemo\.quorl stored/);
    assert.equal(await stored(), env.rail.state.apiKeys.lostdemo);
  });

  test('an e-mail link taken by the rail whose answer is lost (' + how + ') says the address may be linked and the checklist shows it', async () => {
    const email = mode + '@example.com';
    await s.show('settings');
    await s.page.fill('#meEmail', email);
    await s.textAfter(() => s.page.click('#meSend'), 'meOut', /^📧 Code sent/);
    const mail = env.rail.state.mailbox.at(-1);
    env.rail.fail('POST /api/machine/email/verify', mode);
    await s.page.fill('#meCode', mail.code);
    // the checklist as it stood goes: what it shows next is the re-read's
    await s.page.evaluate(() => { document.getElementById('suList').textContent = ''; });
    assert.equal(await s.textAfter(() => s.page.click('#meVerify'), 'meOut', /^Could not link it/),
      'Could not link it: ' + reason() + '. The rail may have linked ' + email +
      ' all the same: check the Overview\'s setup checklist before linking again.');
    env.rail.releaseHeld();
    const mine = env.rail.state.machines[wallet.address.toLowerCase()].find((m) => m.machineId === mail.machineId);
    assert.equal(mine.email, email, 'the rail linked it');
    // the checklist re-read after the lost answer shows the link
    await s.page.waitForFunction(() => /mail for businesses held here has somewhere to go/.test(document.getElementById('suList').textContent));
    mine.emailTagged = false;
  });
}

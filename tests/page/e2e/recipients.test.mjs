// Recipients nothing sent to can be spent from (the zero address, the network's own contracts)
// are refused by the send card and the chip transfer before any confirm and before signing:
// Chromium, the real dispatcher, the local node and the fake rail.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { ethers } from 'ethers';
import { setupEnv } from '../harness/env.mjs';
import { openSession } from '../harness/browser.mjs';

const PW = 'recipients password 1';
const ZERO = 'that is the zero address: what is sent there cannot be spent';
const CONTRACT = "that address is the network's own contract: what is sent there cannot be spent";
let env;
let s;
let wallet;
let aid;

before(async () => {
  env = await setupEnv();
  env.rail.state.pool.push({ parent: 'call', priceUsd: 5 });
  wallet = ethers.Wallet.createRandom();
  const callId = await env.chain.registerName('call', await env.chain.deployer.getAddress());
  await (await env.chain.agents.mint(callId, 'walletdemo', wallet.address, 'ipfs://x')).wait();
  aid = await env.chain.agents.agentIdOf(callId, 'walletdemo');
  await env.chain.mint(wallet.address, 10n * 10n ** 18n);
  await env.chain.fundGas(wallet.address, ethers.parseEther('1'));
  s = await openSession(env);
  await s.signIn('rcpt', wallet.privateKey, PW);
});
after(async () => { if (s) await s.close(); if (env) await env.close(); });

const signs = () => s.commands.filter((c) => c.cmd === 'signer_sign_transaction').length;

// The text the press leaves in `id`, or, when a dialog opens first, that dialog's text (the
// dialog is then declined, so nothing is signed).
async function pressed(id, press) {
  const { page } = s;
  let dialog = null;
  const text = await s.textAfter(async () => {
    await press();
    await page.waitForFunction((i) => document.getElementById('dlg') || document.getElementById(i).textContent !== '', id);
    if (await page.locator('#dlg').count()) {
      dialog = await page.locator('#dlgText').textContent();
      await page.click('#dlgCancel');
    }
  }, id, /./, { timeout: 30000 });
  return dialog === null ? text : 'confirm asked: ' + dialog;
}

async function send(to) {
  const { page } = s;
  await s.show('pay');
  await page.evaluate(() => { document.getElementById('srOut').textContent = ''; });
  await page.fill('#srTo', to);
  await page.fill('#srAmt', '1');
  return pressed('srOut', () => page.click('#srSend'));
}

async function transfer(to) {
  const { page } = s;
  await s.textAfter(() => s.show('names'), 'lnGrid', /walletdemo\.call\.quorl/);
  await page.waitForFunction(() => document.querySelector('#lnGrid button') !== null);
  await page.evaluate(() => { document.getElementById('lnOut').textContent = ''; });
  return pressed('lnOut', async () => {
    await page.locator('#lnGrid button', { hasText: 'Transfer →' }).click();
    await page.waitForSelector('#dlg');
    await page.fill('#dlgInput', to);
    await page.click('#dlgOk');
    await page.waitForFunction(() => !document.getElementById('dlg'));
  });
}

test('the zero address and the network\'s contracts are refused at the send card and the chip transfer', async () => {
  const a = env.chain.addresses;
  const recipients = [
    ['the zero address', ethers.ZeroAddress, ZERO],
    ['the token contract', a.nuvusd, CONTRACT],
    ['the token contract in lower case', a.nuvusd.toLowerCase(), CONTRACT],
    ['the registry', a.registry, CONTRACT],
    ['the agents contract', a.agentsV2_2.toLowerCase(), CONTRACT],
  ];
  const sites = [
    ['send', send, (why) => 'Not sent: ' + why],
    ['chip transfer', transfer, (why) => 'Transfer failed: ' + why],
  ];
  for (const [site, press, text] of sites) {
    for (const [who, to, why] of recipients) {
      const n = signs();
      assert.equal(await press(to), text(why), site + ' to ' + who);
      assert.equal(signs(), n, 'nothing signed: ' + site + ' to ' + who);
    }
  }
  assert.equal(await env.chain.balance(wallet.address), 10n * 10n ** 18n);
  assert.equal((await env.chain.agents.agents(aid)).owner, wallet.address);
});

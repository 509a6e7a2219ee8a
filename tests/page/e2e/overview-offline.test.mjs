// The overview of an unlock with the rail down: why nothing is known, "?" for what is not, and
// the overview read again once the configuration is. The rail is really stopped and started
// again on its port; Chromium, the real dispatcher and the local node.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { ethers } from 'ethers';
import { setupEnv } from '../harness/env.mjs';
import { openSession, textIs } from '../harness/browser.mjs';
import { startRail } from '../../fakes/rail.mjs';

let env;
let s;
let wallet;
let railBack = null;

before(async () => {
  env = await setupEnv();
  wallet = ethers.Wallet.createRandom();
  await env.chain.mint(wallet.address, ethers.parseUnits('12', 18));
});
// the environment closes the rail it started; the one started again is the test's own to close
after(async () => { if (s) await s.close(); if (railBack) await railBack.close(); if (env) await env.close(); });

const rows = () => s.page.locator('#suList > div').allInnerTexts();

test('with the rail unreachable the overview says so and "?", and reads again at the next configuration read', async () => {
  const { port } = env.rail;
  const host = new URL(env.rail.url).host;
  const domains = { [wallet.address.toLowerCase()]: [{ name: 'dubai', tokenId: '7' }] };
  await env.rail.close();
  s = await openSession(env);
  await s.signIn('offline', wallet.privateKey, 'offline password 1');
  const { page } = s;
  const unreached = 'could not reach ' + host + ': check the connection';
  assert.equal(await textIs(page, 'names', /^Could not load names: /), 'Could not load names: ' + unreached);
  assert.equal(await page.locator('#bal').textContent(), '?');
  assert.equal(await page.locator('#hdrBal').textContent(), '?');
  assert.equal(await page.locator('#namesCount').textContent(), '');
  await textIs(page, 'suList', /Link an email/);
  const unknown = await rows();
  assert.equal(unknown[1], '?\nRegister this machine\n' + unreached + '\nRegister');
  assert.equal(unknown[2], '?\nLink an email to this machine\n' + unreached + '\nLink');

  // the rail back on its port: the lines scan of the names page reads the configuration
  railBack = await startRail({ chain: env.chain, port });
  Object.assign(railBack.state.domains, domains);
  await s.textAfter(() => s.show('names'), 'lnGrid', /^(?!Scanning)/);
  assert.equal(await textIs(page, 'bal', /^12$/), '12');
  assert.equal(await textIs(page, 'namesCount', /owned/), '1 owned');
  assert.equal(await page.locator('#hdrBal').textContent(), '12');
  assert.deepEqual(await page.locator('#names > button').allTextContents(), ['dubai#7…7']);
  await textIs(page, 'suList', /no account, no password/);
  // the checklist is drawn again too, while the names page shows
  const known = await s.page.locator('#suList > div').allTextContents();
  assert.equal(known[1], '⬜Register this machinethe signature is the registration — no account, no passwordRegister');
});

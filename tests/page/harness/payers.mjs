// Two accounts of one device on one page, as the payment tests meet them: alpha signed in and
// shown, beta stored beside it, the page's JSON-RPC routed through the test; with the steps those
// tests share.
import { ethers } from 'ethers';
import { openSession } from './browser.mjs';
import { routeRpc } from './rpc-route.mjs';

// env: from setupEnv, its rail's records laid; accounts: {alpha, beta}, each {wallet, password};
// seeds: credential entries of the dispatcher; recordFolder: the folder of the shell's record.
export async function openPayers(env, accounts, seeds = {}, { recordFolder = null } = {}) {
  const { alpha, beta } = accounts;
  const s = await openSession(env, { seeds, recordFolder });
  await s.dispatcher.value('account_import', { name: 'beta', secret: beta.wallet.privateKey, password: beta.password });
  await s.signIn('alpha', alpha.wallet.privateKey, alpha.password);
  const rpc = await routeRpc(s.page, env.chain.rpcUrl);
  const page = s.page;
  const text = (id) => page.locator('#' + id).textContent();
  return {
    s,
    page,
    rpc,
    text,
    // how many transactions were signed so far
    signs: () => s.commands.filter((c) => c.cmd === 'signer_sign_transaction').length,
    // a button of a page not shown, pressed as its handler sees it
    pressHidden: (id) => page.evaluate((i) => document.getElementById(i).click(), id),
    async confirmSend() {
      await page.waitForSelector('#dlg');
      await page.click('#dlgOk');
    },
    // mining held back as on a congested chain: what the node takes waits in its pool
    async holdMining() {
      await env.chain.provider.send('evm_setAutomine', [false]);
      await env.chain.provider.send('evm_setIntervalMining', [0]);
    },
    async mineAgain() {
      await env.chain.provider.send('evm_setAutomine', [true]);
      await env.chain.provider.send('evm_setIntervalMining', [250]);
    },
    // the node forgets a transaction it holds, as a node restarted or behind a load balancer
    drop: (hash) => env.chain.provider.send('hardhat_dropTransaction', [hash]),
    // a congested pool evicts a transaction it holds and refuses its bytes sent again
    evict(hash) {
      rpc.evicted.add(hash);
      return env.chain.provider.send('hardhat_dropTransaction', [hash]);
    },
    // before a test: nothing injected at the rail or held on the way to the node, gas for both
    // accounts, alpha shown
    async reset() {
      env.rail.clearFailures();
      rpc.release();
      rpc.calm();
      for (const a of [alpha, beta]) await env.chain.fundGas(a.wallet.address, ethers.parseEther('1'));
      if (!(await page.locator('#shell').isVisible()) || (await text('sbAccount')) !== 'alpha') await s.unlock('alpha', alpha.password);
    },
    async close() {
      await rpc.stop();
      await s.close();
    },
  };
}

// One account paying the rail's one listed lease, as the tests of the payment ledger against the
// chain node and the page's storage meet it: alpha signed in with its JSON-RPC routed (openPayers),
// optionally a line of its own for stakes, and the steps those tests share.
import { ethers } from 'ethers';
import { setupEnv } from './env.mjs';
import { openPayers } from './payers.mjs';

// The chain bound of these builds, and so the wait for confirmations before the pending text.
export const CHAIN_BOUND_MS = 4000;
// a lease's last text: paid, or failed with nothing left to watch
export const LEASED = /^✅|^Lease failed: (?![^]*(STILL PENDING|MAY HAVE GONE THROUGH))/;

// tag: names the offer and the passwords; line: a line alpha owns (a stake's target), or none
export async function openLeaser(tag, { line } = {}) {
  const env = await setupEnv({ settings: { timeoutsMs: { chain: CHAIN_BOUND_MS } } });
  const alpha = ethers.Wallet.createRandom();
  const other = ethers.Wallet.createRandom().address;
  const st = env.rail.state;
  st.offers.push({ id: 'of-' + tag, sub: 'bot', parent: 'vesk', priceNuvusd: '3', term: 'day', ownerAddr: other.toLowerCase() });
  if (line) {
    st.pool.push({ parent: line, productRef: 'a phone line', priceUsd: 5 });
    await env.chain.registerName(line, await env.chain.deployer.getAddress());
    st.lineOwners[line] = alpha.address;
  }
  const p = await openPayers(env, {
    alpha: { wallet: alpha, password: 'alpha ' + tag + ' password 1' },
    beta: { wallet: ethers.Wallet.createRandom(), password: 'beta ' + tag + ' password 2' },
  });
  const button = () => p.page.locator('#mktGrid button', { hasText: 'Lease onto this machine' });
  return {
    env,
    p,
    alpha,
    other,
    button,
    async showMarket() {
      await p.s.show('market');
      await button().waitFor();
    },
    // alpha's NUVUSD brought to exactly `amount`
    holdExactly: (amount) => env.chain.holdExactly(alpha, amount, other),
    sentSince: (from) => p.rpc.sent().slice(from),
    leasesOf: (hash) => env.rail.state.leases.filter((l) => l.txHash === hash).length,
    async close() {
      await p.close();
      await env.close();
    },
  };
}

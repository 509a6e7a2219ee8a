// Test build only: an entry after the page's own that puts one function on window, testLease,
// a lease of a listed chip through the payment routine with the texts of its output line
// recorded as they change. The shipped document has no such entry.
import { el } from '../../../../page/src/core/helpers.js';
import { payKind, payOnChain } from '../../../../page/src/core/payment.js';
import { railGet } from '../../../../page/src/core/rail.js';

// the lease's texts, from the facts its press stored
payKind('test lease', {
  texts: (f) => ({
    shortfall: (q) => 'This device holds less than ' + q.amount + ' NUVUSD — top up in the Store panel.',
    sign: '1/3 signing the rent payment on this device…',
    broadcast: '2/3 broadcasting…',
    paid: (hash) => '2/3 paid — tx ' + hash + '\n3/3 registering the lease…',
    success: (reply) => '✅ Leased ' + f.chip + ' — it now runs on THIS machine until ' +
      new Date(reply.residentUntil).toLocaleString() + '.\nIt returns to its owner automatically at term end.',
    prefix: 'Lease failed: ',
    paidWord: 'PAYMENT',
    advice: 'Keep that hash: the lease can be registered with it.',
    noPayment: true,
  }),
});

// o: {offerId, to (a payee other than the treasury), presses (runs started at once)}
window.testLease = async (o) => {
  let out = document.getElementById('testPayOut');
  if (!out) out = document.body.appendChild(el('pre', { id: 'testPayOut' }));
  out.textContent = '';
  const texts = [];
  const mo = new MutationObserver(() => texts.push(out.textContent));
  mo.observe(out, { childList: true, characterData: true, subtree: true });
  const listing = await railGet('/api/chiprent/offers');
  const offer = listing.offers.find((x) => x.id === o.offerId);
  const run = () => payOnChain({
    kind: 'test lease',
    out,
    preview: 'Leasing needs the desktop app — the chip runs on THIS machine.',
    quote: async () => ({ token: listing.nuvusd, to: o.to || listing.treasury, chainId: listing.chainId || 137, amount: offer.priceNuvusd }),
    facts: () => ({ chip: offer.sub + '.' + offer.parent + '.quorl' }),
    register: (q, from) => ({ path: '/api/chiprent/take', body: { offerId: offer.id, renterAddr: from, payoutName: '' }, fallback: 'take_failed' }),
  });
  const results = await Promise.all(Array.from({ length: o.presses || 1 }, run));
  await new Promise((r) => setTimeout(r, 0));
  mo.disconnect();
  return { results, texts, final: out.textContent };
};

// Composing a chip: capabilities that other names publish, bundled at the user's own prices
// into a new chip; one fixed 10 NUVUSD fee from this device pays the mint.
import { $$, bindClick, el, errText, orMark, priceNumber, records } from '../core/helpers.js';
import { lineWrite, payKind, payOnChain } from '../core/payment.js';
import { cfg, railRead, strictName } from '../core/rail.js';
import { ask } from '../core/shown.js';

const COMPOSE_FEE_UNITS = 10n * 10n ** 18n;

// The proposed price of a bundled capability: its price plus 0.1, with two decimals.
export function proposedPrice(price) {
  return (Number(price) + 0.1).toFixed(2);
}

// A ticked catalogue entry as the compose request carries it.
export function composeFeature(ref, priceText) {
  const r = String(ref);
  const parts = r.split('#');
  const n = Number(String(priceText === null || priceText === undefined ? '' : priceText).trim());
  return {
    title: r,
    priceNuvusd: Number.isFinite(n) ? n : 0,
    steps: [{ sld: parts[0], capability: parts.length > 1 ? parts[1] : '' }],
  };
}

export function composeSuccessText(reply) {
  const r = reply && typeof reply === 'object' ? reply : {};
  const feats = Array.isArray(r.features) ? r.features : [];
  return '✅ ' + (r.note === undefined || r.note === null ? '' : r.note) + '\n' +
    'Features: ' + feats.map((f) => orMark(f && f.title) + ' @ ' + orMark(f && f.priceNuvusd) + ' NUVUSD').join(', ') + '\n' +
    'List it for rent from My names & chips → Rent out once it finishes minting.';
}

// The bundleable capabilities of a catalogue reply: an entry that is no record or names no
// capability is left out.
function catalogEntries(cat) {
  return records(cat && cat.capabilities).filter((c) => typeof c.ref === 'string' && c.ref !== '');
}

// One catalogue row; an entry without a price shows "?" and proposes none.
function vrkPickRow(c) {
  const tick = el('input', { type: 'checkbox', class: 'vrksel', 'data-ref': c.ref });
  const price = el('input', { type: 'number', step: '0.01', min: '0', class: 'vrkprice w-24 rounded-lg px-2 py-1', 'data-ref': c.ref });
  price.value = priceNumber(c.priceNuvusd) === null ? '' : proposedPrice(c.priceNuvusd);
  const label = el('label', { class: 'flex items-center gap-2 flex-1 min-w-0 cursor-pointer' },
    tick, el('span', { class: 'break-all', text: c.ref + ' · costs ' + orMark(c.priceNuvusd) }));
  return el('div', { class: 'glass flex items-center gap-2 rounded-xl border border-white/5 px-3 py-2' }, label, price);
}

// The output's text as a failed catalogue load left it; null once another load answered.
let catalogSaid = null;

async function vrkCatalog() {
  // the latest load draws the grid: an earlier one would drop the ticks made since
  const asked = ask('compose');
  try {
    const [cat, q] = await Promise.all([railRead('/api/corvchip/catalog'), railRead('/api/corvchip/quote')]);
    if (!asked.live()) return;
    const parked = !!(q && q.parentParked === true);
    $$('vrkParked').textContent = parked ? '🟢 ready to mint' : '◦ the corvchip line must be parked by the owner first';
    $$('vrkMint').disabled = !parked;
    const caps = catalogEntries(cat);
    // a failure this load's answer replaces goes with it; a text written since stays
    if (catalogSaid !== null && $$('vrkOut').textContent === catalogSaid) lineWrite($$('vrkOut'), '');
    catalogSaid = null;
    const pick = $$('vrkPick');
    pick.replaceChildren();
    if (!caps.length) {
      pick.appendChild(el('div', { class: 'sm:col-span-2 text-gray-400', text: 'No capabilities to bundle yet.' }));
      return;
    }
    for (const c of caps) pick.appendChild(vrkPickRow(c));
  } catch (e) {
    if (!asked.live()) return;
    lineWrite($$('vrkOut'), 'Could not load: ' + errText(e));
    catalogSaid = $$('vrkOut').textContent;
  }
}

function vrkTicked() {
  const prices = Array.from(document.querySelectorAll('#vrkPick .vrkprice'));
  return Array.from(document.querySelectorAll('#vrkPick .vrksel'))
    .filter((t) => t.checked)
    .map((t) => {
      const ref = t.getAttribute('data-ref');
      const p = prices.find((f) => f.getAttribute('data-ref') === ref);
      return composeFeature(ref, p ? p.value : '');
    });
}

payKind('compose', {
  texts: () => ({
    shortfall: () => 'Device holds less than 10 NUVUSD — top up in the Store panel.',
    sign: '1/2 signing the 10-NUVUSD mint fee…',
    broadcasted: (hash) => 'tx ' + hash + '\n2/2 composing & minting…',
    success: (reply) => composeSuccessText(reply),
    prefix: 'Compose failed: ',
    paidWord: 'FEE',
    advice: 'Keep that hash; the desk can settle it manually.',
  }),
});

function vrkMint() {
  const out = $$('vrkOut');
  let name = null;
  let features = null;
  let q = null;
  return payOnChain({
    kind: 'compose',
    out,
    check: async () => {
      name = strictName($$('vrkName').value.trim());
      if (!name) return 'Name your CorvChip first.';
      features = vrkTicked();
      if (!features.length) return 'Pick at least one feature to bundle.';
      await cfg();
      q = await railRead('/api/corvchip/quote');
      if (!q || q.parentParked !== true) return 'The corvchip line isn\'t open yet — ask the owner to park it.';
      return undefined;
    },
    quote: async (c) => ({ token: q.nuvusd, to: q.treasury, chainId: c && c.chainId ? c.chainId : 137, amount: COMPOSE_FEE_UNITS }),
    // the chip's name with the features bundled in it
    item: () => {
      const n = strictName($$('vrkName').value.trim());
      const f = vrkTicked();
      return n && f.length ? 'chip ' + n + ' ' + JSON.stringify(f) : null;
    },
    register: (_q, from) => ({ path: '/api/corvchip/compose', body: { buyer: from, name, features }, fallback: 'compose_failed' }),
  });
}

export function composeBind() {
  bindClick('vrkCatalog', vrkCatalog);
  bindClick('vrkMint', vrkMint);
}

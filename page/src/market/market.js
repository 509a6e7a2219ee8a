// The chip market: lease listings and leases, sale listings and purchases through the desk,
// the user's own leases, sales and earnings.
import { inKrell, invoke } from '../core/bridge.js';
import { $$, bindClick, el, errText, isAddress, localDate, localDateTime, orMark, quietly, records, short } from '../core/helpers.js';
import { REGISTER_HELD, heldPayment, lineWrite, payKind, payOnChain, toUnits } from '../core/payment.js';
import { normName, railGet, railMaybe, railPost, railRead, refusalText } from '../core/rail.js';
import { ask } from '../core/shown.js';
import { linesScan } from '../names/lines.js';
import { onePress } from '../core/press.js';

// The listings own the grid, the report the output: each writes only for the latest ask of
// its own. The report draws its pending sales into the grid too, unless a listing was asked
// for since the report was: it then takes the grid's latest ask itself.
const MKT_GRID = 'market grid';
const MKT_REPORT = 'market report';
let mktGridAsked = null;

function mktGridAsk() {
  mktGridAsked = ask(MKT_GRID);
  return mktGridAsked;
}

function mktChipName(sub, parent) {
  return orMark(sub) + '.' + orMark(parent) + '.quorl';
}

// The device's signing address for marking the user's own listings; none outside the shell.
async function mktMyAddress() {
  if (!inKrell()) return null;
  try {
    const a = await invoke('signer_address');
    return typeof a === 'string' && a ? a.toLowerCase() : null;
  } catch (_) {
    return null;
  }
}

function mktGridText(text) {
  $$('mktGrid').replaceChildren(el('div', { class: 'text-gray-400 sm:col-span-2', text }));
}

function mktIsMine(addr, me) {
  return !!me && typeof addr === 'string' && addr.toLowerCase() === me;
}

// Reads one listing with the device address beside it; on failure writes the grid's failure
// text and gives null, as it does when a newer ask or another account took the view. An entry
// of the list that is no record is left out.
async function mktListing(path, listKey, loading, unavailable) {
  mktGridText(loading);
  // the count beside the grid is the listing's own: none until this one is read
  $$('mktNote').textContent = '';
  const asked = mktGridAsk();
  try {
    const [r, me] = await Promise.all([railGet(path), mktMyAddress()]);
    if (!asked.live()) return null;
    if (!r || !Array.isArray(r[listKey])) throw new Error('the rail sent no list of ' + listKey);
    $$('mktGrid').replaceChildren();
    return { r, list: records(r[listKey]), me };
  } catch (e) {
    if (asked.live()) mktGridText(unavailable + errText(e));
    return null;
  }
}

const MKT_NO_TAKE = 'This listing lacks its id or price — it cannot be taken.';
const MKT_NO_PAY = 'The market did not say where to pay for this listing — it cannot be taken.';
const MKT_NO_SETTLE = 'This sale lacks its id — it cannot be settled here.';
const MKT_CHECK_FAILED = 'Check failed: ';

function hasId(entry) {
  return entry.id !== undefined && entry.id !== null && entry.id !== '';
}

// Whether a listing carries what its payment and its registration need: its id and a price
// the payment reads as an amount.
export function takeable(listing) {
  if (!hasId(listing)) return false;
  try {
    return toUnits(listing.priceNuvusd) >= 0n;
  } catch (_) {
    return false;
  }
}

// Whether a listings reply names what every payment of its cards goes through: the token
// contract and the receiving address.
function payableReply(reply) {
  return isAddress(reply.nuvusd) && isAddress(reply.treasury);
}

// Why a listing of another owner cannot be taken, or null when it can.
function takeRefusal(listing, reply) {
  if (!takeable(listing)) return MKT_NO_TAKE;
  return payableReply(reply) ? null : MKT_NO_PAY;
}

// One listing card; a listing of another owner gets the button that takes it, when it can be
// taken. `paid`: the device paid for it and the rail did not register it; the button registers
// that payment.
function mktCard(listing, reply, mine, lines, buttonText, onTake, style, paid) {
  const card = el('div', { class: 'card p-4 flex flex-col gap-1', style },
    el('div', { class: 'grad-text font-semibold break-all', text: mktChipName(listing.sub, listing.parent) }), ...lines);
  const refused = mine ? null : takeRefusal(listing, reply);
  if (refused) {
    card.appendChild(el('div', { class: 'text-xs text-amber-300', text: refused }));
  } else if (!mine) {
    if (paid) card.appendChild(el('div', { class: 'text-xs text-amber-300', text: 'paid — not registered' }));
    const b = el('button', { type: 'button', class: 'grad rounded-lg px-3 py-1.5 mt-2 font-semibold disabled:opacity-50', text: paid ? REGISTER_HELD : buttonText });
    b.addEventListener('click', () => onTake(b));
    card.appendChild(b);
  }
  return card;
}

// What a lease or a purchase pays for.
const leaseItem = (offer) => 'offer ' + offer.id;
const saleItem = (sale) => 'sale ' + sale.id;

export async function mktLoad() {
  const got = await mktListing('/api/chiprent/offers', 'offers', 'Loading the market…', 'Market unavailable: ');
  if (!got) return;
  if (!got.list.length) { mktGridText('No chips are listed for rent right now.'); return; }
  $$('mktNote').textContent = got.list.length + ' listed';
  for (const o of got.list) {
    const mine = mktIsMine(o.ownerAddr, got.me);
    $$('mktGrid').appendChild(mktCard(o, got.r, mine, [
      o.title ? el('div', { class: 'text-gray-300', text: o.title }) : null,
      el('div', { text: orMark(o.priceNuvusd) + ' NUVUSD per ' + orMark(o.term) }),
      el('div', { class: 'text-xs text-gray-500', text: 'owner ' + short(o.ownerAddr) + (mine ? ' — that is you' : '') }),
    ], 'Lease onto this machine', (b) => { mktLease(o, got.r, b); }, null, !!heldPayment(got.me, 'lease', leaseItem(o))));
  }
}

payKind('lease', {
  texts: (f) => ({
    shortfall: () => 'This device holds less than ' + f.price + ' NUVUSD — top up in the Store panel.',
    sign: '1/3 signing the rent payment on this device…',
    broadcast: '2/3 broadcasting…',
    paid: (hash) => '2/3 paid — tx ' + hash + '\n3/3 registering the lease…',
    success: (reply) => '✅ Leased ' + f.chip + ' — it now runs on THIS machine until ' + localDateTime(reply.residentUntil) + '.' +
      (reply.earnsNote ? '\n' + reply.earnsNote : '') + '\nIt returns to its owner automatically at term end.',
    prefix: 'Lease failed: ',
    paidWord: 'PAYMENT',
    advice: 'Keep that hash: the lease can be registered with it.',
    noPayment: true,
  }),
  after: () => { quietly(linesScan); return mktLoad(); },
});

// A price as the payment reads it, or null.
function priceUnits(v) {
  try { return toUnits(v); } catch (_) { return null; }
}

const leaseGoneText = (chip) => chip + ' is no longer listed for rent — nothing was signed.';
const leaseRepricedText = (chip, o) => 'The rent of ' + chip + ' is now ' + o.priceNuvusd + ' NUVUSD per ' + orMark(o.term) +
  ', not the price shown — nothing was signed. Press "Lease onto this machine" again to pay ' + o.priceNuvusd + ' NUVUSD.';

const saleGoneText = (chip) => chip + ' is no longer for sale — nothing was signed.';
const saleRepricedText = (chip, x) => chip + ' is now for sale at ' + x.priceNuvusd + ' NUVUSD, not the price shown — nothing was signed. ' +
  'Press "Buy this business" again to pay ' + x.priceNuvusd + ' NUVUSD.';

// The listing read again at the press (`path`, its list under `field`): a lease or a purchase
// pays only the price the rail takes now. A listing gone or repriced stops the press and draws
// its view (`redraw`) again.
async function listedNow(path, field, entry, gone, repriced, redraw) {
  const r = await railRead(path);
  const now = records(r && r[field]).find((o) => String(o.id) === String(entry.id));
  const chip = mktChipName(entry.sub, entry.parent);
  const stop = !now ? gone(chip) : priceUnits(now.priceNuvusd) !== priceUnits(entry.priceNuvusd) ? repriced(chip, now) : null;
  if (stop) quietly(redraw);
  return { stop, listing: r };
}

function mktLease(offer, shown, button) {
  const chip = mktChipName(offer.sub, offer.parent);
  // the payout name as it stood at the press, not as the field reads once the payment is mined
  const payoutName = normName($$('payName') ? $$('payName').value : '');
  let listing = shown;
  return payOnChain({
    kind: 'lease',
    out: 'mktOut',
    button,
    preview: 'Leasing needs the desktop app — the chip runs on THIS machine.',
    check: async () => {
      const now = await listedNow('/api/chiprent/offers', 'offers', offer, leaseGoneText, leaseRepricedText, mktLoad);
      if (now.stop) return now.stop;
      if (payableReply(now.listing)) listing = now.listing;
      return undefined;
    },
    quote: async () => ({ token: listing.nuvusd, to: listing.treasury, chainId: listing.chainId || 137, amount: offer.priceNuvusd }),
    facts: () => ({ chip, price: offer.priceNuvusd }),
    item: () => leaseItem(offer),
    register: (q, from) => ({ path: '/api/chiprent/take', body: { offerId: offer.id, renterAddr: from, payoutName }, fallback: 'take_failed' }),
  });
}

async function mktSales() {
  const got = await mktListing('/api/chipsale/offers', 'sales', 'Loading chips for sale…', 'Sales unavailable: ');
  if (!got) return;
  $$('mktNote').textContent = got.list.length + ' for sale';
  if (!got.list.length) {
    mktGridText('No chips are for sale right now. Own one? Use "Sell" on its card in My names & chips.');
    return;
  }
  for (const x of got.list) {
    const mine = mktIsMine(x.sellerAddr, got.me);
    $$('mktGrid').appendChild(mktCard(x, got.r, mine, [
      el('div', { class: 'text-gray-300', text: x.title ? x.title : 'a .' + orMark(x.parent) + ' business' }),
      el('div', { class: 'text-2xl font-bold', text: orMark(x.priceNuvusd) + ' NUVUSD' }),
      el('div', { class: 'text-xs text-gray-500', text: 'to own outright · seller ' + short(x.sellerAddr) + (mine ? ' — that is you' : '') }),
    ], 'Buy this business', (b) => { mktBuy(x, got.r, b); }, mine ? null : 'border-color:#f59e0b', !!heldPayment(got.me, 'chip sale', saleItem(x))));
  }
}

payKind('chip sale', {
  texts: (f) => ({
    shortfall: () => 'This device holds less than ' + f.price + ' NUVUSD.',
    sign: '1/3 signing your payment to the desk…',
    broadcast: '2/3 broadcasting…',
    paid: (hash) => '2/3 paid — tx ' + hash + '\n3/3 registering with the desk…',
    success: (reply) => '✅ Paid. The desk is holding your ' + f.price + ' NUVUSD until the seller transfers ' + f.chip +
      ' to you (by ' + localDate(reply.deadlineAt) + ').\nPress "My leases & sales" and then Check to release it once the transfer lands — or get refunded if it never does.',
    prefix: 'Purchase failed: ',
    paidWord: 'PAYMENT',
    advice: 'Keep that hash: the desk can register it.',
    noPayment: true,
  }),
  after: () => mktSales(),
});

function mktBuy(sale, shown, button) {
  const chip = mktChipName(sale.sub, sale.parent);
  let listing = shown;
  // a line of its own: a lease still running does not hold a purchase back
  return payOnChain({
    kind: 'chip sale',
    out: 'mktBuyOut',
    button,
    preview: 'Desktop app only.',
    check: async () => {
      const now = await listedNow('/api/chipsale/offers', 'sales', sale, saleGoneText, saleRepricedText, mktSales);
      if (now.stop) return now.stop;
      if (payableReply(now.listing)) listing = now.listing;
      return undefined;
    },
    quote: async () => ({ token: listing.nuvusd, to: listing.treasury, chainId: 137, amount: sale.priceNuvusd }),
    facts: () => ({ chip, price: sale.priceNuvusd }),
    item: () => saleItem(sale),
    register: (q, from) => ({ path: '/api/chipsale/buy', body: { saleId: sale.id, buyerAddr: from }, fallback: 'buy_failed' }),
  });
}

// The state word of a lease entry at the time `now`; an entry that gives no end reads so.
export function leaseState(entry, now) {
  if (entry.endedAt) return '(ended)';
  const ends = entry.expiresAt === null || entry.expiresAt === undefined || entry.expiresAt === '' ? NaN : Number(entry.expiresAt);
  if (Number.isNaN(ends)) return '(term unknown)';
  if (ends > now) return 'until ' + localDate(entry.expiresAt);
  return '(expired)';
}

// The report's five sections as text. An entry that is no record reads "?", as does a field
// an entry left out.
export function mktReport(leases, sales, earnings, now) {
  const list = (v) => (Array.isArray(v) ? v : []);
  const section = (head, entries, line) =>
    [head].concat(entries.length ? entries.map((x) => (x && typeof x === 'object' ? line(x) : '?')) : ['  none']).join('\n');
  const lease = (x) => [orMark(x.chip), leaseState(x, now), orMark(x.paidNuvusd) + ' NUVUSD'].join('  ');
  const sale = (x) => [orMark(x.chip), orMark(x.priceNuvusd) + ' NUVUSD', '[' + orMark(x.status) + ']'].join('  ');
  return [
    section("CHIPS I'M RUNNING & EARNING FROM:", list(earnings && earnings.leases),
      (x) => [orMark(x.chip), 'earned ' + orMark(x.earnedNuvusd) + ' NUVUSD', '→ ' + orMark(x.payoutTo), '(until ' + localDate(x.until) + ')'].join('  ')),
    section('CHIPS I RENT IN:', list(leases && leases.in), lease),
    section('MY CHIPS LENT OUT:', list(leases && leases.out), lease),
    section('I AM BUYING:', list(sales && sales.buying), sale),
    section('I AM SELLING:', list(sales && sales.selling), sale),
  ].join('\n\n');
}

// `lead`: a text kept above the report (the result of a settle check, which would otherwise be
// replaced at once by the report it triggers).
async function mktMine(lead) {
  const out = $$('mktOut');
  const head = typeof lead === 'string' && lead ? lead + '\n\n' : '';
  if (!inKrell()) { lineWrite(out, 'Desktop app only.'); return; }
  const asked = ask(MKT_REPORT);
  const gridAtPress = mktGridAsked;
  let me;
  try { me = await invoke('signer_address'); } catch (_) { me = null; }
  if (!asked.live()) return;
  if (!me) { lineWrite(out, 'Create a device key first.'); return; }
  let leases;
  let sales;
  let earnings;
  try {
    [leases, sales, earnings] = await Promise.all([
      railRead('/api/chiprent/mine?address=' + me),
      railRead('/api/chipsale/mine?address=' + me),
      railMaybe('/api/chiprent/earnings/' + me),
    ]);
  } catch (e) {
    if (asked.live()) lineWrite(out, head + 'Could not read your leases and sales: ' + errText(e));
    return;
  }
  if (!asked.live()) return;
  lineWrite(out, head + mktReport(leases, sales, earnings, Date.now()));
  const pending = [].concat(Array.isArray(sales && sales.buying) ? sales.buying : [],
    Array.isArray(sales && sales.selling) ? sales.selling : []).filter((x) => x && x.status === 'paid');
  if (!pending.length || mktGridAsked !== gridAtPress) return;
  mktGridAsk();
  $$('mktNote').textContent = '';
  const grid = $$('mktGrid');
  grid.replaceChildren(el('div', { class: 'sm:col-span-2 text-xs uppercase tracking-wide text-gray-500', text: 'awaiting transfer' }));
  for (const p of pending) {
    let b;
    if (hasId(p)) {
      b = el('button', { type: 'button', class: 'chip px-3 py-1.5 mt-2 disabled:opacity-50', text: 'Check & settle' });
      const button = b;
      button.addEventListener('click', () => { onePress('settle ' + p.id, button, () => mktSettle(p)); });
    } else {
      b = el('div', { class: 'text-xs text-amber-300', text: MKT_NO_SETTLE });
    }
    grid.appendChild(el('div', { class: 'card p-4 flex flex-col gap-1' },
      el('div', { class: 'font-semibold break-all', text: orMark(p.chip) }),
      el('div', { class: 'text-gray-400', text: orMark(p.priceNuvusd) + ' NUVUSD · deadline ' + localDate(p.deadlineAt) }),
      b));
  }
}

// What a settle reply means for the user: a reply that carries an error is the desk's refusal,
// said with its reason; only a plain not-ok reply means the seller has not transferred yet.
export function settleText(r, priceNuvusd) {
  if (r && r.ok === true) {
    const share = r.sellerShareNuvusd === undefined || r.sellerShareNuvusd === null ? '(already paid)' : r.sellerShareNuvusd;
    return '✅ Settled — the seller earned ' + share + ' NUVUSD; the chip is the buyer\'s.';
  }
  if (r && r.error) return MKT_CHECK_FAILED + refusalText(r);
  if (r && r.refundDue) {
    const price = r.priceNuvusd !== undefined && r.priceNuvusd !== null ? r.priceNuvusd : priceNuvusd;
    return '⏰ The seller never transferred it — a refund of ' + orMark(price) + ' NUVUSD is due to the buyer.';
  }
  return 'Not yet: the chain still shows the seller as the owner. Ask them to transfer, then check again.';
}

async function mktSettle(entry) {
  const out = $$('mktOut');
  const asked = ask();
  lineWrite(out, 'Checking the sale…');
  let text;
  try {
    text = settleText(await railPost('/api/chipsale/settle', { saleId: entry.id }), entry.priceNuvusd);
    if (!asked.live()) return;
  } catch (e) {
    if (!asked.live()) return;
    lineWrite(out, MKT_CHECK_FAILED + errText(e));
    return;
  }
  lineWrite(out, text);
  await mktMine(text);
}

// Leaving the account: its listings (marked by its address) and its report go; the output keeps
// only a paid hash.
export function mktForget() {
  const grid = $$('mktGrid');
  if (!grid) return;
  grid.replaceChildren();
  $$('mktNote').textContent = '';
  lineWrite($$('mktOut'), '');
  lineWrite($$('mktBuyOut'), '');
}

export function marketBind() {
  bindClick('mktLoad', mktLoad);
  bindClick('mktSales', mktSales);
  bindClick('mktMine', () => mktMine());
}

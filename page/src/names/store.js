// The store: the catalogue of lines, one handle checked as a name and under every line, the
// device's balances, and a purchase paid on the chain and registered with the rail.
import { inKrell, invoke } from '../core/bridge.js';
import { $$, bindClick, el, errText, onEnter, openExt, orMark, quietly } from '../core/helpers.js';
import { REGISTER_HELD, cutUnits, heldPayment, lineDone, payHeldSettle, payKind, payOnChain, railDecimal, toUnits, tokenBalance, unitsText, wholeHalfUp } from '../core/payment.js';
import { cfg, enc, normName, provider, railMaybe, railRead, storeQueryName } from '../core/rail.js';
import { SETTINGS } from '../core/settings.js';
import { ask } from '../core/shown.js';

const ST = { products: [] };
const WEI = 10n ** 18n;

// The lines of the catalogue; an entry that names no line is left out.
export function poolLines(reply) {
  const list = reply && Array.isArray(reply.slds) ? reply.slds : [];
  return list.filter((l) => l && typeof l === 'object' && typeof l.parent === 'string' && l.parent !== '');
}

// A line's price as shown; "?" for a line the rail sent without one.
export function linePriceText(l) {
  return orMark(l.priceUsd) + ' NUVUSD';
}

export async function storeLoad() {
  const grid = $$('stGrid');
  if (!grid) return;
  try {
    const list = poolLines(await railRead('/api/pool/slds'));
    ST.products = list;
    grid.replaceChildren();
    if (!list.length) { grid.textContent = 'Nothing is on sale right now.'; return; }
    for (const l of list) {
      grid.appendChild(el('div', { class: 'card p-4' },
        el('div', { class: 'font-semibold break-all', text: '<you>.' + l.parent + '.quorl' }),
        el('div', { class: 'text-xs text-gray-400 mt-1', text: l.productRef === undefined || l.productRef === null ? '' : l.productRef }),
        el('div', { class: 'mt-2', text: linePriceText(l) })));
    }
  } catch (e) {
    grid.textContent = 'Could not load the catalog: ' + errText(e);
  }
}

// A seat's charge: its dollar price, read exactly from the rail's text or number, rounded to a
// whole token (halves upward), in base units (a price under half a token is charged 0); null
// when the line has no usable price.
export function seatUnits(priceUsd) {
  const d = railDecimal(priceUsd);
  return d && !d.negative ? wholeHalfUp(d) * WEI : null;
}

function decimalUnits(v) {
  if (typeof v === 'bigint') return v;
  if (typeof v === 'number' && Number.isSafeInteger(v) && v >= 0) return BigInt(v);
  if (typeof v === 'string' && /^[0-9]+$/.test(v)) return BigInt(v);
  return null;
}

export function storeNameRow(q, resolved, price) {
  const p = price && typeof price === 'object' ? price : {};
  const amount = p.tokens && p.tokens.nuvusd ? decimalUnits(p.tokens.nuvusd.amount) : null;
  return {
    label: q + '.quorl',
    main: true,
    free: !!(resolved && typeof resolved === 'object' && resolved.exists === false),
    priceNuv: p.priceUsd !== undefined && p.priceUsd !== null && Number(p.priceUsd) !== 0 ? Number(p.priceUsd) : null,
    amountWei: amount,
    target: { kind: 'sld', name: q },
  };
}

export function storeLineRow(q, line, check) {
  return {
    label: q + '.' + line.parent + '.quorl',
    free: !!(check && typeof check === 'object' && check.available === true),
    priceNuv: line.priceUsd === undefined ? null : line.priceUsd,
    amountWei: seatUnits(line.priceUsd),
    target: { kind: 'pool', parent: line.parent, name: q },
  };
}

// `me`: the signing address the check was made for; a row it paid for and the rail did not
// register says so, and its button registers that payment.
function storeRowEl(row, me) {
  const price = rowPriceText(row);
  const paid = row.free && !!heldPayment(me, 'store', buyItem(row));
  const right = el('div', { class: 'flex items-center gap-3 shrink-0' },
    el('span', { class: row.free ? 'text-green-400' : 'text-gray-500', text: row.free ? 'available' : row.mine ? 'yours' : 'taken' }),
    el('span', { text: price }),
    paid ? el('span', { class: 'text-amber-300', text: 'paid — not registered' }) : null);
  const box = el('div', { class: 'glass flex items-center justify-between gap-3 rounded-xl border border-white/5 px-3 py-2' },
    el('span', { class: (row.main ? 'font-semibold ' : '') + 'break-all', text: row.label }), right);
  if (row.free && row.amountWei !== null && row.amountWei !== undefined) {
    const b = el('button', { type: 'button', class: 'grad rounded-lg px-3 py-1 text-xs font-semibold disabled:opacity-50', text: paid ? REGISTER_HELD : 'Buy' });
    b.addEventListener('click', () => { buyTarget(row, b, box, me); });
    right.appendChild(b);
  }
  return box;
}

// A row read again from the rail: the name's owner and price, or the line's price and the seat.
async function rowNow(row) {
  const t = row.target;
  if (t.kind === 'sld') {
    const [res, price] = await Promise.all([railRead('/api/resolve/' + enc(t.name)), railRead('/api/sld/price-crypto/' + enc(t.name))]);
    return storeNameRow(t.name, res, price);
  }
  const lines = poolLines(await railRead('/api/pool/slds'));
  const line = lines.find((l) => l.parent === t.parent);
  if (!line) return null;
  ST.products = lines;
  return storeLineRow(t.name, line, await railRead('/api/pool/check?parent=' + enc(t.parent) + '&name=' + enc(t.name)));
}

const rowGoneText = (row) => row.label + ' was taken since it was checked — nothing was signed.';
const rowUnpricedText = (row) => 'The rail names no price for ' + row.label + ' now — nothing was signed.';
const rowRepricedText = (row, now) => row.label + ' now costs ' + rowPriceText(now) + ', not the price shown — nothing was signed. ' +
  'Press Buy again to pay ' + buyPriceText(now) + ' NUVUSD.';

// Why a purchase read again at its press stops, or null: the seat or name is no longer free, or
// its charge is not the one shown. A row that stops is drawn again as the rail has it now.
async function rowStop(row, box, me) {
  const now = await rowNow(row);
  let stop = null;
  if (!now || !now.free) stop = rowGoneText(row);
  else if (now.amountWei === null) stop = rowUnpricedText(row);
  else if (now.amountWei !== row.amountWei) stop = rowRepricedText(row, now);
  if (stop && now && box.isConnected) box.replaceWith(storeRowEl(now, me));
  return stop;
}

// `search`: pressed by the user, a new search: what the last finished purchase said goes.
async function storeCheckAll(search) {
  const rows = $$('stRows');
  const q = storeQueryName($$('stQuery').value);
  // a refusal is the newest check too: an earlier check's answer no longer writes
  const asked = ask('store check');
  if (!q) { rows.textContent = 'Type a name first.'; return; }
  rows.textContent = 'Checking "' + q + '" everywhere…';
  const lines = ST.products.slice();
  const nameJob = Promise.all([
    railMaybe('/api/resolve/' + enc(q)),
    railMaybe('/api/sld/price-crypto/' + enc(q)),
  ]).then(([res, price]) => storeNameRow(q, res, price));
  const lineJobs = lines.map((l) =>
    railMaybe('/api/pool/check?parent=' + enc(l.parent) + '&name=' + enc(q)).then((c) => storeLineRow(q, l, c)));
  const me = inKrell() ? invoke('signer_address').catch(() => null) : null;
  const built = await Promise.all([nameJob, ...lineJobs]);
  const addr = await me;
  // a name or seat taken is said to be the user's own where the rail resolves it to this account
  await Promise.all(built.map(async (r) => { r.mine = !r.free && !!addr && !!(await boughtByRail({ label: r.label }, addr)); }));
  if (!asked.live()) return;
  if (search === true) lineDone($$('buyOut'));
  rows.replaceChildren(...built.map((r) => storeRowEl(r, addr)));
  // a purchase paid and not registered whose name or seat the rail holds for this account is bought
  for (const r of built) if (!r.free && addr) quietly(payHeldSettle, addr, 'store', buyItem(r));
}

export function balanceLineText(bz, pol) {
  return 'This device holds: ' + cutUnits(bz, 2) + ' NUVUSD · ' + cutUnits(pol, 4) +
    ' POL (gas) — prices below are one-time, paid on-chain + a little gas';
}

function unpriced(row) {
  return row.priceNuv === null || row.priceNuv === undefined;
}

// Whether a row's press pays another NUVUSD amount than its dollar price.
function chargeDiffers(row) {
  if (row.amountWei === null || row.amountWei === undefined) return false;
  try {
    return toUnits(row.priceNuv) !== BigInt(row.amountWei);
  } catch (_) {
    return true;
  }
}

// A row's price as shown: its dollar price, or, where its press pays another amount, the NUVUSD
// it pays with the dollar price beside it; a row priced only in tokens shows what its press pays,
// and one with neither "—".
export function rowPriceText(row) {
  if (unpriced(row)) return row.amountWei === null || row.amountWei === undefined ? '—' : unitsText(row.amountWei) + ' NUVUSD';
  return chargeDiffers(row) ? unitsText(row.amountWei) + ' NUVUSD (priced $' + row.priceNuv + ')' : row.priceNuv + ' NUVUSD';
}

// A purchase's price as its texts name it: the amount its transfer carries where that is not the
// row's price (or the row has none), else the row's price.
function buyPriceText(row) {
  return unpriced(row) || chargeDiffers(row) ? unitsText(row.amountWei) : String(row.priceNuv);
}

function buyShortText(row, bz) {
  return 'Not enough NUVUSD on this device — ' + row.label + ' costs ' + buyPriceText(row) + ', it holds ' + cutUnits(bz, 2) +
    '. Use "Get NUVUSD".';
}

// What keeps a purchase from starting once the balances are read, or null.
export function buyRefusal(row, b) {
  if (!b) return 'Fix the balance line above first.';
  if (b.bz < row.amountWei) return buyShortText(row, b.bz);
  if (b.pol === 0n) return 'No POL for gas on this device — send a little POL to ' + b.addr + ' first.';
  return null;
}

// The balances are given to the caller whatever the line shows; the line shows the latest
// read of the account shown.
export async function buyRefreshBalances() {
  const line = $$('buyBal');
  if (!line) return null;
  if (!inKrell()) { line.textContent = 'Desktop app only.'; return null; }
  const asked = ask('store balance');
  const show = (text) => { if (asked.live()) line.textContent = text; };
  try {
    const addr = await invoke('signer_address');
    if (!addr) { show('Create a device key first (panel above).'); return null; }
    await cfg();
    const q = await railRead('/api/wallet/quote');
    const [bz, pol] = await Promise.all([tokenBalance(q.nuvusd, addr), provider.getBalance(addr)]);
    show(balanceLineText(bz, pol));
    return { addr, q, bz, pol };
  } catch (e) {
    show('Balance check failed: ' + errText(e));
    return null;
  }
}

// Leaving the account: its balances and the rows checked for it go.
export function storeForget() {
  const line = $$('buyBal');
  if (line) line.textContent = '—';
  const rows = $$('stRows');
  if (rows) rows.replaceChildren();
}

function buyRegister(row, from) {
  const t = row.target;
  if (t.kind === 'pool') {
    return { path: '/api/pool/buy-crypto', body: { parent: t.parent, subdomain: t.name, buyer: from }, plain: true };
  }
  return { path: '/api/sld/buy-crypto', body: { name: t.name, recipient: from, token: 'nuvusd' }, plain: true };
}

export function buySuccessText(row, reply, hash) {
  const r = reply && typeof reply === 'object' ? reply : {};
  if (r.ok !== true) {
    return 'Payment went through (tx ' + hash + ') but registration failed: ' + (r.error ? r.error : '') +
      '. Keep the hash — it is your proof.';
  }
  // what the transfer carried: a seat's price is charged rounded to a whole token
  const paid = '✅ Paid ' + unitsText(row.amountWei) + ' NUVUSD on-chain (tx ' + hash + ').\n';
  if (row.target.kind === 'pool') {
    return paid + row.label + ' is being minted to this wallet — job ' + orMark(r.jobId) +
      '. It lands on-chain when the vault signer picks it up (~5 min).';
  }
  return paid + row.label + ' is MINTED to this wallet — mint tx ' + orMark(r.tx_hash) + '. It shows under "Your names" on the next load.';
}

// What a purchase pays for: the name, or the seat under its line.
function buyItem(row) {
  const t = row.target;
  return t.kind === 'pool' ? 'seat ' + t.name + '.' + t.parent : 'name ' + t.name;
}

// The facts of a purchase its texts need, kept with its payment.
function buyFacts(row) {
  const priceNuv = row.priceNuv === undefined ? null : row.priceNuv;
  return { label: row.label, priceNuv, amountWei: String(row.amountWei), target: { kind: row.target.kind } };
}

// {ok: true} where the rail resolves the purchase's name or seat to `account`, else null.
async function boughtByRail(f, account) {
  if (typeof f.label !== 'string') return null;
  const r = await railMaybe('/api/resolve/' + enc(normName(f.label)));
  const owner = r && typeof r === 'object' && r.exists === true ? String(r.owner || '').toLowerCase() : '';
  return owner && owner === String(account).toLowerCase() ? { ok: true } : null;
}

payKind('store', {
  texts: (f) => ({
    shortfall: (_q, bz) => buyShortText(f, bz),
    sign: '2/4 signing on this device (the key never leaves)…',
    broadcast: '3/4 broadcasting + waiting for the chain…',
    paid: (hash) => '3/4 paid — tx ' + hash + '\n4/4 registering the purchase…',
    success: (reply, hash) => buySuccessText(f, reply, hash),
    prefix: 'Purchase failed: ',
    paidWord: 'PAYMENT',
    advice: 'Keep that hash: the purchase can be re-registered with it, nothing is lost.',
    noPayment: true,
  }),
  // a refusal as taken or as used, of a name or seat the rail resolves to this account: it is bought
  confirm: (code, f, account) => (['name_taken', 'seat_taken', 'tx_already_used'].includes(code) ? boughtByRail(f, account) : null),
  held: boughtByRail,
  // the balances are read again at every payment's end (main.js)
  after: (_f, reply) => {
    if (reply && reply.ok === true) return storeCheckAll().catch(() => {});
    return undefined;
  },
});

function buyTarget(row, button, box, me) {
  const out = $$('buyOut');
  let b = null;
  return payOnChain({
    kind: 'store',
    out,
    button,
    preview: 'Buying needs the desktop app — the device key signs the payment.',
    check: async () => {
      const stop = await rowStop(row, box, me);
      if (stop) return stop;
      b = await buyRefreshBalances();
      return buyRefusal(row, b) || undefined;
    },
    build: '1/4 building the payment for ' + row.label + ' (' + buyPriceText(row) + ' NUVUSD)…',
    quote: async () => ({ token: b.q.nuvusd, to: b.q.treasury, chainId: b.q.chainId, amount: row.amountWei }),
    facts: () => buyFacts(row),
    item: () => buyItem(row),
    register: (_q, from) => buyRegister(row, from),
  });
}

export function storeBind() {
  bindClick('stCheck', () => storeCheckAll(true));
  onEnter('stQuery', () => storeCheckAll(true));
  bindClick('stGetNuv', () => { if (SETTINGS.tokenSite) openExt(SETTINGS.tokenSite); });
}

// The network page: a card per line on sale, the price chart read live from the rail, and
// buttons to the network's own sites. Built once per page life, on the first good load.
import { $$, el, errText, openExt, orMark, priceNumber, records } from '../core/helpers.js';
import { enc, railMaybe, railRead } from '../core/rail.js';
import { RAIL, SETTINGS } from '../core/settings.js';
import { ask } from '../core/shown.js';
import { showPage } from '../shell/nav.js';
import { linePriceText, poolLines } from './store.js';

const LINE_SITES = Object.freeze(Object.assign({}, SETTINGS.lineSites || {}));
const SITES = Object.freeze(Array.isArray(SETTINGS.sites) ? SETTINGS.sites.slice() : []);
const NAME_SAMPLES = ['a', 'ab', 'abc', 'abcd', 'abcde', 'abcdef', 'abcdefg'];
const MINT_BASIS = 'one-time NFT minting fee';
const CARD_RATE_DEFAULT = '1.05';

// A count in the user's number format; "?" when the reply gave none that reads as a number.
function numText(n) {
  const v = priceNumber(n);
  return v === null ? '?' : v.toLocaleString();
}

// One chart row of text cells: the first bold, the last small and dimmed.
function row(...cells) {
  const last = cells.length - 1;
  return el('tr', { class: 'border-b border-white/5' },
    ...cells.map((c, i) => el('td', {
      class: 'py-1.5 pr-3 ' + (i === 0 ? 'font-semibold' : '') + (i === last && i > 0 ? ' text-xs text-gray-500' : ''),
      text: c === undefined || c === null ? '' : c,
    })));
}

export function sampleLabel(i) {
  if (i >= NAME_SAMPLES.length - 1) return NAME_SAMPLES.length + '+ characters';
  const n = i + 1;
  return n + ' character' + (n >= 2 && n <= 6 ? 's' : '');
}

// Cheapest first by a price that may be missing: unpriced last, equal prices (and the unpriced)
// in their given order.
function byPrice(a, b) {
  return (a.price - b.price) || (a.i - b.i);
}

function sortKey(v) {
  const p = priceNumber(v);
  return p === null ? Infinity : p;
}

// Lines cheapest first; equal prices keep the rail's order.
export function linesByPrice(slds) {
  return slds.map((l, i) => ({ l, i, price: sortKey(l.priceUsd) }))
    .sort(byPrice)
    .map((x) => x.l);
}

// Per-action rows from {line, caps} lists, cheapest first (stable), or the one empty row. An
// entry that is no capability record is left out.
export function capChartRows(perLine) {
  const rows = [];
  for (const { line, caps } of perLine) {
    for (const c of caps) {
      if (!c || typeof c !== 'object') continue;
      rows.push({ cells: [line + '#' + orMark(c.id), orMark(c.priceNuvusd) + ' NUVUSD', 'per call · split 70/20/10'], price: sortKey(c.priceNuvusd), i: rows.length });
    }
  }
  if (!rows.length) return [['—', '', 'no callable capabilities declared yet']];
  rows.sort(byPrice);
  return rows.map((r) => r.cells);
}

export function workCells(t) {
  return [orMark(t.label), orMark(t.annualNuvusd) + ' NUVUSD /year', orMark(t.monthlyNuvusd) + ' NUVUSD /month',
    numText(t.executionsPerYear) + ' runs/yr · ' + numText(t.contacts) + ' contacts · ' + orMark(t.workflows) + ' workflows · ' +
    numText(t.dailyMessages) + ' msgs/day'];
}

export function moneyCells(status) {
  const r = status && typeof status === 'object' ? status.rateNuvPerUsd : undefined;
  const rate = r !== undefined && r !== null && r !== '' && Number(r) !== 0 ? String(r) : CARD_RATE_DEFAULT;
  return [
    ['NUVUSD deposit (bond)', '+10% paid up front', 'one-time, on a 365-day escrow'],
    ['NUVUSD vault', '10% per year', 'accrues continuously, withdraw any time'],
    ['Global single-use card', rate + ' NUVUSD per $1', 'per card · a 5% desk fee'],
    ['Chip rental', '90% to the owner', 'per lease · the desk keeps 10%'],
    ['PLIO ebook', '10 NUVUSD', 'one-time, per book'],
    ['The wallet & common facilities', 'FREE', 'forever · no subscription'],
  ];
}

function fillTable(id, rows) {
  $$(id).replaceChildren(...rows.map((cells) => row(...cells)));
}

async function priceChart(slds) {
  fillTable('prNames', [['…']]);
  const prices = await Promise.all(NAME_SAMPLES.map((s) => railMaybe('/api/sld/price-crypto/' + enc(s))));
  const nameRows = [];
  prices.forEach((p, i) => {
    if (p && typeof p === 'object' && p.priceUsd !== undefined && p.priceUsd !== null) {
      nameRows.push([sampleLabel(i), orMark(p.priceUsd) + ' NUVUSD', MINT_BASIS]);
    }
  });
  fillTable('prNames', nameRows);

  fillTable('prChips', linesByPrice(slds).map((l) => ['<you>.' + l.parent + '.quorl', linePriceText(l), MINT_BASIS]));

  fillTable('prCaps', [['…']]);
  const perLine = [];
  for (const l of slds) {
    const r = await railMaybe('/api/sld/' + enc(l.parent) + '/capabilities');
    if (!r || typeof r !== 'object') continue;
    perLine.push({ line: l.parent, caps: Array.isArray(r.capabilities) ? r.capabilities : [] });
  }
  fillTable('prCaps', capChartRows(perLine));

  const work = await railMaybe('/api/work/tasks');
  fillTable('prWork', records(work && work.tiers).map(workCells));

  const desk = await railMaybe('/api/pay/agentcard/status');
  fillTable('prMoney', moneyCells(desk));
}

function lineLogo(parent) {
  const img = el('img', { alt: '', class: 'w-10 h-10 rounded-lg', src: RAIL + '/logos/sld/' + enc(parent) + '-icon.png' });
  img.addEventListener('error', () => {
    const fallback = RAIL + '/logos/corvanelogo.png';
    if (img.src !== fallback) img.src = fallback;
  }, { once: true });
  return img;
}

function netCard(l) {
  const buy = el('button', { type: 'button', class: 'grad rounded-lg px-3 py-1.5 text-xs font-semibold', text: 'Buy a name' });
  buy.addEventListener('click', () => {
    showPage('store');
    const q = $$('stQuery');
    if (q) q.focus();
  });
  const buttons = el('div', { class: 'flex flex-wrap gap-2 mt-3' }, buy);
  if (Object.prototype.hasOwnProperty.call(LINE_SITES, l.parent)) {
    const site = String(LINE_SITES[l.parent]);
    const visit = el('button', { type: 'button', class: 'chip px-3 py-1.5 text-xs', text: 'Visit site ↗' });
    visit.addEventListener('click', () => openExt(site));
    buttons.appendChild(visit);
  }
  return el('div', { class: 'card p-4 flex flex-col gap-1' },
    lineLogo(l.parent),
    el('div', { class: 'mono grad-text font-semibold break-all mt-2', text: '.' + l.parent + '.quorl' }),
    el('div', { class: 'text-xs text-gray-400', text: l.productRef === undefined || l.productRef === null ? '' : l.productRef }),
    el('div', { class: 'font-semibold', text: linePriceText(l) }),
    el('div', { class: 'text-xs text-gray-500', text: MINT_BASIS }),
    buttons);
}

function siteButton(entry) {
  const [label, description, address] = Array.isArray(entry) ? entry : [];
  const b = el('button', { type: 'button', class: 'card text-left p-3 hover:border-violet-500' },
    el('div', { class: 'font-semibold', text: label }),
    el('div', { class: 'text-xs text-gray-400', text: description }));
  b.addEventListener('click', () => openExt(address));
  return b;
}

export async function netLoad() {
  const grid = $$('netGrid');
  if (!grid || grid.dataset.loaded === '1') return;
  // the latest load builds the page: one that it replaced changes nothing when it ends, even failing
  const asked = ask('network');
  grid.textContent = 'Loading the network…';
  let slds;
  try {
    const reply = await railRead('/api/pool/slds');
    if (!asked.live()) return;
    slds = poolLines(reply);
    grid.replaceChildren(...slds.map(netCard));
  } catch (e) {
    if (asked.live()) grid.textContent = 'Could not load the network: ' + errText(e);
    return;
  }
  grid.dataset.loaded = '1';
  priceChart(slds).catch(() => {});
  $$('netSites').replaceChildren(...SITES.map(siteButton));
}

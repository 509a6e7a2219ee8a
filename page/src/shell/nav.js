// Navigation among the twelve pages and their loaders, persisted fields, channel flags.
import { $$, quietly } from '../core/helpers.js';

const PAGES = {
  home: 'Overview',
  names: 'My names & chips',
  store: 'Buy a name',
  market: 'Rent or buy a chip',
  inbox: 'Inbox',
  network: 'The network',
  pay: 'Spend & fund',
  workflow: 'Automation',
  ai: 'Local AI',
  caps: 'Sell a capability',
  reach: 'Reach',
  settings: 'Account & backup',
};

// What showing a page runs, by page: set once at start-up (navBind).
let loaders = {};

const PERSIST_FIELDS = ['rcName', 'dkName', 'cpName', 'ssSld', 'mcLabel', 'addr', 'lnHandle', 'ibName', 'payName'];

function lsGet(key) {
  try { return window.localStorage.getItem(key); } catch (_) { return null; }
}

function lsSet(key, value) {
  try { window.localStorage.setItem(key, String(value)); } catch (_) { /* ignored */ }
}

export function showPage(page) {
  const p = String(page);
  for (const b of document.querySelectorAll('.navb[data-page]')) b.classList.toggle('on', b.dataset.page === p);
  for (const s of document.querySelectorAll('#content > [data-page]')) s.classList.toggle('hidden', s.dataset.page !== p);
  const title = $$('pageTitle');
  if (title) title.textContent = Object.prototype.hasOwnProperty.call(PAGES, p) ? PAGES[p] : 'Overview';
  lsSet('kvd.page', p);
  const load = Object.prototype.hasOwnProperty.call(loaders, p) ? loaders[p] : [];
  // each loader writes its own failure
  for (const fn of load) quietly(fn);
}

// The last page used, or the overview.
export function showLastPage() {
  showPage(lsGet('kvd.page') || 'home');
}

// pageLoaders: {page: [function, …]}, run in order each time the page is shown.
export function navBind(pageLoaders) {
  loaders = pageLoaders;
  for (const b of document.querySelectorAll('.navb[data-page]')) {
    b.addEventListener('click', () => showPage(b.dataset.page));
  }
}

export function persistFields() {
  for (const id of PERSIST_FIELDS) {
    const f = $$(id);
    if (!f) continue;
    const v = lsGet('kvd.f.' + id);
    if (v !== null && v !== '') f.value = v;
    f.addEventListener('input', () => lsSet('kvd.f.' + id, f.value));
  }
}

export function chanFlag(channel, running) {
  lsSet('kvd.chan.' + channel, running ? '1' : '0');
}

export function chanWas(channel) {
  return lsGet('kvd.chan.' + channel) === '1';
}

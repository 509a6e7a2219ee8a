// Navigation among the twelve pages, their loaders, persisted fields, channel flags.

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

// What showing a page runs, each function only when its area is built in.
const PAGE_LOADERS = {
  home: () => hook('suRender'),
  market: () => hook('mktLoad'),
  names: () => { hook('linesScan'); hook('mvQuote'); },
  network: () => hook('netLoad'),
  inbox: () => { if (inboxOpen()) hook('ibOpen'); },
};

function inboxOpen() {
  try {
    // IB belongs to the inbox area; absent until that area is built in
    return typeof IB !== 'undefined' && !!(IB && IB.key);
  } catch (_) {
    return false;
  }
}

const PERSIST_FIELDS = ['rcName', 'dkName', 'cpName', 'ssSld', 'mcLabel', 'addr', 'lnHandle', 'ibName', 'payName'];

function lsGet(key) {
  try { return window.localStorage.getItem(key); } catch (_) { return null; }
}

function lsSet(key, value) {
  try { window.localStorage.setItem(key, String(value)); } catch (_) { /* ignored */ }
}

function showPage(page) {
  const p = String(page);
  for (const b of document.querySelectorAll('.navb[data-page]')) b.classList.toggle('on', b.dataset.page === p);
  for (const s of document.querySelectorAll('#content > [data-page]')) s.classList.toggle('hidden', s.dataset.page !== p);
  const title = $$('pageTitle');
  if (title) title.textContent = Object.prototype.hasOwnProperty.call(PAGES, p) ? PAGES[p] : 'Overview';
  lsSet('kvd.page', p);
  const load = Object.prototype.hasOwnProperty.call(PAGE_LOADERS, p) ? PAGE_LOADERS[p] : null;
  if (load) { try { load(); } catch (_) { /* the loader writes its own failure */ } }
}

function navBind() {
  for (const b of document.querySelectorAll('.navb[data-page]')) {
    b.addEventListener('click', () => showPage(b.dataset.page));
  }
}

function persistFields() {
  for (const id of PERSIST_FIELDS) {
    const f = $$(id);
    if (!f) continue;
    const v = lsGet('kvd.f.' + id);
    if (v !== null && v !== '') f.value = v;
    f.addEventListener('input', () => lsSet('kvd.f.' + id, f.value));
  }
}

function chanFlag(channel, running) {
  lsSet('kvd.chan.' + channel, running ? '1' : '0');
}

function chanWas(channel) {
  return lsGet('kvd.chan.' + channel) === '1';
}

// Bot channels register here: CHANNELS.tg / CHANNELS.slack = {label, running(), start()}.
const CHANNELS = {};
let channelsResumed = false;

function autoResumeChannels() {
  if (channelsResumed) return;
  channelsResumed = true;
  for (const ch of ['tg', 'slack']) {
    const c = CHANNELS[ch];
    if (!c || !chanWas(ch)) continue;
    let running = false;
    try { running = !!c.running(); } catch (_) { running = false; }
    if (running) continue;
    hook('rcLog', 'auto-resuming ' + c.label + '…');
    try {
      const r = c.start();
      if (r && typeof r.catch === 'function') r.catch(() => {});
    } catch (_) { /* its status line shows the failure */ }
  }
}

onStart(2, navBind);
onStart(6, persistFields);

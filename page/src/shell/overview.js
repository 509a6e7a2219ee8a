// The overview: address, NUVUSD balance, names held, Find, and the setup checklist.
import { inKrell, inKrellEarly, inv, invoke } from '../core/bridge.js';
import { $$, bindClick, el, errText, isAddress, notice, onEnter, orMark, records, short } from '../core/helpers.js';
import { heldText } from '../core/amounts.js';
import { tokenBalance } from '../core/payment.js';
import { machineIdMade } from '../core/machine-id.js';
import { cfg, CFG, enc, onConfigRead, railGet, railMaybe, railName, railRead } from '../core/rail.js';
import { RAIL } from '../core/settings.js';
import { ask } from '../core/shown.js';
import { showPage } from './nav.js';

const NAMES_AT_FIRST = 'Load an address to see the names it owns.';
const NAMES_LOADING = 'Loading names…';
const NAMES_FAILED = 'Could not load names: ';
const UNKNOWN = '?';

// The address whose load stopped at an unread configuration: loaded again once it is read.
let loadAwaitsConfig = null;

// Where the rail lists the machines registered for an address.
function machinesPath(address) {
  return '/api/machine/list?address=' + address;
}

// What Find does with a typed text: open a name, try a bare word as a name, or search a need.
export function classifyQuery(text) {
  const t = String(text === null || text === undefined ? '' : text).trim();
  if (!t) return { kind: 'empty' };
  if (/\.quorl$/i.test(t)) {
    const name = t.replace(/^https?:\/\//i, '').replace(/\/.*$/, '').replace(/\.quorl$/i, '').toLowerCase();
    return { kind: 'name', name };
  }
  if (/^[A-Za-z0-9][A-Za-z0-9.-]*$/.test(t)) return { kind: 'word', name: t.toLowerCase() };
  return { kind: 'need', need: t };
}

export async function loadAddress(address) {
  const a = String(address === null || address === undefined ? '' : address).trim();
  const bal = $$('bal');
  // the latest load of the account shown writes the balance and the names; a refusal is the
  // latest load too, so the load it ends leaves no loading text
  const asked = ask('overview');
  loadAwaitsConfig = null;
  if (!isAddress(a)) {
    // what the overview showed is another address's: its figures go with the refused load
    bal.textContent = '—';
    $$('namesCount').textContent = '';
    $$('names').textContent = NAMES_AT_FIRST;
    notice('That is not a valid 0x address.');
    return;
  }
  try {
    await cfg();
  } catch (e) {
    if (asked.live()) configUnread(a, e);
    return;
  }
  if (!asked.live()) return;
  bal.textContent = '…';
  try {
    const units = await tokenBalance(CFG.nuvusd, a);
    if (!asked.live()) return;
    const text = heldText(units);
    bal.textContent = text;
    const h = $$('hdrBal');
    if (h) h.textContent = text;
  } catch (_) {
    if (!asked.live()) return;
    bal.textContent = '?';
  }
  const box = $$('names');
  const count = $$('namesCount');
  // the count beside the names is this address's once its names are read, none before
  box.textContent = NAMES_LOADING;
  count.textContent = '';
  try {
    const r = await railRead('/api/domains/' + a);
    if (!asked.live()) return;
    const list = records(r && r.domains);
    count.textContent = list.length ? list.length + ' owned' : '';
    box.replaceChildren();
    if (!list.length) { box.textContent = 'No .quorl names in this wallet yet.'; return; }
    for (const d of list) box.appendChild(nameCard(d));
  } catch (e) {
    if (asked.live()) box.textContent = NAMES_FAILED + errText(e);
  }
}

// Without the configuration nothing of the address is known: its balance and names read "?"
// and the reason, until a configuration read succeeds.
function configUnread(address, e) {
  $$('bal').textContent = UNKNOWN;
  const h = $$('hdrBal');
  if (h && h.textContent === '—') h.textContent = UNKNOWN;
  $$('namesCount').textContent = '';
  $$('names').textContent = NAMES_FAILED + errText(e);
  loadAwaitsConfig = address;
}

onConfigRead(() => {
  const a = loadAwaitsConfig;
  if (!a) return;
  loadAwaitsConfig = null;
  loadAddress(a);
  suRender();
});

// Leaving the account: its balance (the header's too, which a failed read of the next account
// would otherwise keep), its names and what Find showed go.
export function homeForget() {
  const bal = $$('bal');
  if (!bal) return;
  bal.textContent = '—';
  $$('hdrBal').textContent = '—';
  $$('namesCount').textContent = '';
  $$('names').textContent = NAMES_AT_FIRST;
  $$('findOut').replaceChildren();
  loadAwaitsConfig = null;
}

// A name's card opens it in Find; a record without a name reads "?" and opens nothing.
function nameCard(d) {
  const sub = '#' + short(d.tokenId) + (d.tba ? '  · TBA ' + short(d.tba) : '');
  const named = d.name !== undefined && d.name !== null && d.name !== '';
  const card = el(named ? 'button' : 'div', { type: named ? 'button' : null, class: 'card text-left p-3' + (named ? ' hover:border-violet-500' : '') },
    el('div', { class: 'grad-text font-semibold break-all', text: named ? d.name : '?' }),
    el('div', { class: 'mono text-xs text-gray-500 mt-1 whitespace-pre', text: sub }));
  if (!named) return card;
  card.addEventListener('click', () => {
    $$('q').value = String(d.name);
    findOrResolve();
    window.scrollTo({ top: document.body.scrollHeight, behavior: 'smooth' });
  });
  return card;
}

async function findOrResolve() {
  const out = $$('findOut');
  const c = classifyQuery($$('q').value);
  const asked = ask('find');
  if (c.kind === 'empty') { out.replaceChildren(); return; }
  out.textContent = '…';
  // a bare word is said to be unregistered only when the rail's resolution said so
  let unregistered = false;
  try {
    if (c.kind === 'name') { await showName(c.name, out, undefined, asked); return; }
    if (c.kind === 'word') {
      const res = await railMaybe('/api/resolve/' + enc(c.name));
      if (res && res.exists) { await showName(c.name, out, res, asked); return; }
      unregistered = !!res && typeof res === 'object' && !res.error;
    }
    const text = $$('q').value.trim();
    const r = await railRead('/api/sld/find?need=' + enc(text) + '&limit=10');
    if (!asked.live()) return;
    const list = records(r && r.results);
    let head;
    if (list.length) head = 'who can do this';
    else if (unregistered) head = '“' + c.name + '.quorl” isn\'t registered, and no capability matched — try other words';
    else head = 'no capability matched — try other words';
    out.replaceChildren(el('div', { class: 'text-xs uppercase tracking-wide text-gray-500', text: head }));
    for (const x of list) {
      out.appendChild(capRow(x.capability, x.description, x.priceNuvusd, x.callable, railName(x.sld), x.sld));
    }
  } catch (e) {
    if (asked.live()) out.textContent = 'Search failed: ' + errText(e);
  }
}

// A name's public capabilities; an entry that is no record is left out.
function capList(reply) {
  if (!reply || typeof reply !== 'object') return [];
  for (const k of ['capabilities', 'results', 'caps']) if (Array.isArray(reply[k])) return records(reply[k]);
  return [];
}

// `asked`: the Find it answers; its card is drawn only while that Find is the latest.
async function showName(name, out, resolution, asked) {
  const [r, capsReply] = await Promise.all([
    resolution !== undefined ? resolution : railMaybe('/api/resolve/' + enc(name)),
    railMaybe('/api/sld/' + enc(name) + '/capabilities'),
  ]);
  if (!asked.live()) return;
  let dest = null;
  if (r && r.target) dest = '→ ' + r.target;
  else if (r && r.url) dest = '→ ' + r.url;
  else if (r && r.owner) dest = '→ owner ' + short(r.owner);
  const link = el('a', { href: RAIL + '/lookup/' + enc(name), target: '_blank', rel: 'noopener', class: 'chip px-3 py-1.5 text-sm shrink-0', text: 'Open ↗' });
  out.replaceChildren(el('div', { class: 'card p-4 flex items-start justify-between gap-3' },
    el('div', { class: 'min-w-0' },
      el('div', { class: 'grad-text font-display text-xl font-bold break-all', text: name + '.quorl' }),
      el('div', { class: 'text-sm text-gray-400 break-all mt-1', text: dest || 'resolved on the QUORL rail' })),
    link));
  const caps = capList(capsReply);
  if (caps.length) {
    out.appendChild(el('div', { class: 'text-xs uppercase tracking-wide text-gray-500 mt-2', text: 'what it exposes' }));
    for (const c of caps) {
      const id = c.id !== undefined && c.id !== null ? c.id : c.capability;
      const callable = c.hasEndpoint !== undefined && c.hasEndpoint !== null ? c.hasEndpoint : c.callable;
      out.appendChild(capRow(id, c.description, c.priceNuvusd, callable, name));
    }
  }
}

function capRow(id, description, price, callable, openName, line) {
  const title = (line ? line + ' · ' : '') + (id ? id : 'capability');
  const right = el('div', { class: 'text-right shrink-0' },
    el('div', { class: 'font-semibold', text: price !== undefined && price !== null && price !== '' ? price + ' NUVUSD' : '—' }));
  if (callable === true) right.appendChild(el('div', { class: 'text-xs text-green-400', text: 'callable' }));
  else if (callable === false) right.appendChild(el('div', { class: 'text-xs text-gray-500', text: 'listed' }));
  if (openName) {
    const v = el('button', { type: 'button', class: 'chip px-3 py-1 text-xs mt-1', text: 'View' });
    v.addEventListener('click', () => { $$('q').value = openName + '.quorl'; findOrResolve(); });
    right.appendChild(v);
  }
  return el('div', { class: 'card glass p-3 flex items-start justify-between gap-3' },
    el('div', { class: 'min-w-0' },
      el('div', { class: 'font-semibold break-words', text: title }),
      el('div', { class: 'text-xs text-gray-400 break-words', text: description === undefined || description === null ? '' : description })),
    right);
}

// The header's press loads an address into the overview; pressed on another page, it tells
// there what it loaded.
async function loadPressed(a, whose) {
  const asked = ask('header press');
  $$('addr').value = a;
  await loadAddress(a);
  const home = document.querySelector('#content > [data-page="home"]');
  if (!asked.live() || !home || !home.classList.contains('hidden') || $$('addr').value !== a) return;
  const b = $$('bal').textContent;
  notice(whose + ' address ' + short(a) + ' is shown: ' + (b === UNKNOWN ? 'its balance could not be read' : 'it holds ' + b + ' NUVUSD') +
    '. Its names are on the Overview.');
}

async function headerButton() {
  if (inKrell()) {
    let a;
    try { a = await invoke('signer_address'); } catch (_) { a = null; }
    if (!a) { notice('No device key yet — create one in the Device key panel below first.'); return; }
    await loadPressed(String(a), 'The device key\'s');
    return;
  }
  const eth = window.ethereum;
  if (!eth || typeof eth.request !== 'function') { notice('No browser wallet found. Paste your address instead.'); return; }
  let accounts;
  try { accounts = await eth.request({ method: 'eth_requestAccounts' }); } catch (_) { return; }
  if (Array.isArray(accounts) && accounts.length) await loadPressed(String(accounts[0]), 'The browser wallet\'s');
}

function machineName(m) {
  return orMark(m.label || m.machineId || null);
}

function suRow(row) {
  const btn = row.button ? el('button', { type: 'button', class: (row.done ? 'chip' : 'grad') + ' rounded-full px-3 py-1 text-xs shrink-0', text: row.button }) : null;
  if (btn) {
    btn.addEventListener('click', () => {
      showPage(row.page);
      if (row.focus) {
        setTimeout(() => {
          const f = $$(row.focus);
          if (f) { f.scrollIntoView({ block: 'center' }); f.focus(); }
        }, 60);
      }
    });
  }
  return el('div', { class: 'glass flex items-center gap-3 rounded-xl border border-white/5 px-3 py-2' },
    el('span', { text: row.done === null ? UNKNOWN : row.done ? '✅' : '⬜' }),
    el('div', { class: 'flex-1 min-w-0' },
      el('div', { class: row.done ? 'text-gray-400' : 'font-semibold', text: row.title }),
      el('div', { class: 'text-xs text-gray-500 break-words', text: row.detail || '' })),
    btn);
}

export async function suRender() {
  const list = $$('suList');
  if (!list) return;
  if (!inKrellEarly()) { list.textContent = 'Desktop app only — open the Corvane Wallet app to set this machine up.'; return; }
  list.textContent = 'Checking…';
  const asked = ask('checklist');
  let a;
  try { a = await inv('signer_address'); } catch (_) { a = null; }
  if (!asked.live()) return;
  if (!a) {
    list.replaceChildren(suRow({ done: false, title: 'Unlock your account', detail: 'Everything else needs a key to sign with.', button: 'Open', page: 'settings' }));
    return;
  }
  // an overview waiting for the configuration reads it again with the checklist
  if (loadAwaitsConfig) cfg().catch(() => {});
  let machines;
  let unread = null;
  try {
    machines = records((await railGet(machinesPath(a))).machines);
  } catch (e) {
    machines = [];
    unread = errText(e);
  }
  // this installation's own entry; another computer's registration is named as such
  const id = machineIdMade();
  const m = (id && machines.find((x) => x.machineId === id)) || null;
  const elsewhere = m ? null : machines[0] || null;
  if (!asked.live()) return;
  const tagged = !!(m && m.emailTagged);
  list.replaceChildren(
    suRow({ done: true, title: 'Account unlocked', detail: 'This machine signs as ' + short(a), button: 'Account & backup', page: 'settings' }),
    // an unread list leaves rows 2 and 3 unknown, with the reason
    suRow({ done: unread ? null : !!m, title: 'Register this machine',
      detail: unread || (m ? 'registered as "' + machineName(m) + '"'
        : elsewhere ? '"' + machineName(elsewhere) + '" is another computer — this one is not registered yet'
          : 'the signature is the registration — no account, no password'),
      button: m ? 'Change' : 'Register', page: 'settings', focus: 'mcLabel' }),
    suRow({ done: unread ? null : tagged, title: 'Link an email to this machine',
      detail: unread || (tagged ? 'mail for businesses held here has somewhere to go' : 'without it, a business on this machine has no inbox'),
      button: tagged ? 'Change' : 'Link', page: 'settings', focus: 'meEmail' }));
}

export function homeBind() {
  bindClick('btnLoad', () => loadAddress($$('addr').value));
  onEnter('addr', () => loadAddress($$('addr').value));
  bindClick('btnFind', findOrResolve);
  onEnter('q', findOrResolve);
  bindClick('btnWallet', headerButton);
}

export function checklistBind() {
  bindClick('suRefresh', suRender);
}

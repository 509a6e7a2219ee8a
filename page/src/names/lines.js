// Lines and chips: one handle's seat under every line, read on the chain, and the holder's
// work on a chip (web dialer, logic upgrade, rent-out and sale listings, transfer).
import { Contract, Interface, isError } from 'ethers';
import { inKrell, invoke } from '../core/bridge.js';
import { $$, askPrompt, bindClick, el, errText, isAddress, localDate, onEnter, openExt, orMark, short } from '../core/helpers.js';
import { lineWrite, payKind, payOnChain } from '../core/payment.js';
import { CFG, cfg, challengeExchange, enc, nameKey, provider, railAction, railMaybe, railRead, strictName, unspendableRecipient } from '../core/rail.js';
import { RAIL } from '../core/settings.js';
import { ask, shownAccount } from '../core/shown.js';
import { linePriceText, poolLines } from './store.js';

const REG_ABI2 = ['function tokenIdOf(string) view returns (uint256)'];

const AGENTS_ABI = [
  'function agentIdOf(uint256,string) view returns (uint256)',
  'function agents(uint256) view returns (uint256 domainTokenId, string subdomain, address owner, string metadataURI, bool active)',
  'function transferAgentOwnership(uint256,address)',
];

const ZERO_ADDRESS = '0x0000000000000000000000000000000000000000';
const TRANSFER_GAS_LIMIT = 150000;

function lnSay(text) {
  lineWrite($$('lnOut'), text);
}

// The text a listing kept for its account wrote on the line when that account was shown again:
// the scan that showing the page then runs leaves it standing.
let lnBack = null;

// A writer of the line for a listing or an upgrade made by the account shown: kept for it
// (under `key`) while another is shown.
function lnKeptSay(key = 'listing') {
  const asked = ask();
  return (text) => {
    const later = asked.account !== shownAccount();
    asked.keep(key, () => {
      lnSay(text);
      lnBack = later ? String(text) : null;
    });
  };
}

// What a finished scan leaves on the line: a listing's text written back for its account, else nothing.
function lnAfterScan() {
  const back = lnBack !== null && $$('lnOut').textContent.endsWith(lnBack) ? lnBack : '';
  lnBack = null;
  return back;
}

// A line's scan result from the chip's owner (lower case, or null when the reads failed);
// `unread` when the chain gave no answer, so nothing is known of the chip.
export function lineScanResult(line, aid, owner, me, unread) {
  const o = owner ? String(owner).toLowerCase() : null;
  const exists = !!o && o !== ZERO_ADDRESS;
  return { line, aid, owner: o, exists, held: exists && !!me && o === String(me).toLowerCase(), unread: !!unread };
}

async function lineRead(line, handle, me) {
  try {
    const reg = new Contract(CFG.registry, REG_ABI2, provider);
    const agents = new Contract(CFG.agentsV2_2, AGENTS_ABI, provider);
    const tokenId = await reg.tokenIdOf(line.parent);
    const aid = await agents.agentIdOf(tokenId, handle);
    const rec = await agents.agents(aid);
    return lineScanResult(line, aid, rec.owner, me);
  } catch (e) {
    // a contract's refusal is the chain's answer; any other failure is a read that did not happen
    return lineScanResult(line, null, null, me, !isError(e, 'CALL_EXCEPTION'));
  }
}

export function residencyText(ans, me) {
  const a = ans && typeof ans === 'object' ? ans : null;
  if (!a || !a.address || String(a.address).toLowerCase() === ZERO_ADDRESS || a.via !== 'lease') return '';
  const until = localDate(a.until);
  if (me && String(a.address).toLowerCase() === String(me).toLowerCase()) return '🔑 rented IN by you until ' + until;
  return '📤 leased out until ' + until + ' — runs on ' + short(a.address);
}

export function logicInfo(ans) {
  const a = ans && typeof ans === 'object' ? ans : null;
  if (!a || a.version === undefined || a.version === null) return null;
  if (a.upgradeAvailable) return { upgrade: true, text: 'logic v' + a.version + ' — v' + orMark(a.latest) + ' available', latest: a.latest };
  return { upgrade: false, text: 'logic v' + a.version + ' — up to date' };
}

// A typed decimal rounded to hundredths, halves upward; null for a text that is no number.
export function round2(text) {
  const s = String(text === null || text === undefined ? '' : text).trim();
  const n = Number(s);
  if (s === '' || !Number.isFinite(n)) return null;
  const [m, e] = String(n).split('e');
  const up = Math.round(Number(m + 'e' + (Number(e || 0) + 2)));
  const [m2, e2] = String(up).split('e');
  return Number(m2 + 'e' + (Number(e2 || 0) - 2));
}

// The per-feature menu "id=price,…" as sent: {ok: true, text} (text '' when blank) or {ok: false}.
export function featureMenu(text) {
  const s = String(text === null || text === undefined ? '' : text);
  if (!s.trim()) return { ok: true, text: '' };
  const out = [];
  for (const piece of s.split(',')) {
    const at = piece.indexOf('=');
    if (at < 0) return { ok: false };
    const id = piece.slice(0, at).trim();
    const price = round2(piece.slice(at + 1));
    if (!id || price === null || !(price > 0)) return { ok: false };
    out.push(id + '=' + price);
  }
  return { ok: true, text: out.join(',') };
}

export function saleListedText(sub, parent, reply) {
  const sale = reply && reply.sale && typeof reply.sale === 'object' ? reply.sale : {};
  return '✅ ' + sub + '.' + parent + '.quorl is for sale at ' + orMark(sale.priceNuvusd) + ' NUVUSD.\n' +
    'When someone pays, transfer it to them (Transfer → on this card) and the desk releases your 90%.';
}

export function rentOutText(sub, parent, offer) {
  const o = offer && typeof offer === 'object' ? offer : {};
  let s = '✅ Listed ' + sub + '.' + parent + '.quorl at ' + orMark(o.priceNuvusd) + ' NUVUSD per ' + orMark(o.term);
  if (Array.isArray(o.featurePrices) && o.featurePrices.length) {
    s += ' with a per-feature menu (' + o.featurePrices.map((f) => orMark(f && f.id) + '=' + orMark(f && f.priceNuvusd)).join(', ') + ')';
  }
  return s + '.\nAnyone can now lease it; residency moves to their machine for the term and comes back automatically.';
}

function lnButton(text, fn) {
  const b = el('button', { type: 'button', class: 'chip px-3 py-1 text-xs', text });
  b.addEventListener('click', () => { fn(); });
  return b;
}

function lineCard(r, handle, me) {
  const l = r.line;
  const full = handle + '.' + l.parent + '.quorl';
  const state = r.held
    ? el('div', { class: 'text-green-400', text: '🟢 CorvChip inside — detected in this wallet' })
    : r.exists
      ? el('div', { class: 'text-amber-300', text: 'minted — held elsewhere' })
      : r.unread
        ? el('div', { class: 'text-amber-300', text: 'could not read the chain — try again' })
        : el('div', { class: 'text-gray-500', text: 'not minted — buy in the Store above' });
  const resid = el('div', { class: 'text-xs text-gray-400' });
  const card = el('div', { class: 'card p-4 flex flex-col gap-1' },
    el('div', { class: 'font-semibold break-all' + (r.held ? ' text-green-400' : ''), text: full }),
    el('div', { class: 'text-xs text-gray-400', text: linePriceText(l) + ' · one-time NFT minting fee' }),
    state, resid);
  if (r.held) card.style.borderColor = '#22c55e';
  railMaybe('/api/chiprent/resident/' + enc(l.parent) + '/' + enc(handle))
    .then((a) => { resid.textContent = residencyText(a, me); }).catch(() => {});
  if (!r.held) return card;
  const logic = el('div', { class: 'text-xs text-gray-500 flex items-center gap-2' });
  card.appendChild(logic);
  const chip = handle + '.' + l.parent;
  railMaybe('/api/sld/' + enc(chip) + '/logic').then((a) => {
    const info = logicInfo(a);
    if (!info) return;
    logic.className = 'text-xs flex items-center gap-2 ' + (info.upgrade ? 'text-amber-300' : 'text-gray-500');
    logic.replaceChildren(el('span', { text: info.text }));
    // an upgrade needs the version it goes to
    if (info.upgrade && info.latest !== undefined && info.latest !== null) logic.appendChild(lnButton('Upgrade', () => linesUpgrade(chip, info.latest)));
  }).catch(() => {});
  const row = el('div', { class: 'flex flex-wrap gap-2 mt-2' });
  if (l.parent === 'call') row.appendChild(lnButton('📞 Open web dialer', () => openExt(RAIL + '/call-dialer.html?ref=' + enc(handle))));
  row.appendChild(lnButton('Rent out', () => linesRentOut(l.parent, handle)));
  row.appendChild(lnButton('Sell', () => linesSell(l.parent, handle)));
  row.appendChild(lnButton('Transfer →', () => linesTransfer(full, r.aid)));
  card.appendChild(row);
  return card;
}

// Whether the grid shows the scanning text of a scan that has not drawn its cards or failure.
let lnScanning = false;

export async function linesScan() {
  const grid = $$('lnGrid');
  const handle = strictName($$('lnHandle').value.trim());
  // only the latest scan of the account shown draws the cards; a refusal ends the scan before it
  const asked = ask('lines');
  if (!handle) {
    if (lnScanning) grid.replaceChildren();
    lnScanning = false;
    lnSay('Enter your handle.');
    return;
  }
  grid.textContent = 'Scanning every line for ' + handle + '’s chips…';
  lnScanning = true;
  try {
    await cfg();
    let me = null;
    if (inKrell()) {
      try { me = await invoke('signer_address'); } catch (_) { me = null; }
    }
    const lines = poolLines(await railRead('/api/pool/slds'));
    const results = await Promise.all(lines.map((l) => lineRead(l, handle, me)));
    if (!asked.live()) return;
    lnScanning = false;
    grid.replaceChildren(...results.map((r) => lineCard(r, handle, me)));
    // a payment's text on the line stays (a transfer's hash through the rescan that follows it)
    lnSay(me ? lnAfterScan() : 'Browser preview: detection needs the desktop app (the device key is the wallet).');
  } catch (e) {
    if (!asked.live()) return;
    lnScanning = false;
    grid.textContent = 'Scan failed: ' + errText(e);
  }
}

// Leaving the account: its cards go, and the line keeps only a paid hash.
export function linesForget() {
  const grid = $$('lnGrid');
  if (grid) grid.replaceChildren();
  lnSay('');
}

payKind('chip transfer', {
  texts: (f) => ({
    sign: 'Signing the transfer on this device…',
    broadcasted: (hash) => 'Broadcast — tx ' + hash + ' …',
    success: (_reply, hash) => '✅ ' + f.chip + ' transferred. tx ' + hash,
    failure: (e, hash, how) => (hash ? 'Broadcast — tx ' + hash + ' …\n' : '') + 'Transfer failed: ' + errText(e) +
      (hash && (how === 'maybe' || how === 'pending') ? '\nThe transfer may have gone through — look the tx up before trying again.' : ''),
  }),
  after: () => linesScan(),
});

function linesTransfer(full, agentId) {
  let to = null;
  return payOnChain({
    kind: 'chip transfer',
    out: 'lnOut',
    check: async () => {
      const ans = await askPrompt('Transfer ' + full + ' — the CorvChip AND everything it unlocks moves with it.\nRecipient address (0x…):', '');
      if (ans === null || ans === undefined || ans === '') return '';
      to = String(ans).trim();
      return isAddress(to) ? undefined : 'Not a valid address.';
    },
    quote: async (c) => {
      const refused = unspendableRecipient(to, c);
      if (refused) throw new Error(refused);
      return { chainId: c.chainId };
    },
    call: async (c) => ({
      to: c.agentsV2_2,
      data: new Interface(AGENTS_ABI).encodeFunctionData('transferAgentOwnership', [agentId, to]),
    }),
    gasLimit: TRANSFER_GAS_LIMIT,
    facts: () => ({ chip: full }),
  });
}

async function linesSell(parent, sub) {
  const say = lnKeptSay();
  const ans = await askPrompt('Sell ' + sub + '.' + parent + '.quorl outright.\n\n' +
    'The buyer pays the desk; you transfer the chip; the desk then pays you 90% (it keeps 10% for standing in the middle).\n\n' +
    'Price in NUVUSD:', '50');
  if (ans === null || ans === undefined || ans === '') return;
  const price = round2(ans);
  say('Requesting challenge…');
  try {
    const r = await challengeExchange(
      { method: 'POST', path: '/api/chiprent/challenge', body: { action: 'list', parent, sub, extra: { sale: price } } },
      { path: '/api/chipsale/list', body: { parent, sub, priceNuvusd: price, title: sub + '.' + parent }, fallback: 'list_failed' },
      (step) => { if (step === 'sign') say('Signing the listing on this device…'); });
    say(saleListedText(sub, parent, r));
  } catch (e) {
    say('Could not list: ' + errText(e));
  }
}

async function linesRentOut(parent, sub) {
  const say = lnKeptSay();
  const chip = sub + '.' + parent + '.quorl';
  const term = await askPrompt('Lease ' + chip + ' to another machine.\nTerm — type: day, week or month', 'week');
  if (term === null || term === undefined || term === '') return;
  const price = await askPrompt('Price for one ' + term + ', in NUVUSD:', '5');
  if (price === null || price === undefined || price === '') return;
  const menuAns = await askPrompt('Optional — rent features INDIVIDUALLY (the menu rule).\nid=price per ' + String(term).trim() +
    ', comma-separated (e.g. service=2,echo=1).\nLeave empty to rent the whole chip at one price.', '');
  if (menuAns === null || menuAns === undefined) return;
  const menu = featureMenu(menuAns);
  if (!menu.ok) { say('Bad feature prices — use id=price,id=price (e.g. service=2,echo=1).'); return; }
  const t = String(term).trim().toLowerCase();
  const n = Number(String(price).trim());
  const body = { parent, sub, term: t, priceNuvusd: Number.isFinite(n) ? n : null, title: sub + '.' + parent };
  const extra = { term: t, priceNuvusd: round2(price) };
  if (menu.text) { body.featurePrices = menu.text; extra.features = menu.text; }
  say('Requesting challenge…');
  try {
    const r = await challengeExchange(
      { method: 'POST', path: '/api/chiprent/challenge', body: { action: 'list', parent, sub, extra } },
      { path: '/api/chiprent/list', body, fallback: 'list_failed' },
      (step) => { if (step === 'sign') say('Signing the listing on this device…'); });
    say(rentOutText(sub, parent, r.offer));
  } catch (e) {
    say('Listing failed: ' + errText(e));
  }
}

// An upgrade is made with the key of the account shown at the press: its texts are kept for
// that account, and the rescan after it runs only while it is still shown.
async function linesUpgrade(name, toVersion) {
  const asked = ask();
  const say = lnKeptSay('upgrade');
  let key;
  try {
    key = await nameKey(name);
  } catch (e) {
    say(errText(e));
    return;
  }
  if (!key) { say('No stored key for ' + name + ' — claim it in Account & backup first.'); return; }
  say('Upgrading ' + name + ' to v' + toVersion + '…');
  try {
    const r = await railAction('/api/sld/' + enc(name) + '/logic',
      { version: toVersion, note: 'upgraded from the Corvane Wallet', by: 'owner' }, 'upgrade_failed', { key });
    say('✅ ' + name + ' is now running logic v' + orMark(r.version) + '.');
    if (asked.live()) linesScan();
  } catch (e) {
    say('Upgrade failed: ' + errText(e));
  }
}

export function linesBind() {
  bindClick('lnScan', linesScan);
  onEnter('lnHandle', linesScan);
}

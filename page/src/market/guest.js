// Guest keys for the chips this device rents: unlocked by a signed challenge, kept in page
// memory while the account that unlocked them is shown, and calls billed to the renter.
import { inKrell, invoke } from '../core/bridge.js';
import { $$, askPrompt, bindClick, el, errText, keptText, localDateTime, orMark, quietly, records } from '../core/helpers.js';
import { ask } from '../core/shown.js';
import { challengeExchange, enc, normName, railName, railPost, railRead } from '../core/rail.js';
import { onePress } from '../core/press.js';

// Guest keys: bare chip name -> {key, until}: the guest API key the rail issued and the end of the
// lease it was issued under, until the account shown changes.
const GUEST = new Map();

// The chip's guest key, when it was issued under the lease the rail lists now: a key of another
// term ended with its lease, and is dropped.
function guestKey(bare, until) {
  const held = GUEST.get(bare);
  if (held && String(held.until) !== String(until)) GUEST.delete(bare);
  return GUEST.get(bare) || null;
}

// "a.b.c.quorl" -> {bare: "a.b.c", sub: "a", parent: "b.c"}
export function guChipParts(chip) {
  const bare = railName(chip);
  const i = bare.indexOf('.');
  return { bare, sub: i < 0 ? bare : bare.slice(0, i), parent: i < 0 ? '' : bare.slice(i + 1) };
}

export function featureCount(n) {
  return '🔑 Unlock ' + n + ' feature' + (n > 1 ? 's' : '');
}

async function guLoad() {
  const out = $$('guOut');
  const list = $$('guList');
  if (!inKrell()) { out.textContent = 'Desktop app only.'; return; }
  // only the latest load of the account shown draws the list
  const asked = ask('rented');
  let me;
  try { me = await invoke('signer_address'); } catch (_) { me = null; }
  if (!asked.live()) return;
  if (!me) { out.textContent = 'Create a device key first.'; return; }
  list.replaceChildren(el('div', { class: 'text-gray-400', text: 'Loading what you\'re renting…' }));
  let chips = [];
  try {
    // a refused read is no empty list
    const r = await railRead('/api/chiprent/guest/' + me);
    if (!asked.live()) return;
    chips = rentedChips(r);
  } catch (e) {
    if (!asked.live()) return;
    // an answer that is not JSON counts as nothing rented; no answer at all, or a refusal, is a failure
    if (!(e instanceof SyntaxError)) {
      list.replaceChildren(el('div', { class: 'text-gray-400', text: 'Could not read what you rent: ' + errText(e) }));
      return;
    }
  }
  list.replaceChildren();
  if (!chips.length) {
    list.appendChild(el('div', { class: 'text-gray-400', text: 'You are not renting any chips. Lease one above and it appears here.' }));
    return;
  }
  for (const c of chips) list.appendChild(guCard(c));
}

// The rented chips of a reply: an entry that is no record or names no chip is left out.
function rentedChips(reply) {
  return records(reply && reply.chips).filter((c) => typeof c.chip === 'string' && c.chip !== '');
}

// One rented chip's card; a feature entry that is no record is left out.
function guCard(c) {
  const { bare } = guChipParts(c.chip);
  const features = records(c.features);
  const card = el('div', { class: 'card p-4 flex flex-col gap-1' },
    el('div', { class: 'grad-text font-semibold break-all', text: c.chip }),
    el('div', { class: 'text-xs text-gray-500', text: 'yours until ' + localDateTime(c.until) }),
    c.guestName ? el('div', { class: 'text-gray-300', text: '👤 your guest identity: ' + c.guestName }) : null);
  if (!features.length) {
    card.appendChild(el('div', { class: 'text-gray-400', text: 'This line exposes no callable features yet.' }));
  } else if (!guestKey(bare, c.until)) {
    const b = el('button', { type: 'button', class: 'grad rounded-lg px-3 py-1.5 mt-2 font-semibold self-start disabled:opacity-50', text: featureCount(features.length) });
    b.addEventListener('click', () => { onePress('guest unlock ' + bare, b, () => guUnlock(c)); });
    card.appendChild(b);
  } else {
    for (const f of features) {
      const use = el('button', { type: 'button', class: 'chip px-3 py-1 text-xs disabled:opacity-50', text: 'Use' });
      use.addEventListener('click', () => { onePress('guest call ' + bare + '#' + f.id, use, () => guUse(bare, f, c.until)); });
      card.appendChild(el('div', { class: 'flex items-center justify-between gap-2 mt-1' },
        el('span', { text: orMark(f.title) + ' · ' + priceOrZero(f.priceNuvusd) + ' NUVUSD' }), use));
    }
  }
  return card;
}

export function priceOrZero(p) {
  return p === undefined || p === null || p === '' ? 0 : p;
}

async function guUnlock(c) {
  const out = $$('guOut');
  const { bare, sub, parent } = guChipParts(c.chip);
  out.textContent = 'Requesting guest access to ' + c.chip + '…';
  const asked = ask();
  try {
    const billName = normName($$('payName') ? $$('payName').value : '');
    const r = await challengeExchange(
      { method: 'POST', path: '/api/chiprent/challenge', body: { action: 'access', parent, sub } },
      { path: '/api/chiprent/guest-key', body: { parent, sub, billName }, fallback: 'unlock_failed' });
    if (typeof r.apiKey !== 'string' || !r.apiKey) throw new Error('the rail sent no guest key');
    if (!asked.live()) return;
    // held with the term the rail issued it under: a lease renewed since the list was drawn keeps it
    GUEST.set(bare, { key: String(r.apiKey), until: r.until === undefined || r.until === null ? c.until : r.until });
    out.textContent = '🔓 ' + (r.note === undefined || r.note === null ? '' : r.note);
    await guLoad();
  } catch (e) {
    if (asked.live()) out.textContent = 'Unlock failed: ' + errText(e);
  }
}

async function guUse(bare, f, until) {
  const out = $$('guOut');
  const held = guestKey(bare, until);
  if (!held) { out.textContent = 'Unlock this chip first.'; return; }
  const title = orMark(f.title);
  const input = await askPrompt('Use "' + title + '" on ' + bare + '.quorl.\nYour input (billed to you, ' + priceOrZero(f.priceNuvusd) + ' NUVUSD):', 'hello');
  if (input === null || input === undefined) return;
  // a paid call: its texts belong to the account that pressed, kept for it while another is shown
  const say = keptText(ask(), 'guest call', out);
  say('Using ' + title + '…');
  try {
    const r = await railPost('/api/sld/' + enc(bare) + '/invoke', { capability: f.id, input: { message: String(input) } }, held.key);
    if (!r || r.ok !== true) {
      const code = r && r.error ? String(r.error) : 'call_failed';
      if (code === BAD_KEY) dropKey(bare, held);
      throw new Error(code + (r && r.detail ? ' — ' + r.detail : ''));
    }
    say('✅ ' + title + ' ran on ' + bare + '.quorl\noutput: ' + JSON.stringify(r.output === undefined ? null : r.output) +
      '\ncharged ' + orMark(r.charged) + ' NUVUSD to you (the renter), not the owner.');
  } catch (e) {
    say('Use failed: ' + errText(e));
  }
}

const BAD_KEY = 'bad_key';

// A key the rail refused is dropped, unless a newer unlock replaced it; the list then offers the
// unlock again.
function dropKey(bare, held) {
  if (GUEST.get(bare) !== held) return;
  GUEST.delete(bare);
  quietly(guLoad);
}

// A lock, or the unlock of another account, drops the guest keys with the list that uses them:
// they bill the account that unlocked them. An unlock still under way shows nothing when it
// ends; a call's result is kept for the account that paid for it.
export function guForget() {
  GUEST.clear();
  const list = $$('guList');
  if (list) list.replaceChildren();
  const out = $$('guOut');
  if (out) out.textContent = '';
}

export function guestBind() {
  bindClick('guLoad', guLoad);
}

// Contacts: a line's owner pushes contacts to the line's nodes (signed by the device key), and a
// node claims a few, copies a personal invite for each and marks the outcome.
import { inKrell } from '../core/bridge.js';
import { $$, bindClick, el, errText, keptText, orMark, valueOfField } from '../core/helpers.js';
import { onePress } from '../core/press.js';
import { challengeExchange, enc, normName, railPost, railRead, refusalText, storedKey } from '../core/rail.js';
import { SETTINGS } from '../core/settings.js';
import { ask } from '../core/shown.js';
import { ssName } from '../market/stake.js';
import { RC } from './telegram.js';

const LEAD_MARKS = { claimed: '🟡', contacted: '📨', converted: '🟢', dead: '⚫' };
const LEAD_OUTCOMES = [['Contacted', 'contacted'], ['Converted 🎉', 'converted'], ['No', 'dead']];
// A push and a scoreboard read share the output: a read writes only while it is the latest.
const LEADS_VIEW = 'leads';

// The box's lines as contacts {handle, name, note}; lines without a handle are dropped.
export function parseContacts(text) {
  const out = [];
  for (const raw of String(text === null || text === undefined ? '' : text).split('\n')) {
    const line = raw.trim();
    if (!line) continue;
    const parts = line.split(',').map((p) => p.trim());
    const handle = parts[0];
    if (!handle) continue;
    out.push({ handle, name: parts[1] || '', note: parts.slice(2).join(', ') });
  }
  return out;
}

function ldSay(text) {
  $$('ldOut').textContent = String(text);
}

export function pushDoneText(r) {
  const refreshed = r.refreshed ? ' (' + r.refreshed + ' refreshed)' : '';
  return '✅ Distributed: ' + orMark(r.added) + ' new' + refreshed + ' — ' + orMark(r.open) + ' now open for your nodes to claim.';
}

async function ldPush() {
  // signed by the account shown: what the push says is kept for it while another is shown
  const asked = ask(LEADS_VIEW);
  const line = ssName();
  if (!inKrell()) { ldSay('Desktop app only.'); return; }
  if (!line) { ldSay('Name your line first (top of this panel).'); return; }
  const box = $$('ldContacts');
  const leads = parseContacts(box.value);
  if (!leads.length) { ldSay('Add at least one contact line.'); return; }
  const say = keptText(asked, 'leads', $$('ldOut'));
  say('Signing…');
  try {
    const r = await challengeExchange(
      { method: 'POST', path: '/api/leads/challenge', body: { sld: line, count: leads.length } },
      { path: '/api/leads/add', body: { sld: line, leads }, fallback: 'push_failed' });
    asked.keep('leads', () => { ldSay(pushDoneText(r)); box.value = ''; });
  } catch (e) {
    const t = errText(e);
    say(t === 'not_your_line' ? 'This device key does not own that line.' : 'Could not distribute: ' + t);
  }
}

export function statsText(line, s) {
  const r = s && typeof s === 'object' ? s : {};
  return line + ': ' + orMark(r.open) + ' open · ' + orMark(r.claimed) + ' being worked · ' + orMark(r.contacted) + ' contacted · ' +
    orMark(r.converted) + ' converted · ' + orMark(r.dead) + ' closed';
}

async function ldStats() {
  const asked = ask(LEADS_VIEW);
  const line = ssName();
  if (!line) { ldSay('Name your line first.'); return; }
  try {
    const r = await railRead('/api/leads/' + enc(line) + '/stats');
    if (asked.live()) ldSay(statsText(line, r));
  } catch (e) {
    if (asked.live()) ldSay('Could not load: ' + errText(e));
  }
}

// Leaving the account: what its pushes and claims said and the worklist go (a push or a claim
// still under way keeps its texts for it).
export function ldForget() {
  const out = $$('ldOut');
  if (!out) return;
  out.textContent = '';
  ctSay('');
  $$('ctList').replaceChildren();
}

// The node: the "Speak as" name (else the running Telegram channel's) and its key, or null.
async function ctKey() {
  const name = normName(valueOfField('rcName')) || (RC.name ? String(RC.name) : '');
  if (!name) return null;
  const key = await storedKey(name);
  return key ? { name, key } : null;
}

function ctSay(text) {
  $$('ctOut').textContent = String(text);
}

export function claimText(r) {
  const c = r && typeof r === 'object' ? r : {};
  if (c.ok === true) {
    const list = Array.isArray(c.claimed) ? c.claimed : [];
    return list.length ? '✅ Claimed ' + list.length + ' (' + orMark(c.remainingToday) + ' more allowed today).'
      : 'Nothing open on your line right now.';
  }
  if (c.error === 'daily_claim_cap') return 'Daily cap reached — work today\'s batch first.';
  return refusalText(c, 'claim_failed');
}

// One claim at a time (the button is bound through onePress); what it says is kept for the
// account that pressed, and the worklist is read again only while that account is shown.
async function ctClaim() {
  const asked = ask();
  const say = keptText(asked, 'claim', $$('ctOut'));
  let id;
  try {
    id = await ctKey();
  } catch (e) {
    say('Could not claim: ' + errText(e));
    return;
  }
  if (!id) { say('Set "Speak as" above (a name whose key is claimed on this machine).'); return; }
  say('Claiming…');
  try {
    say(claimText(await railPost('/api/leads/claim', null, id.key)));
  } catch (e) {
    say('Could not claim: ' + errText(e));
    return;
  }
  if (asked.live()) await ctRefresh();
}

// A key the keychain could not read: said, as nothing is sent without it.
const CT_UNREAD = { list: 'Could not read your worklist: ', mark: 'Could not mark it: ' };

async function ctRefresh() {
  // only the latest read draws the list (its buttons mark with the name then in use)
  const asked = ask('contacts');
  let id;
  try {
    id = await ctKey();
  } catch (e) {
    if (asked.live()) ctSay(CT_UNREAD.list + errText(e));
    return;
  }
  if (!id) return;
  try {
    // a refused read, like a failed one, leaves the list as it was
    const r = await railRead('/api/leads/mine', id.key);
    if (!asked.live()) return;
    const leads = r && Array.isArray(r.leads) ? r.leads : [];
    const list = $$('ctList');
    if (!leads.length) list.replaceChildren(el('div', { class: 'text-gray-400', text: 'No contacts claimed yet.' }));
    else list.replaceChildren(...leads.map(ctRow));
  } catch (_) {
    // the list stays as it was
  }
}

// The personal introduction a node sends a contact.
export function inviteText(lead, chanName, bot, telegramLink, site) {
  const first = lead && lead.name ? ' ' + String(lead.name).split(' ')[0] : '';
  const biz = chanName || 'my business';
  const botLink = bot ? String(telegramLink || '').replace(/\/+$/, '') + '/' + bot : '(start your bot on this page first)';
  return 'Hi' + first + '! I run ' + biz + '.quorl — ask my assistant anything here: ' + botLink +
    '  Or see what we do: ' + String(site || '').replace(/\/+$/, '') + '/?refnode=' + (chanName || '');
}

function copyButton(label, text) {
  const b = el('button', { type: 'button', class: 'chip px-3 py-1 text-xs', text: label });
  b.addEventListener('click', () => {
    Promise.resolve()
      .then(() => navigator.clipboard.writeText(typeof text === 'function' ? text() : text))
      .then(() => {
        b.textContent = 'Copied ✓';
        setTimeout(() => { b.textContent = label; }, 1500);
      })
      .catch(() => {});
  });
  return b;
}

async function ctMark(id, status) {
  let who;
  try {
    who = await ctKey();
  } catch (e) {
    ctSay(CT_UNREAD.mark + errText(e));
    return;
  }
  if (!who) return;
  try {
    await railPost('/api/leads/status', { id, status }, who.key);
  } catch (_) { /* the list is read again */ }
  await ctRefresh();
}

function ctRow(lead) {
  const l = lead && typeof lead === 'object' ? lead : {};
  const mark = Object.prototype.hasOwnProperty.call(LEAD_MARKS, l.status) ? LEAD_MARKS[l.status] + ' ' : '';
  const head = mark + String(l.handle === undefined || l.handle === null ? '' : l.handle) + (l.name ? '  ·  ' + l.name : '');
  const invite = () => inviteText(l, RC.name, RC.bot, SETTINGS.telegramLink,
    SETTINGS.lineSites && SETTINGS.lineSites.vesk);
  const buttons = [copyButton('Copy invite', invite)];
  for (const [label, status] of LEAD_OUTCOMES) {
    if (status === l.status) continue;
    const b = el('button', { type: 'button', class: 'chip px-3 py-1 text-xs', text: label });
    b.addEventListener('click', () => { ctMark(l.id, status); });
    buttons.push(b);
  }
  return el('div', { class: 'glass card p-3 flex flex-col gap-2' },
    el('div', { class: 'font-semibold break-words', text: head }),
    l.note ? el('div', { class: 'text-xs text-gray-400 break-words', text: String(l.note) }) : null,
    el('div', { class: 'flex flex-wrap gap-2' }, ...buttons));
}

export function contactsBind() {
  bindClick('ldPush', () => onePress('contacts push', 'ldPush', ldPush));
  bindClick('ldStats', ldStats);
  bindClick('ctClaim', () => onePress('contacts claim', 'ctClaim', ctClaim));
  bindClick('ctRefresh', ctRefresh);
}

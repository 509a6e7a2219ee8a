// Inbox: a name's messages through the rail with its name key, the quiet unread poll behind
// the navigation badge, sending, and each message's next steps (pay, look at a name, a link).
import { inKrell } from '../core/bridge.js';
import { $$, bindClick, el, errText, keptText, openExt, orMark, records, valueOfField } from '../core/helpers.js';
import { onePress } from '../core/press.js';
import { normName, railName, railOk, railPost, railRead, RailRefusal, storedKey } from '../core/rail.js';
import { SETTINGS } from '../core/settings.js';
import { ask } from '../core/shown.js';
import { showPage } from '../shell/nav.js';

const IB = { name: null, key: null, box: 'inbox' };
// The name the last open found no key for (the list shows its no-key text), else null.
let ibNoKey = null;
const IB_POLL_MS = 90000;
// An amount before the token word: a whole number (its thousands set off by commas, 1,500) with
// an optional point and digits; never the tail of a longer number (the 500 of 1,500 or of 2.500).
const IB_PAY_RE = /(?<![\d.,])((?:\d{1,3}(?:,\d{3})+|\d+)(?:\.\d+)?)\s*nuvusd/i;

function escapeRe(s) {
  return String(s).replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
}

function ibMentionRe(lineWords) {
  const words = (Array.isArray(lineWords) ? lineWords : []).map(escapeRe).filter(Boolean);
  const full = '[a-z0-9-]{2,}\\.[a-z0-9.-]*quorl';
  const line = words.length ? '|[a-z0-9-]{2,}\\.(?:' + words.join('|') + ')' : '';
  return new RegExp('\\b(?:' + full + line + ')\\b', 'gi');
}

// The next steps of a received message, at most 4: {kind: 'pay'|'name'|'link', label, ...}.
export function ibActions(msg, openedName, lineWords) {
  const m = msg && typeof msg === 'object' ? msg : {};
  const body = String(m.body === undefined || m.body === null ? '' : m.body);
  const out = [];
  const pay = IB_PAY_RE.exec(body);
  if (pay && m.from) {
    const amount = pay[1].replace(/,/g, '');
    out.push({ kind: 'pay', label: '💸 Pay ' + amount + ' NUVUSD', to: railName(String(m.from)), amount });
  }
  const seen = new Set();
  let names = 0;
  for (const hit of body.matchAll(ibMentionRe(lineWords))) {
    if (names >= 2) break;
    const n = hit[0].toLowerCase().replace(/\.quorl$/, '');
    if (seen.has(n) || n === openedName) continue;
    seen.add(n);
    names += 1;
    out.push({ kind: 'name', label: '🪪 ' + n, name: n });
  }
  const runs = body.match(/https?:\/\/[^\s"'<>]*/g) || [];
  for (const run of runs.slice(0, 2)) {
    let host;
    try { host = new URL(run).hostname; } catch (_) { continue; }
    if (!host) continue;
    out.push({ kind: 'link', label: '🔗 ' + host, url: run });
  }
  return out.slice(0, 4);
}

function ibBadge(unread) {
  const b = $$('navUnread');
  if (!b) return;
  const show = !!unread && Number(unread) !== 0;
  b.textContent = show ? String(unread) : '';
  b.classList.toggle('hidden', !show);
}

// A message time (milliseconds or a date text) as the local date and time.
function ibWhen(at) {
  if (at === undefined || at === null || at === '') return '';
  const d = new Date(typeof at === 'number' || /^\d+$/.test(String(at)) ? Number(at) : String(at));
  return isNaN(d.getTime()) ? String(at) : d.toLocaleString();
}

function ibList(...nodes) {
  $$('ibList').replaceChildren(...nodes);
}

function ibLine(text, cls) {
  return el('div', { class: cls || 'text-gray-400', text });
}

function ibActionButton(a) {
  const b = el('button', { type: 'button', class: 'chip px-3 py-1 text-xs', text: a.label });
  b.addEventListener('click', () => {
    if (a.kind === 'pay') {
      $$('srTo').value = a.to;
      $$('srAmt').value = a.amount;
      showPage('pay');
      $$('srTo').scrollIntoView({ behavior: 'smooth', block: 'center' });
    } else if (a.kind === 'name') {
      $$('lnHandle').value = a.name;
      showPage('names');
    } else {
      openExt(a.url);
    }
  });
  return b;
}

function ibCard(m, box) {
  const received = box !== 'sent';
  const unread = received && !m.read;
  const who = received ? String(m.from === undefined || m.from === null ? '' : m.from)
    : 'to ' + (m.to === undefined || m.to === null || m.to === '' ? '—' : String(m.to));
  const head = el('div', { class: 'flex flex-wrap items-center gap-2 text-xs text-gray-400' },
    el('span', { class: 'font-semibold text-gray-200', text: who }),
    el('span', { text: ibWhen(m.at) }),
    m.channel ? el('span', { class: 'chip px-2 text-[10px]', text: String(m.channel) }) : null);
  const card = el('div', { class: 'ibMsg card p-3 flex flex-col gap-2' + (unread ? ' ibUnread border-violet-500' : '') },
    head,
    el('div', { class: 'whitespace-pre-wrap break-words', text: String(m.body === undefined || m.body === null ? '' : m.body) }));
  if (unread) card.style.borderColor = '#8b5cf6';
  if (received) {
    const reply = el('button', { type: 'button', class: 'chip px-3 py-1 text-xs', text: 'Reply' });
    reply.addEventListener('click', () => {
      $$('ibTo').value = railName(String(m.from === undefined || m.from === null ? '' : m.from));
      $$('ibBody').focus();
    });
    const row = [reply, ...ibActions(m, IB.name, SETTINGS.lineWords).map(ibActionButton)];
    if (unread) {
      const mark = el('button', { type: 'button', class: 'chip px-3 py-1 text-xs', text: 'Mark read' });
      mark.addEventListener('click', async () => {
        try { await railPost('/api/msg/wallet/read', { id: m.id }, IB.key); } catch (_) { /* the box is read again */ }
        await ibOpen();
      });
      row.push(mark);
    }
    card.appendChild(el('div', { class: 'flex flex-wrap gap-2' }, ...row));
  }
  return card;
}

function ibNoKeyText(name) {
  return 'No stored key for "' + name + '" — claim it in Account & backup first.';
}

// The inbox holds no name: no later press sends as the one opened before.
function ibClose() {
  IB.name = null;
  IB.key = null;
}

// The text of a failed list read: a refusal's hint, else its error or the failure's message.
function ibFailText(e) {
  const hint = e instanceof RailRefusal && e.reply && e.reply.hint;
  return hint ? String(hint) : errText(e);
}

// An open of another name lets go of the one held at once; one that finds no key, or whose list
// read fails, leaves none held.
async function ibOpen() {
  if (!inKrell()) { ibList(ibLine('Desktop app only.')); return; }
  // only the latest open shows its box: an earlier one's list would carry another name's buttons
  const asked = ask('inbox');
  const name = normName(valueOfField('ibName'));
  if (name !== IB.name) ibClose();
  ibNoKey = null;
  let key;
  try {
    key = await storedKey(name);
  } catch (e) {
    if (!asked.live()) return;
    ibClose();
    ibList(ibLine(errText(e)));
    $$('ibOut').textContent = '';
    return;
  }
  if (!asked.live()) return;
  if (!key) {
    ibClose();
    ibNoKey = name;
    ibList(ibLine(ibNoKeyText(name)));
    $$('ibOut').textContent = '';
    return;
  }
  IB.name = name;
  IB.key = key;
  const box = IB.box;
  ibList(ibLine('Opening…'));
  try {
    const r = await railRead('/api/msg/wallet/inbox?box=' + box, key);
    if (!asked.live()) return;
    ibBadge(r && r.unread);
    const msgs = records(r && r.messages);
    if (!msgs.length) ibList(ibLine(box === 'sent' ? 'Nothing sent yet.' : 'No messages yet.'));
    else ibList(...msgs.map((m) => ibCard(m, box)));
    $$('ibOut').textContent = '';
  } catch (e) {
    if (!asked.live()) return;
    ibClose();
    ibList(ibLine('Could not open: ' + ibFailText(e), 'text-amber-400'));
  }
}

function ibTab() {
  IB.box = IB.box === 'inbox' ? 'sent' : 'inbox';
  $$('ibTab').textContent = 'Showing: ' + (IB.box === 'sent' ? 'sent' : 'received');
  return ibOpen();
}

export async function ibPoll() {
  if (!inKrell()) return;
  const name = normName(valueOfField('ibName'));
  if (!name) return;
  // the latest poll writes, and only while the inbox it counted is still the one held
  const asked = ask('inbox badge');
  const held = IB.key;
  try {
    const key = held || await storedKey(name);
    if (!key) return;
    const r = await railRead('/api/msg/wallet/inbox?box=inbox', key);
    if (asked.live() && IB.key === held) ibBadge(r && r.unread);
  } catch (_) {
    // the poll stays silent
  }
}

// A send speaks for the account shown at the press and as the name opened: its text is kept for
// the account while another is shown, and the typed message is emptied only while it is still
// shown. One send at a time (the button is bound through onePress).
async function ibSend() {
  const out = $$('ibOut');
  if (!IB.key) { out.textContent = ibNoKey ? ibNoKeyText(ibNoKey) : 'Open an inbox first.'; return; }
  const to = String(valueOfField('ibTo')).trim();
  const body = String(valueOfField('ibBody')).trim();
  if (!to || !body) { out.textContent = 'Who, and what?'; return; }
  const asked = ask();
  const say = keptText(asked, 'inbox send', out);
  say('Sending…');
  try {
    const r = await railPost('/api/msg/wallet/send', { to, body }, IB.key);
    railOk(r, 'send_failed', true);
    if (asked.live()) $$('ibBody').value = '';
    say('✅ Sent to ' + orMark(r.to) + '.');
  } catch (e) {
    say('Not sent: ' + errText(e));
  }
}

// Leaving the account: the inbox it opened closes, with its messages, its count and the send
// output.
export function ibForget() {
  ibClose();
  ibNoKey = null;
  if (!$$('ibList')) return;
  ibList();
  $$('ibOut').textContent = '';
  ibBadge(0);
}

// Shown again, the page reopens the inbox that was open.
export function ibReopen() {
  if (IB.key) return ibOpen();
  return undefined;
}

// The buttons, and the unread poll: a fixed interval whose first run comes IB_POLL_MS after load.
export function inboxBind() {
  bindClick('ibOpen', ibOpen);
  bindClick('ibTab', ibTab);
  bindClick('ibSend', () => onePress('inbox send', 'ibSend', ibSend));
  setInterval(() => { ibPoll(); }, IB_POLL_MS);
}

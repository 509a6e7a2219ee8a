// Shared helpers: element lookup and building (text only, never markup), short forms,
// failure texts, outside links, in-page dialogs, field reads and the start-up of the bridge.
import { isAddress as isChainAddress } from 'ethers';
import { inKrell, invoke } from './bridge.js';
import { RAIL } from './settings.js';

// The keys of local storage that begin with `prefix`; none when it cannot be read.
export function storedKeys(prefix = '') {
  const keys = [];
  try {
    for (let i = 0; i < window.localStorage.length; i++) {
      const k = window.localStorage.key(i);
      if (k !== null && k.startsWith(prefix)) keys.push(k);
    }
  } catch (_) { /* none */ }
  return keys;
}

export function $$(id) {
  return document.getElementById(id);
}

export function el(tag, props, ...children) {
  const e = document.createElement(tag);
  if (props) {
    for (const [k, v] of Object.entries(props)) {
      if (v === undefined || v === null) continue;
      if (k === 'class') e.className = String(v);
      else if (k === 'text') e.textContent = String(v);
      else e.setAttribute(k, String(v));
    }
  }
  for (const c of children) {
    if (c === null || c === undefined) continue;
    e.appendChild(c instanceof Node ? c : document.createTextNode(String(c)));
  }
  return e;
}

export function short(v) {
  if (v === null || v === undefined || v === '') return '';
  const s = String(v);
  return s.slice(0, 6) + '…' + s.slice(-4);
}

// A sentence ended: a full stop after its text, none after a text that ends one already (an
// ellipsis of a short form among them).
export function sentence(text) {
  const s = String(text);
  return /[.…!?]$/.test(s) ? s : s + '.';
}

// A text as nodes, each full 0x address in it a span of its own that breaks as a whole.
export function addressed(text) {
  return String(text).split(/(0x[0-9a-fA-F]{40})(?![0-9a-fA-F])/).map((part, i) => (i % 2 ? el('span', { class: 'addr', text: part }) : part));
}

// A value a reply left out shows as "?".
export function orMark(v) {
  return v === undefined || v === null ? '?' : v;
}

// The entries of a reply's list that are records (objects, not lists); anything else, the list
// itself included when it is none, is left out.
export function records(list) {
  return Array.isArray(list) ? list.filter((x) => x !== null && typeof x === 'object' && !Array.isArray(x)) : [];
}

// A price from a reply as a number; null when it gave none that reads as one.
export function priceNumber(v) {
  if (v === null || v === undefined || v === '' || typeof v === 'boolean') return null;
  const n = Number(v);
  return Number.isFinite(n) ? n : null;
}

// A time in milliseconds since the epoch as the user's local date, or date and time; "?" when
// the value is no time at all.
export function localDate(ms) {
  const d = new Date(Number(ms));
  return ms === null || ms === undefined || ms === '' || isNaN(d.getTime()) ? '?' : d.toLocaleDateString();
}

export function localDateTime(ms) {
  const d = new Date(Number(ms));
  return ms === null || ms === undefined || ms === '' || isNaN(d.getTime()) ? '?' : d.toLocaleString();
}

// A writer of `node`'s text for an ask of core/shown: written at once while the account that
// asked is shown, else kept for it under `key` until it is shown again.
export function keptText(asked, key, node) {
  return (text) => asked.keep(key, () => { node.textContent = String(text); });
}

// The text a user sees for any failure: a command's text, a chain failure's short message,
// an error object's message.
export function errText(e) {
  if (typeof e === 'string') return e;
  if (e && typeof e === 'object') {
    if (e.shortMessage) return String(e.shortMessage);
    if (e.message) return String(e.message);
  }
  return String(e);
}

export function openExt(url) {
  if (inKrell()) {
    Promise.resolve()
      .then(() => invoke('open_url', { url: String(url) }))
      .catch(() => {});
  } else {
    window.open(String(url), '_blank', 'noopener');
  }
}

// The shell's opener takes the same: an http or https scheme in any letter case.
export function isWebLink(href) {
  return /^https?:\/\//i.test(String(href || ''));
}

// In the shell every outside web link leaves through the system browser.
function installLinkInterception() {
  document.addEventListener('click', (ev) => {
    const a = ev.target && ev.target.closest ? ev.target.closest('a') : null;
    if (!a || !isWebLink(a.getAttribute('href'))) return;
    ev.preventDefault();
    openExt(a.href);
  });
}

// In-page modal dialogs with the texts and defaults of alert, confirm and prompt. While one is
// open the focus stays inside the newest (Tab and Shift+Tab cycle through its controls) and
// Escape cancels it: a confirm answers false, a prompt null. Closing gives the focus back to
// the control that opened it.
const DIALOGS = [];

// The control pressed last: the opener of a dialog whose press took the focus off it (a button
// disabled while its flow runs loses the focus to the page).
let lastPressed = null;
if (typeof document.addEventListener === 'function') {
  document.addEventListener('click', (ev) => {
    const t = ev.target;
    const c = t && t.closest ? t.closest('button, a, input, select, textarea') : null;
    if (c) lastPressed = c;
  }, true);
}

function dialogOpener() {
  const at = document.activeElement;
  return at && at !== document.body ? at : lastPressed;
}

// The focus back to `to`; a control still disabled (its flow runs on) takes it once it is
// enabled, unless the focus went elsewhere meanwhile.
function focusBack(to) {
  if (!to || !to.isConnected || typeof to.focus !== 'function') return;
  if (!to.disabled) { to.focus(); return; }
  const watch = new MutationObserver(() => {
    if (to.disabled) return;
    watch.disconnect();
    const at = document.activeElement;
    if (to.isConnected && (!at || at === document.body)) to.focus();
  });
  watch.observe(to, { attributes: true, attributeFilter: ['disabled'] });
}

function topDialog() {
  return DIALOGS.length ? DIALOGS[DIALOGS.length - 1] : null;
}

function dialogKey(ev) {
  const d = topDialog();
  if (!d) return;
  if (ev.key === 'Escape') {
    ev.preventDefault();
    ev.stopPropagation();
    d.cancel();
  } else if (ev.key === 'Tab') {
    ev.preventDefault();
    const i = d.controls.indexOf(document.activeElement);
    const n = d.controls.length;
    const next = i < 0 ? (ev.shiftKey ? n - 1 : 0) : (i + (ev.shiftKey ? n - 1 : 1)) % n;
    d.controls[next].focus();
  }
}

// Focus that lands behind the newest dialog (a click, a script) goes back into it.
function dialogFocus(ev) {
  const d = topDialog();
  if (d && !d.veil.contains(ev.target)) d.controls[0].focus();
}

function pageDialog(text, kind, def) {
  return new Promise((resolve) => {
    const input = kind === 'prompt'
      ? el('input', { class: 'w-full mt-3 px-3 py-2 rounded-lg field', type: 'text', id: 'dlgInput' })
      : null;
    if (input) input.value = def === undefined || def === null ? '' : String(def);
    const ok = el('button', { class: 'grad px-4 py-2 rounded-lg font-semibold', id: 'dlgOk', type: 'button', text: 'OK' });
    const cancel = kind === 'alert' ? null
      : el('button', { class: 'chip px-4 py-2', id: 'dlgCancel', type: 'button', text: 'Cancel' });
    const box = el('div', { class: 'card p-5 max-w-md w-full', role: 'dialog', 'aria-modal': 'true', 'aria-labelledby': 'dlgText' },
      el('div', { class: 'whitespace-pre-wrap break-words', id: 'dlgText' }, ...addressed(text)),
      input,
      el('div', { class: 'flex justify-end gap-2 mt-4' }, cancel, ok));
    const veil = el('div', { class: 'fixed inset-0 z-[100] flex items-center justify-center bg-black/60 p-4', id: 'dlg' }, box);
    const back = dialogOpener();
    const d = { veil, controls: [input, cancel, ok].filter(Boolean) };
    const done = (v) => {
      const at = DIALOGS.indexOf(d);
      if (at < 0) return;
      DIALOGS.splice(at, 1);
      veil.remove();
      if (!DIALOGS.length) {
        document.removeEventListener('keydown', dialogKey, true);
        document.removeEventListener('focusin', dialogFocus, true);
      }
      // a dialog that follows in the same flow is opened by the same control
      if (back) lastPressed = back;
      focusBack(back);
      resolve(v);
    };
    d.cancel = () => done(kind === 'prompt' ? null : false);
    ok.addEventListener('click', () => done(kind === 'prompt' ? input.value : true));
    if (cancel) cancel.addEventListener('click', d.cancel);
    if (input) input.addEventListener('keydown', (e) => { if (e.key === 'Enter') ok.click(); });
    // a press on the veil around the box keeps the focus where it is
    veil.addEventListener('mousedown', (e) => { if (e.target === veil) e.preventDefault(); });
    if (!DIALOGS.length) {
      document.addEventListener('keydown', dialogKey, true);
      document.addEventListener('focusin', dialogFocus, true);
    }
    DIALOGS.push(d);
    document.body.appendChild(veil);
    (input || ok).focus();
  });
}

export function notice(text) { return pageDialog(text, 'alert'); }

export function askConfirm(text) { return pageDialog(text, 'confirm'); }

export function askPrompt(text, def) { return pageDialog(text, 'prompt', def); }

// Every open dialog closes as cancelled: the leave step of a lock or a change of account, so
// that nothing one of them would confirm runs for an account no longer shown.
export function closeDialogs() {
  for (const d of DIALOGS.slice().reverse()) d.cancel();
}

export function bindClick(id, fn) {
  const b = $$(id);
  if (b) b.addEventListener('click', (ev) => { ev.preventDefault(); fn(ev); });
}

export function onEnter(id, fn) {
  const f = $$(id);
  if (f) f.addEventListener('keydown', (ev) => { if (ev.key === 'Enter') { ev.preventDefault(); fn(); } });
}

// Enter in the field `id` presses the button `buttonId`, as a click would (a disabled one takes
// no press).
export function enterPresses(id, buttonId) {
  onEnter(id, () => { const b = $$(buttonId); if (b) b.click(); });
}

// The product logo comes from the rail; one that does not load is hidden, not drawn broken.
export function setLogos() {
  for (const img of document.querySelectorAll('img[data-logo]')) {
    img.addEventListener('error', () => img.classList.add('hidden'), { once: true });
    img.src = RAIL + '/logos/corvanelogo.png';
  }
  const icon = document.querySelector('link[rel~="icon"]') || document.head.appendChild(el('link', { rel: 'icon' }));
  icon.href = RAIL + '/logos/corvanelogo.png';
}

export function bridgeStart() {
  if (!inKrell()) return;
  const b = $$('btnWallet');
  if (b) b.textContent = 'Use device key';
  installLinkInterception();
}

// "0x" and 40 hex digits, all of one case or in correct checksum casing.
export function isAddress(s) {
  const t = String(s === null || s === undefined ? '' : s);
  return /^0x[0-9a-fA-F]{40}$/.test(t) && isChainAddress(t);
}

// A field's text as a decimal number; NaN when it does not read as one.
export function numberOfText(text) {
  const t = String(text === null || text === undefined ? '' : text).trim();
  return t === '' ? NaN : Number(t);
}

export function valueOfField(id) {
  const f = $$(id);
  return f ? f.value : '';
}

// Runs fn with args; its failure, sync or async, shows nothing: the area writes its own
// failure texts.
export function quietly(fn, ...args) {
  try {
    const r = fn(...args);
    if (r && typeof r.catch === 'function') r.catch(() => {});
    return r;
  } catch (_) {
    return undefined;
  }
}

// The accounts gate: its panes and message line, wallet state, unlock, create (phrase shown
// once), restore, migrate, lock.
import { inKrellEarly, inv } from '../core/bridge.js';
import { $$, bindClick, el, enterPresses, errText, onEnter, quietly } from '../core/helpers.js';
import { onePress } from '../core/press.js';
import { showAccount } from '../core/shown.js';

const GATE_PANES = ['gWelcome', 'gUnlock', 'gCreate', 'gPhrase', 'gImport', 'gStore'];
// The panes beside which the older device key is offered.
const LEGACY_PANES = ['gWelcome', 'gUnlock'];

const TEXTS = {
  mismatch: 'The two passwords do not match.',
  legacyFirst: 'It owns your existing names and chips. Give it a password and it becomes your first account — same address, nothing lost.',
  legacyMore: 'It owns your existing names and chips. Give it a password and it becomes an account of its own — same address, nothing lost.',
  legacyLocked: 'The keyring that keeps it is locked: give it a password and your desktop asks you to unlock that keyring first '
    + '— same address, nothing lost.',
  listFull: 'the list of accounts on this computer is full',
  // where the user typed the name
  shorterName: '; a shorter name may still fit',
  wrongPassword: 'That password does not open this account.',
  recordGone: (name) => 'The record of "' + name + '" is missing from this computer\'s keychain: restore the account from its ' +
    'recovery phrase under that name.',
  recordReplaced: (name) => 'The record of "' + name + '" was missing from this computer\'s keychain: "' + name +
    '" is now this new account, with a new address.',
  stillUnread: {
    locked: 'The keyring is still locked: unlock it, then press Try again.',
    unavailable: 'The keyring still does not answer.',
  },
};

// A create, restore or migration's failure: the store's refusal of an account list grown past
// its size in plain words (with the advice of a shorter name where the user typed it), any
// other text as it stands.
function accountChangeError(e, typedName) {
  const t = errText(e);
  return /^the value is too long\b/.test(t) ? TEXTS.listFull + (typedName ? TEXTS.shorterName : '') : t;
}

// The one wording of a password that does not open the account (also the reveal's).
export const WRONG_PASSWORD = TEXTS.wrongPassword;

// The account names listed on the unlock pane.
let listedNames = [];

// A recovery phrase as words: any run of white space (line breaks, double spaces) between them
// is one space.
function phraseWords(text) {
  return String(text).trim().split(/\s+/).join(' ');
}

// What the store pane says when the wallet state could not read the accounts.
const STORE_TEXTS = {
  locked: {
    head: 'Your keyring is locked',
    text: 'Your accounts are kept in the system keyring, and it is locked (a screen lock or a time-out can lock it). '
      + 'Unlock it: log out and in again, or unlock the "Login" keyring in your desktop\'s passwords and keys app. '
      + 'Then press Try again.',
  },
  unavailable: {
    head: 'Your accounts cannot be read',
    text: 'The system keyring that keeps your accounts did not answer. Check that your desktop\'s keyring service is '
      + 'running, then press Try again.',
  },
};

// The name the older device key is offered under: "main", else the first of "main-2",
// "main-3", … that no listed account holds; null while it is not offered.
let legacyName = null;

export function freeLegacyName(names) {
  const taken = new Set(names);
  if (!taken.has('main')) return 'main';
  let n = 2;
  while (taken.has('main-' + n)) n++;
  return 'main-' + n;
}

// The field that takes the typing when a pane shows (on the unlock pane the password: the
// account list has the account in use chosen).
const GATE_FIRST_FIELDS = { gUnlock: 'gPassword', gCreate: 'cName', gImport: 'iName' };

export function gShow(id) {
  for (const p of GATE_PANES) {
    const e = $$(p);
    if (e) e.classList.toggle('hidden', p !== id);
  }
  const box = $$('gLegacyBox');
  if (box) box.classList.toggle('hidden', legacyName === null || !LEGACY_PANES.includes(id));
  const first = GATE_FIRST_FIELDS[id] ? $$(GATE_FIRST_FIELDS[id]) : null;
  if (first) first.focus();
}

// The offer of the older device key while the wallet state says it is stored, or that its
// keyring is locked (its account, once listed and unlocked, removes it), whatever accounts
// exist: the free name and the text beside it; null when there is none.
export function legacyOffer(st, names) {
  const locked = st?.legacy_key_locked === true;
  if (st?.legacy_key_present !== true && !locked) return null;
  const text = locked ? TEXTS.legacyLocked : names.length ? TEXTS.legacyMore : TEXTS.legacyFirst;
  return { name: freeLegacyName(names), text };
}

function offerLegacy(st, names) {
  const offer = legacyOffer(st, names);
  legacyName = offer ? offer.name : null;
  const name = $$('gLegacyName');
  if (name) name.textContent = legacyName === null ? '' : '"' + legacyName + '"';
  const text = $$('gLegacyText');
  if (text && offer) text.textContent = offer.text;
  const box = $$('gLegacyBox');
  if (box && legacyName === null) box.classList.add('hidden');
}

// The line sits below the pane: a text written there is scrolled into view, as little as it takes.
export function gMsg(text) {
  const e = $$('gMsg');
  if (!e) return;
  e.textContent = text ? String(text) : '';
  if (text && typeof e.scrollIntoView === 'function') e.scrollIntoView({ block: 'nearest' });
}

// What each unlock runs once the shell shows, in order: [delay in ms (0: at once), step], each
// step given the unlocked address; set at start-up (gateBind).
let afterUnlock = [];

// What empties the secrets revealed of an account once it is no longer shown (a lock, or the
// unlock of another account); set at start-up (gateBind).
let onLeave = [];

// The account just created, held only until "Open my wallet": kept in this closure, never on
// window, in a global binding or in storage.
const gateHold = (() => {
  let held = null;
  return {
    put(name, password) { held = { name, password }; },
    take() { const h = held; held = null; return h; },
    has() { return held !== null; },
  };
})();

function gateVisible(showGate) {
  const g = $$('gate');
  const s = $$('shell');
  if (g) g.classList.toggle('hidden', !showGate);
  if (s) s.classList.toggle('hidden', showGate);
}

// Empties the phrase pane and drops the held account.
function clearPhrasePane() {
  gateHold.take();
  const words = $$('pWords');
  if (words) words.replaceChildren();
  const addr = $$('pAddr');
  if (addr) addr.textContent = '';
  const conf = $$('pConfirm');
  if (conf) conf.checked = false;
  const done = $$('pDone');
  if (done) done.disabled = true;
}

// The secrets typed into the gate's forms (a restore that failed keeps its phrase and password
// there) go once an account unlocks or locks.
const GATE_SECRET_FIELDS = ['gPassword', 'cPw', 'cPw2', 'iPhrase', 'iPw', 'gLegacyPw', 'gLegacyPw2'];

export function gateForget() {
  for (const id of GATE_SECRET_FIELDS) {
    const f = $$(id);
    if (f) f.value = '';
  }
}

// The shown account changes to `name` (null: none): what was revealed of the one before goes.
function leaveAccount() {
  clearPhrasePane();
  for (const step of onLeave) quietly(step);
}

// The account names of a wallet state.
function accountNames(st) {
  return st && Array.isArray(st.accounts) ? st.accounts.map(String) : [];
}

// The account last unlocked on this computer: its name (never a secret) kept in local storage,
// and held here as well for a page whose storage fails.
const LAST_ACCOUNT_KEY = 'kvd.account';
let lastUnlocked = null;

function rememberUnlocked(name) {
  lastUnlocked = name;
  try { window.localStorage.setItem(LAST_ACCOUNT_KEY, name); } catch (_) { /* held above */ }
}

function storedLastAccount() {
  try { return window.localStorage.getItem(LAST_ACCOUNT_KEY); } catch (_) { return null; }
}

// The account the user last dealt with in the gate and has not opened yet: the one chosen in
// the list, or the one just created, restored or upgraded. An unlock ends it.
let dealtWith = null;

// The account the unlock pane chooses: the one the user dealt with, else the one just locked,
// else the one last unlocked on this computer, else the first listed.
function chosenAccount(names, ...kept) {
  for (const name of kept) if (name !== null && names.includes(name)) return name;
  return names[0];
}

function fillAccounts(names) {
  const sel = $$('gAccount');
  if (!sel) return;
  sel.replaceChildren(...names.map((n) => el('option', { value: n, text: n })));
  if (names.length) sel.value = chosenAccount(names, dealtWith, lastUnlocked, storedLastAccount());
}

async function refreshState() {
  if (!inKrellEarly()) {
    gateVisible(true);
    const note = $$('gBrowser');
    if (note) note.classList.remove('hidden');
    gShow('gWelcome');
    for (const id of ['gToCreate', 'gToImport']) { const b = $$(id); if (b) b.disabled = true; }
    return null;
  }
  const st = await inv('wallet_state');
  showAccount(st && st.unlocked ? String(st.unlocked) : null, leaveAccount);
  if (st && st.unlocked) {
    dealtWith = null;
    rememberUnlocked(String(st.unlocked));
    gateVisible(false);
    const acct = $$('sbAccount');
    if (acct) { acct.textContent = String(st.unlocked); acct.title = String(st.unlocked); }
    const sa = $$('sbAddr');
    if (sa) { sa.textContent = st.address ? String(st.address) : '—'; sa.title = st.address ? String(st.address) : ''; }
    const a = $$('addr');
    if (a && st.address) a.value = String(st.address);
    const address = st.address ? String(st.address) : '';
    for (const [ms, step] of afterUnlock) {
      if (ms) setTimeout(() => quietly(step, address), ms);
      else quietly(step, address);
    }
  } else {
    gateVisible(true);
    const names = accountNames(st);
    listedNames = names;
    offerLegacy(st, names);
    const unread = st && Object.hasOwn(STORE_TEXTS, st.store) ? STORE_TEXTS[st.store] : null;
    if (unread) {
      // a store that cannot be read is not an empty one: no newcomer pane
      $$('gStoreHead').textContent = unread.head;
      $$('gStoreText').textContent = unread.text;
      $$('gStoreError').textContent = st.store_error ? String(st.store_error) : '';
      gShow('gStore');
    } else if (names.length) {
      fillAccounts(names);
      gShow('gUnlock');
    } else {
      gShow('gWelcome');
    }
  }
  return st;
}

async function gateUnlock() {
  const name = $$('gAccount').value;
  const pw = $$('gPassword');
  gMsg('Unlocking…');
  try {
    await inv('account_unlock', { name, password: pw.value });
    pw.value = '';
    gMsg('');
    await refreshState();
  } catch (e) {
    const t = errText(e);
    if (t === 'no such account') gMsg(TEXTS.recordGone(name));
    else gMsg(t === 'wrong password' ? WRONG_PASSWORD : 'Could not unlock: ' + t);
  }
}

async function gateCreate() {
  const pw = $$('cPw');
  const pw2 = $$('cPw2');
  if (pw.value !== pw2.value) { gMsg(TEXTS.mismatch); return; }
  const name = $$('cName').value.trim();
  const password = pw.value;
  gMsg('Creating your account…');
  try {
    const r = await inv('account_create', { name, password });
    const words = String(r.phrase).split(' ');
    $$('pWords').replaceChildren(...words.map((w, i) =>
      el('div', { class: 'chip px-3 py-2', text: (i + 1) + '. ' + w })));
    $$('pAddr').textContent = String(r.address);
    gateHold.put(name, password);
    dealtWith = name;
    pw.value = '';
    pw2.value = '';
    $$('pConfirm').checked = false;
    $$('pDone').disabled = true;
    // a listed name the store created anew had lost its record
    gMsg(listedNames.includes(name) ? TEXTS.recordReplaced(name) : '');
    gShow('gPhrase');
  } catch (e) {
    gMsg('Could not create: ' + accountChangeError(e, true));
  }
}

async function gateOpenCreated() {
  const h = gateHold.take();
  clearPhrasePane();
  try {
    if (!h) throw new Error('no account is waiting to be opened');
    await inv('account_unlock', { name: h.name, password: h.password });
  } catch (e) {
    gMsg('Created — now unlock it: ' + errText(e));
  }
  try { await refreshState(); } catch (_) { /* the message above stays */ }
}

async function gateRestore() {
  const name = $$('iName').value.trim();
  const ph = $$('iPhrase');
  const pw = $$('iPw');
  gMsg('Restoring…');
  try {
    await inv('account_import', { name, secret: phraseWords(ph.value), password: pw.value });
    dealtWith = name;
    await inv('account_unlock', { name, password: pw.value });
    ph.value = '';
    pw.value = '';
    gMsg('');
    await refreshState();
  } catch (e) {
    gMsg('Could not restore: ' + accountChangeError(e, true));
  }
}

async function gateMigrate() {
  const pw = $$('gLegacyPw');
  const pw2 = $$('gLegacyPw2');
  if (pw.value !== pw2.value) { gMsg(TEXTS.mismatch); return; }
  const name = legacyName || 'main';
  gMsg('Protecting your existing key…');
  try {
    await inv('account_migrate', { name, password: pw.value });
    dealtWith = name;
    await inv('account_unlock', { name, password: pw.value });
    pw.value = '';
    pw2.value = '';
    gMsg('');
    await refreshState();
  } catch (e) {
    gMsg('Could not upgrade: ' + accountChangeError(e));
    // a name found taken is listed now: the gate shows its account, and the box the next free name
    try { await refreshState(); } catch (_) { /* the gate stays as it was */ }
  }
}

async function lockWallet() {
  try {
    await inv('account_lock');
    showAccount(null, leaveAccount);
    await refreshState();
  } catch (_) {
    // a failed lock leaves the page as it was
  }
}

// Try again on the store pane: a store still unreadable says so, as nothing else on it changes.
async function storeRetry() {
  gMsg('');
  try {
    const st = await refreshState();
    if (st && Object.hasOwn(STORE_TEXTS, st.store)) gMsg(TEXTS.stillUnread[st.store]);
  } catch (e) {
    gMsg('Wallet state unavailable: ' + errText(e));
  }
}

// A create, import or migration runs once per press: a press while one of them runs does nothing.
const ACCOUNT_CHANGE = 'account change';

export function gateBind(unlockSteps, leaveSteps) {
  afterUnlock = unlockSteps;
  onLeave = leaveSteps;
  const toCreate = () => { gMsg(''); gShow('gCreate'); };
  const toImport = () => { gMsg(''); gShow('gImport'); };
  bindClick('gToCreate', toCreate);
  bindClick('gToCreate2', toCreate);
  bindClick('gToImport', toImport);
  bindClick('gToImport2', toImport);
  for (const b of document.querySelectorAll('.gBack')) {
    b.addEventListener('click', (ev) => { ev.preventDefault(); gMsg(''); refreshState().catch(() => {}); });
  }
  const sel = $$('gAccount');
  if (sel) sel.addEventListener('change', () => { dealtWith = sel.value; });
  bindClick('gUnlockBtn', gateUnlock);
  onEnter('gPassword', gateUnlock);
  bindClick('cGo', () => onePress(ACCOUNT_CHANGE, [], gateCreate));
  enterPresses('cPw2', 'cGo');
  const conf = $$('pConfirm');
  if (conf) conf.addEventListener('change', () => { $$('pDone').disabled = !conf.checked; });
  bindClick('pDone', gateOpenCreated);
  bindClick('iGo', () => onePress(ACCOUNT_CHANGE, [], gateRestore));
  enterPresses('iPw', 'iGo');
  bindClick('gMigrate', () => onePress(ACCOUNT_CHANGE, [], gateMigrate));
  enterPresses('gLegacyPw2', 'gMigrate');
  bindClick('btnLock', lockWallet);
  bindClick('gStoreRetry', storeRetry);
}

// The start-up's last step: the wallet state shows the gate or the shell; when it cannot be
// read, the gate shows why rather than leaving a dead shell.
export function gateStart() {
  return refreshState().catch((e) => {
    gateVisible(true);
    gMsg('Wallet state unavailable: ' + errText(e));
  });
}

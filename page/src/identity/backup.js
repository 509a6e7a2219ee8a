// Taking the unlocked account's secret off the computer: the recovery phrase behind the
// password, and the raw key export whose pasted copy marks that account as backed up.
import { computeAddress } from 'ethers';
import { inKrell, inKrellEarly, inv, invoke } from '../core/bridge.js';
import { $$, bindClick, el, enterPresses, errText } from '../core/helpers.js';
import { ask, shownAccount } from '../core/shown.js';
import { WRONG_PASSWORD } from '../gate/gate.js';

const BK_MARK = '_backup_verified';

// The entry of one account's verified backup: the marker followed by the address of the key
// that was verified, so it counts for that account only (an older marker, named BK_MARK alone,
// names no account and counts for none).
export function bkMarkName(address) {
  return BK_MARK + ':' + String(address);
}
const BK_LABEL = 'Back up this key';
const BK_ARMED_LABEL = 'Click again to reveal — make sure nobody can see your screen';
const BK_ARM_MS = 8000;
let bkArmed = false;
let bkArmTimer = null;

function bkLine(text, tone) {
  const s = $$('bkStatus');
  s.textContent = text;
  s.classList.remove('text-amber-300', 'text-green-400');
  if (tone) s.classList.add(tone);
}

export async function bkStatus() {
  if (!$$('bkStatus')) return;
  if (!inKrell()) { bkLine('Desktop app only.'); return; }
  let ws;
  try { ws = await invoke('wallet_state'); } catch (_) { ws = null; }
  const btn = $$('bkReveal');
  if (ws && Array.isArray(ws.accounts) && ws.accounts.length && !ws.unlocked) {
    bkLine('Wallet locked — unlock your account to back up.');
    btn.disabled = true;
    return;
  }
  let ss;
  try { ss = await invoke('signer_status'); } catch (_) { ss = null; }
  if (!ss || ss.exists !== true) {
    bkLine('No account yet — create one above first.');
    btn.disabled = true;
    return;
  }
  btn.disabled = false;
  let mark = null;
  if (ss.address) {
    try {
      mark = await invoke('apikey_get', { name: bkMarkName(ss.address) });
    } catch (e) {
      bkLine('Whether this account is backed up could not be read from this computer\'s keychain: ' + errText(e), 'text-amber-300');
      return;
    }
  }
  if (mark) bkLine('Backed up — verified ' + mark + '. Re-run any time.', 'text-green-400');
  else bkLine('⚠️ NOT backed up — if this computer dies or Windows is reinstalled, the business and its money are gone forever.', 'text-amber-300');
}

function bkDisarm() {
  bkArmed = false;
  if (bkArmTimer) { clearTimeout(bkArmTimer); bkArmTimer = null; }
  $$('bkReveal').textContent = BK_LABEL;
}

async function bkReveal() {
  const btn = $$('bkReveal');
  if (!bkArmed) {
    bkArmed = true;
    btn.textContent = BK_ARMED_LABEL;
    bkArmTimer = setTimeout(bkDisarm, BK_ARM_MS);
    return;
  }
  bkDisarm();
  // a reveal whose answer comes back once another account (or none) is shown is dropped
  const asked = ask();
  try {
    const key = await invoke('signer_export');
    if (!asked.live()) return;
    $$('bkKey').textContent = String(key);
    $$('bkBox').classList.remove('hidden');
    $$('bkHide').classList.remove('hidden');
    $$('bkMsg').textContent = '';
  } catch (e) {
    bkLine('Could not read the key: ' + errText(e));
  }
}

function bkHide() {
  $$('bkKey').textContent = '';
  $$('bkVerify').value = '';
  $$('bkBox').classList.add('hidden');
  $$('bkHide').classList.add('hidden');
}

// Whether a pasted copy is the shown key as a restore reads it: surrounding white space and the
// case of the hex digits may differ, the "0x" before them may not (a restore refuses "0X").
export function bkMatches(pasted, shown) {
  const text = (v) => String(v === null || v === undefined ? '' : v).trim();
  const b = text(shown);
  if (!b) return 'none';
  const digits = (t) => (t.startsWith('0x') ? t.slice(2).toLowerCase() : null);
  const a = digits(text(pasted));
  return a !== null && a === digits(b) ? 'same' : 'differs';
}

// The marker's form: the UTC date as YYYY-MM-DD.
export function bkDate(now) {
  return (now || new Date()).toISOString().slice(0, 10);
}

async function bkConfirm() {
  const msg = $$('bkMsg');
  const m = bkMatches($$('bkVerify').value, $$('bkKey').textContent);
  if (m === 'none') { msg.textContent = 'Reveal the key first.'; return; }
  if (m === 'differs') { msg.textContent = '❌ That does not match — check what you saved and paste it again.'; return; }
  let address;
  try { address = computeAddress(String($$('bkKey').textContent).trim()); } catch (_) { address = null; }
  if (address) {
    try {
      await invoke('apikey_store', { name: bkMarkName(address), key: bkDate() });
    } catch (e) {
      // the box stays open: the check can be recorded once the keychain takes it
      msg.textContent = 'The copy matches, but the backup could not be recorded in this computer\'s keychain: ' + errText(e);
      return;
    }
  }
  bkHide();
  msg.textContent = '';
  await bkStatus();
}

// The box breaks its lines only between words, so that no word of a phrase is written down in
// two pieces; a raw key, one word longer than a line, breaks anywhere.
function rvShow(...parts) {
  const out = $$('rvOut');
  out.replaceChildren(...parts);
  out.classList.remove('hidden');
}

async function rvGo() {
  if (!inKrellEarly()) { rvShow('Desktop app only.'); return; }
  const pw = $$('rvPw');
  const asked = ask();
  // The reveal's read of the store is its only one (each read is a keyring prompt while the
  // keyring is locked): the unlocked slot is asked without the store, the name is the shown one.
  const name = shownAccount();
  try {
    if (!name || !(await inv('signer_address'))) throw new Error('unlock the wallet first');
    const r = await inv('account_reveal', { name, password: pw.value });
    if (!asked.live()) return;
    const kind = Array.isArray(r) ? r[0] : null;
    const secret = Array.isArray(r) ? String(r[1]) : '';
    if (kind === 'phrase') rvShow(secret);
    else rvShow('This account was imported from a raw key:\n', el('span', { class: 'break-all', text: secret }));
    $$('rvHide').classList.remove('hidden');
    pw.value = '';
  } catch (e) {
    if (!asked.live()) return;
    const t = errText(e);
    rvShow(t === 'wrong password' ? WRONG_PASSWORD : 'Could not show it: ' + t);
  }
}

function rvHide() {
  const out = $$('rvOut');
  out.textContent = '';
  out.classList.add('hidden');
  $$('rvHide').classList.add('hidden');
}

// Empties and hides everything revealed of the account shown until now, with its typed
// password, and disarms the export; a reveal still under way shows nothing when it ends.
export function bkForget() {
  if (!$$('bkKey')) return;
  if (bkArmed) bkDisarm();
  bkHide();
  rvHide();
  $$('rvPw').value = '';
}

export function backupBind() {
  bindClick('rvGo', rvGo);
  enterPresses('rvPw', 'rvGo');
  bindClick('rvHide', rvHide);
  bindClick('bkReveal', bkReveal);
  bindClick('bkHide', bkHide);
  bindClick('bkConfirm', bkConfirm);
  enterPresses('bkVerify', 'bkConfirm');
}

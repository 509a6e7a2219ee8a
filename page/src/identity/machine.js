// This installation as a machine of the rail: its id, its registration under a label, and the
// e-mail address its mail goes to (a mailed code plus the machine's signature).
import { inKrellEarly } from '../core/bridge.js';
import { $$, bindClick, el, enterPresses, errText, keptText, orMark, quietly } from '../core/helpers.js';
import { machineId } from '../core/machine-id.js';
import { onePress } from '../core/press.js';
import { challengeExchange, railAction } from '../core/rail.js';
import { ask } from '../core/shown.js';
import { suRender } from '../shell/overview.js';

export function machineLabel(text) {
  const t = String(text === null || text === undefined ? '' : text);
  return Array.from(t || 'this computer').slice(0, 60).join('');
}

// The registration and the e-mail link are signed by the account shown: their texts belong to
// it, kept for it while another is shown.
async function mcRegister() {
  const out = $$('mcOut');
  if (!inKrellEarly()) { out.textContent = 'Desktop app only.'; return; }
  const say = keptText(ask(), 'machine', out);
  const id = machineId();
  const label = machineLabel($$('mcLabel').value);
  say('Requesting challenge…');
  try {
    const r = await challengeExchange(
      { method: 'POST', path: '/api/machine/challenge', body: { action: 'register', machineId: id, extra: { label } } },
      { path: '/api/machine/register', body: { machineId: id, label }, fallback: 'register_failed' },
      (step) => { if (step === 'sign') say('Signing on this machine…'); });
    say('✅ Registered as "' + orMark(r.machine && r.machine.label) + '".');
  } catch (e) {
    say('Could not register: ' + errText(e));
  }
}

export function isEmail(s) {
  return /^[^@\s]+@[^@\s]+\.[^@\s]+$/.test(String(s));
}

async function meSend() {
  const out = $$('meOut');
  const email = $$('meEmail').value.trim().toLowerCase();
  if (!inKrellEarly()) { out.textContent = 'Desktop app only.'; return; }
  if (!isEmail(email)) { out.textContent = 'That does not look like an email address.'; return; }
  const asked = ask();
  const say = keptText(asked, 'email', out);
  say('Sending a code to ' + email + '…');
  try {
    await railAction('/api/machine/email/start', { machineId: machineId(), email }, 'could not send', { messageFirst: true });
    // the code step opens for the account that asked, when it is shown
    asked.keep('email', () => {
      $$('meStep2').classList.remove('hidden');
      $$('meCode').focus();
      out.textContent = '📧 Code sent. It is valid for 10 minutes.';
    });
  } catch (e) {
    say('Could not send the code: ' + errText(e));
  }
}

// A link whose answer was lost: the rail may have linked the address all the same.
function meUnansweredText(email) {
  return '. The rail may have linked ' + email + ' all the same: check the Overview\'s setup checklist before linking again.';
}

export function meLinkFailText(t) {
  if (t === 'wrong code') return 'That code is not right — check the email and try again.';
  if (t === 'code expired') return 'That code expired. Press "Send code" for a fresh one.';
  return 'Could not link it: ' + t;
}

async function meVerify() {
  const out = $$('meOut');
  const email = $$('meEmail').value.trim().toLowerCase();
  const code = $$('meCode').value.trim();
  if (!inKrellEarly()) { out.textContent = 'Desktop app only.'; return; }
  const asked = ask();
  const say = keptText(asked, 'email', out);
  say('Checking the code and signing on this machine…');
  const id = machineId();
  try {
    const r = await challengeExchange(
      { method: 'POST', path: '/api/machine/challenge', body: { action: 'email', machineId: id, extra: { email } } },
      { path: '/api/machine/email/verify', body: { machineId: id, email, code }, fallback: 'verify_failed', messageFirst: true });
    asked.keep('email', () => {
      meStepClose();
      out.replaceChildren(el('span', { class: 'text-green-400', text: '✅ Linked. ' }),
        'Mail for the businesses on this machine now reaches ' + orMark(r.email) + '.');
      quietly(suRender);
    });
  } catch (e) {
    say(meLinkFailText(errText(e)) + (e && e.mayBeDone ? meUnansweredText(email) : ''));
    // a link the rail may have made shows in the checklist
    if (e && e.mayBeDone) quietly(suRender);
  }
}

// The code step closed, its code emptied.
function meStepClose() {
  $$('meStep2').classList.add('hidden');
  $$('meCode').value = '';
}

// Leaving the account: what its registration and e-mail link said goes (one still under way
// keeps its texts for it), and the code step it opened closes.
export function machineForget() {
  const out = $$('mcOut');
  if (!out) return;
  out.textContent = '';
  $$('meOut').textContent = '';
  meStepClose();
}

// The e-mail steps share one run: a fresh code asked for while a link runs would replace the
// code the link is checking.
const EMAIL_BUTTONS = ['meSend', 'meVerify'];

export function machineBind() {
  bindClick('mcRegister', () => onePress('machine registration', 'mcRegister', mcRegister));
  bindClick('meSend', () => onePress('e-mail link', EMAIL_BUTTONS, meSend));
  bindClick('meVerify', () => onePress('e-mail link', EMAIL_BUTTONS, meVerify));
  enterPresses('mcLabel', 'mcRegister');
  enterPresses('meEmail', 'meSend');
  enterPresses('meCode', 'meVerify');
}

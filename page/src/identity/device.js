// The device key panel: the key's status, its creation, and the ownership proof it signs.
import { inKrell, invoke } from '../core/bridge.js';
import { $$, addressed, bindClick, el, errText } from '../core/helpers.js';
import { ask } from '../core/shown.js';

const PROOF_TEXT = 'Corvane Wallet — ownership proof';
// The output line of create and sign: the latest of them writes it.
const DK_OUT = 'device key output';

export async function dkInit() {
  const st = $$('dkStatus');
  if (!st) return;
  if (!inKrell()) {
    st.textContent = 'Open Corvane Wallet on the desktop to create your on-device key — the browser preview is read-only.';
    return;
  }
  // the latest status read of the account shown sets the panel
  const asked = ask('device key status');
  try {
    const s = await invoke('signer_status');
    if (!asked.live()) return;
    if (s && s.exists === true) {
      st.replaceChildren(
        el('span', { class: 'text-gray-400', text: 'This computer signs as ' }),
        el('span', { class: 'grad-text mono font-semibold addr', text: s.address }));
      $$('dkSign').disabled = false;
      const c = $$('dkCreate');
      c.disabled = true;
      c.textContent = 'Device key exists';
      $$('dkClaim').disabled = false;
    } else {
      st.textContent = 'No device key yet — create one to hold your signing key on this computer.';
      $$('dkCreate').disabled = false;
    }
  } catch (e) {
    if (asked.live()) st.textContent = 'Signer error: ' + errText(e);
  }
}

async function dkCreate() {
  const st = $$('dkStatus');
  st.textContent = 'Generating…';
  const asked = ask(DK_OUT);
  try {
    const g = await invoke('signer_generate');
    await dkInit();
    if (asked.live()) $$('dkOut').replaceChildren(...addressed('Created — address ' + (g && g.address)));
  } catch (e) {
    if (asked.live()) st.textContent = 'Could not create key: ' + errText(e);
  }
}

async function dkSign() {
  const out = $$('dkOut');
  out.textContent = 'Signing…';
  const asked = ask(DK_OUT);
  try {
    const sig = await invoke('signer_sign_message', { message: PROOF_TEXT });
    if (asked.live()) out.textContent = 'Signed "' + PROOF_TEXT + '"  →  ' + sig;
  } catch (e) {
    if (asked.live()) out.textContent = 'Sign failed: ' + errText(e);
  }
}

// Leaving the account: the proof it signed (and the address it created) go.
export function dkForget() {
  const out = $$('dkOut');
  if (out) out.textContent = '';
}

export function deviceBind() {
  bindClick('dkCreate', dkCreate);
  bindClick('dkSign', dkSign);
}

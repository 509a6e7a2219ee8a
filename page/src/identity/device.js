// The device key panel: the key's status, its creation, and the ownership proof it signs.
import { inKrell, invoke } from '../core/bridge.js';
import { $$, bindClick, el, errText } from '../core/helpers.js';

const PROOF_TEXT = 'Corvane Wallet — ownership proof';

export async function dkInit() {
  const st = $$('dkStatus');
  if (!st) return;
  if (!inKrell()) {
    st.textContent = 'Open Corvane Wallet on the desktop to create your on-device key — the browser preview is read-only.';
    return;
  }
  try {
    const s = await invoke('signer_status');
    if (s && s.exists === true) {
      st.replaceChildren(
        el('span', { class: 'text-gray-400', text: 'This computer signs as ' }),
        el('span', { class: 'grad-text mono font-semibold break-all', text: s.address }));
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
    st.textContent = 'Signer error: ' + errText(e);
  }
}

async function dkCreate() {
  const st = $$('dkStatus');
  st.textContent = 'Generating…';
  try {
    const g = await invoke('signer_generate');
    await dkInit();
    $$('dkOut').textContent = 'Created — address ' + (g && g.address);
  } catch (e) {
    st.textContent = 'Could not create key: ' + errText(e);
  }
}

async function dkSign() {
  const out = $$('dkOut');
  out.textContent = 'Signing…';
  try {
    const sig = await invoke('signer_sign_message', { message: PROOF_TEXT });
    out.textContent = 'Signed "' + PROOF_TEXT + '"  →  ' + sig;
  } catch (e) {
    out.textContent = 'Sign failed: ' + errText(e);
  }
}

export function deviceBind() {
  bindClick('dkCreate', dkCreate);
  bindClick('dkSign', dkSign);
}

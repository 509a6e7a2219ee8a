// The device key panel and its ownership proof, the claim of a name's rail API key, and one
// paid capability call made as the business with that key.

const PROOF_TEXT = 'Corvane Wallet — ownership proof';

async function dkInit() {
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

const CLAIM_ERRORS = {
  not_owner: 'this device key does not own that name on-chain — transfer the name to the device address first',
  name_not_registered: 'that name is not registered',
  bad_or_expired_nonce: 'the challenge expired — try again',
  expired_nonce: 'the challenge expired — try again',
  bad_signature: 'the signature was rejected — try again',
  too_many_pending: 'the rail is busy — try again in a few minutes',
};

function claimFailText(e) {
  const code = errText(e);
  return 'Claim failed: ' + (Object.prototype.hasOwnProperty.call(CLAIM_ERRORS, code) ? CLAIM_ERRORS[code] : code);
}

async function dkClaim() {
  const out = $$('dkClaimOut');
  const name = normName($$('dkName').value);
  if (!name) { out.textContent = 'Enter a name first.'; return; }
  out.textContent = 'Requesting challenge…';
  try {
    const r = await challengeExchange(
      { method: 'GET', path: '/api/wallet/challenge?name=' + enc(name) },
      { path: '/api/wallet/apikey', body: { name }, fallback: 'claim_failed' },
      (step) => {
        out.textContent = step === 'sign' ? 'Signing with the device key…' : 'Verifying ownership on-chain…';
      });
    await invoke('apikey_store', { name: r.name, key: r.apiKey });
    out.textContent = 'Key for ' + r.name + '.quorl stored in this computer\'s keychain (' +
      String(r.apiKey).slice(0, 14) + '…). Claiming again rotates it.';
  } catch (e) {
    out.textContent = claimFailText(e);
  }
}

// "provider#capability[#…]" as {provider, capability}, trimmed and lower-cased.
function actTarget(text) {
  const parts = String(text === null || text === undefined ? '' : text).trim().toLowerCase().split('#');
  return { provider: parts[0] || '', capability: parts.length > 1 ? parts[1] : '' };
}

// The texts of a finished call: the output and, when the second read gave credits, the balance.
function actResultText(name, t, reply, before, after) {
  const r = reply && typeof reply === 'object' ? reply : {};
  const c2 = after && typeof after === 'object' ? after.credits : undefined;
  const bal = c2 !== undefined && c2 !== null && c2 !== '' && Number(c2) !== 0
    ? name + '.quorl credits: ' + c2 + ' NUVUSD' : null;
  if (r.ok !== true) {
    let s = 'Call failed: ' + (r.error ? r.error : 'unknown');
    if (r.detail) s += ' — ' + r.detail;
    if (r.refunded === true) s += '  (the charge was refunded)';
    return { out: s, bal };
  }
  const split = r.split && typeof r.split === 'object' ? r.split : {};
  const lines = [
    '✅ ' + t.provider + '.quorl#' + t.capability + ' answered.',
    'output:  ' + JSON.stringify(r.output === undefined ? null : r.output),
    'charged: ' + r.charged + ' NUVUSD — split 70/20/10 → provider ' + split.provider +
      ' · referrer ' + split.referrer + ' · platform ' + split.platform,
  ];
  if (before && typeof before === 'object' && after && typeof after === 'object') {
    lines.push('credits: ' + before.credits + ' → ' + after.credits);
  }
  return { out: lines.join('\n'), bal };
}

async function actCall() {
  const out = $$('actOut');
  if (!inKrell()) { out.textContent = 'Desktop app only — the business key lives in this computer\'s keychain.'; return; }
  const name = normName($$('actName').value);
  const t = actTarget($$('actTarget').value);
  if (!name || !t.provider || !t.capability) { out.textContent = 'Fill your name and provider#capability.'; return; }
  const key = await nameKey(name);
  if (!key) {
    out.textContent = 'No stored key for "' + name + '" — claim it in the Device key panel first.';
    return;
  }
  out.textContent = 'Calling ' + t.provider + '.quorl#' + t.capability + '…';
  const credits = () => railMaybe('/api/wallet/credits/' + enc(name), key);
  const before = await credits();
  let reply;
  try {
    reply = await railPost('/api/sld/' + enc(t.provider) + '/invoke',
      { capability: t.capability, input: { message: $$('actMsg').value } }, key);
  } catch (e) {
    reply = { error: errText(e) };
  }
  const after = await credits();
  const res = actResultText(name, t, reply, before, after);
  if (res.bal) $$('actBal').textContent = res.bal;
  out.textContent = res.out;
}

function deviceBind() {
  bindClick('actCall', actCall);
  bindClick('dkCreate', dkCreate);
  bindClick('dkSign', dkSign);
  bindClick('dkClaim', dkClaim);
  onEnter('dkName', () => { if (!$$('dkClaim').disabled) dkClaim(); });
}

onStart(11, deviceBind);
onStart(12, dkInit);

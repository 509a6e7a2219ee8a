// The claim of a name's rail API key: a challenge signed by the device key, the issued key
// stored in the credential store.
import { invoke } from '../core/bridge.js';
import { $$, bindClick, errText, onEnter } from '../core/helpers.js';
import { challengeExchange, enc, normName } from '../core/rail.js';

const CLAIM_ERRORS = {
  not_owner: 'this device key does not own that name on-chain — transfer the name to the device address first',
  name_not_registered: 'that name is not registered',
  bad_or_expired_nonce: 'the challenge expired — try again',
  expired_nonce: 'the challenge expired — try again',
  bad_signature: 'the signature was rejected — try again',
  too_many_pending: 'the rail is busy — try again in a few minutes',
};

export function claimFailText(e) {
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

export function apikeyBind() {
  bindClick('dkClaim', dkClaim);
  onEnter('dkName', () => { if (!$$('dkClaim').disabled) dkClaim(); });
}

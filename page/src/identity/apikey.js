// The claim of a name's rail API key: a challenge signed by the device key, the issued key
// stored in the credential store.
import { invoke } from '../core/bridge.js';
import { $$, bindClick, enterPresses, errText, keptText } from '../core/helpers.js';
import { challengeExchange, enc, normName } from '../core/rail.js';
import { ask } from '../core/shown.js';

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

// The refusal of a claim answer whose key is for another name than the one claimed: the key
// goes only to the entry of the claimed name, so the rail cannot pick another entry.
function claimNameRefusal(claimed, answered) {
  return 'the rail\'s answer is for ' + (typeof answered === 'string' ? '"' + answered + '"' : 'no name') +
    ', not "' + claimed + '" — nothing was stored';
}

// The refusal of a claim answer that says ok but carries no key.
const CLAIM_NO_KEY = 'the rail\'s answer carries no key — nothing was stored';

// A claim whose issued key the keychain refused: the rail has rotated the name's key by then.
function claimUnstoredText(name, e) {
  return 'Claim failed: the rail issued a new key for ' + name + '.quorl, but this computer\'s keychain could not store it (' +
    errText(e) + '). The key stored before no longer works: claim again once the keychain is open.';
}

// A claim whose answer was lost: the rail may have rotated the key all the same.
function claimUnansweredText(name) {
  return '. The rail may have taken the claim all the same and issued a new key for ' + name +
    '.quorl: the key stored before may no longer work — claim again.';
}

function claimRunningText(name) {
  return 'A claim for ' + name + '.quorl is still running — wait for its answer before claiming again.';
}

// The names with a claim under way: a claim rotates the name's key, so a second one whose answer
// came first would leave the key it revoked in the keychain.
const CLAIMING = new Set();

async function dkClaim() {
  const out = $$('dkClaimOut');
  const name = normName($$('dkName').value);
  if (!name) { out.textContent = 'Enter a name first.'; return; }
  if (CLAIMING.has(name)) { out.textContent = claimRunningText(name); return; }
  CLAIMING.add(name);
  // the claim's texts belong to the account that pressed: kept for it while another is shown
  const asked = ask();
  const say = keptText(asked, 'claim', out);
  say('Requesting challenge…');
  try {
    const r = await challengeExchange(
      { method: 'GET', path: '/api/wallet/challenge?name=' + enc(name) },
      { path: '/api/wallet/apikey', body: { name }, fallback: 'claim_failed' },
      (step) => {
        say(step === 'sign' ? 'Signing with the device key…' : 'Verifying ownership on-chain…');
      });
    if (r.name !== name) throw new Error(claimNameRefusal(name, r.name));
    if (typeof r.apiKey !== 'string' || !r.apiKey) throw new Error(CLAIM_NO_KEY);
    try {
      await invoke('apikey_store', { name, key: r.apiKey });
    } catch (e) {
      say(claimUnstoredText(name, e));
      return;
    }
    say('Key for ' + name + '.quorl stored in this computer\'s keychain (' +
      String(r.apiKey).slice(0, 14) + '…). Claiming again rotates it.');
  } catch (e) {
    say(claimFailText(e) + (e && e.mayBeDone ? claimUnansweredText(name) : ''));
  } finally {
    CLAIMING.delete(name);
  }
}

// Leaving the account: what its claims said goes (a claim still under way keeps its texts for it).
export function claimForget() {
  const out = $$('dkClaimOut');
  if (out) out.textContent = '';
}

export function apikeyBind() {
  bindClick('dkClaim', dkClaim);
  enterPresses('dkName', 'dkClaim');
}

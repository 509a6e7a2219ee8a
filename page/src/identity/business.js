// Acting as the business: one paid capability call made with a name's stored API key, and the
// name's credits before and after.
import { inKrell } from '../core/bridge.js';
import { $$, bindClick, errText, keptText, orMark } from '../core/helpers.js';
import { enc, nameKey, normName, railMaybe, railPost } from '../core/rail.js';
import { ask } from '../core/shown.js';
import { onePress } from '../core/press.js';

// "provider#capability[#…]" as {provider, capability}, trimmed and lower-cased.
export function actTarget(text) {
  const parts = String(text === null || text === undefined ? '' : text).trim().toLowerCase().split('#');
  return { provider: parts[0] || '', capability: parts.length > 1 ? parts[1] : '' };
}

// The texts of a finished call: the output and, when the second read gave credits, the balance
// (zero included: a call may spend the last of them). A figure the replies left out reads "?".
export function actResultText(name, t, reply, before, after) {
  const r = reply && typeof reply === 'object' ? reply : {};
  const c2 = after && typeof after === 'object' ? after.credits : undefined;
  const bal = c2 !== undefined && c2 !== null && c2 !== ''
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
    'charged: ' + orMark(r.charged) + ' NUVUSD — split 70/20/10 → provider ' + orMark(split.provider) +
      ' · referrer ' + orMark(split.referrer) + ' · platform ' + orMark(split.platform),
  ];
  if (before && typeof before === 'object' && after && typeof after === 'object') {
    lines.push('credits: ' + orMark(before.credits) + ' → ' + orMark(after.credits));
  }
  return { out: lines.join('\n'), bal };
}

async function actCall() {
  const out = $$('actOut');
  if (!inKrell()) { out.textContent = 'Desktop app only — the business key lives in this computer\'s keychain.'; return; }
  // a paid call: its texts belong to the account that pressed, kept for it while another is shown
  const asked = ask();
  const say = keptText(asked, 'act', out);
  const name = normName($$('actName').value);
  const t = actTarget($$('actTarget').value);
  // a press that cannot call leaves nothing of the name called before
  const sayBal = keptText(asked, 'actBal', $$('actBal'));
  if (!name || !t.provider || !t.capability) { sayBal(''); say('Fill your name and provider#capability.'); return; }
  let key;
  try {
    key = await nameKey(name);
  } catch (e) {
    sayBal('');
    say(errText(e));
    return;
  }
  if (!key) {
    sayBal('');
    say('No stored key for "' + name + '" — claim it in the Device key panel first.');
    return;
  }
  say('Calling ' + t.provider + '.quorl#' + t.capability + '…');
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
  if (res.bal) sayBal(res.bal);
  say(res.out);
}

// Leaving the account: what its calls said goes (a call still under way keeps its texts for it).
export function actForget() {
  const out = $$('actOut');
  if (!out) return;
  out.textContent = '';
  $$('actBal').textContent = '';
}

export function businessBind() {
  bindClick('actCall', () => onePress('business call', 'actCall', actCall));
}

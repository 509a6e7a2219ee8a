// Bringing a vaulted chip onto this machine: the desk's fee paid on the chain, then the rail
// queues the vault's transfer to the machine registered under this install's id.
import { $$, bindClick, errText, isAddress, orMark, quietly } from '../core/helpers.js';
import { paidLine, paidMayCount, payKind, payOnChain, railDecimal } from '../core/payment.js';
import { railPost } from '../core/rail.js';
import { machineId } from '../core/machine-id.js';
import { ask } from '../core/shown.js';
import { linesScan } from './lines.js';

let _mvQuote = null;
const MOVE_SCAN_DELAY_MS = 45000;

const MOVE_CODES = {
  machine_not_tagged: 'Link an email to this machine first — otherwise the business would arrive somewhere nobody is watching.',
  not_custodied: 'That chip is not in the QUORL vault. If it is already in your own wallet, it is yours to move directly — no fee, no permission needed.',
  not_yours: 'That chip belongs to a different email than the one linked to this machine.',
  unknown_machine: 'Register this machine first (Account & backup).',
};

export function mvFeeNoteText(q) {
  if (!q || typeof q !== 'object' || !q.free || typeof q.free !== 'object') return '';
  return orMark(q.feeNuvusd) + ' NUVUSD, one-time per chip — it buys speed, not permission: the free route is the same move after ' +
    orMark(q.free.waitHours) + ' hours.';
}

// Only the latest quote is cached and noted: an earlier one answered later would bring back the
// fee it replaced. Gives its own answer (null when it failed), for the press that asked for it.
export async function mvQuote() {
  const note = $$('mvFeeNote');
  const asked = ask('move quote');
  try {
    const q = await railPost('/api/chip/move/quote', {});
    if (asked.live()) {
      _mvQuote = q;
      note.textContent = mvFeeNoteText(q);
    }
    return q;
  } catch (_) {
    if (asked.live()) note.textContent = '';
    return null;
  }
}

// Whether a quote names what its fee payment needs: the desk's address, the token and the fee.
function mvPayable(q) {
  return !!q && typeof q === 'object' && isAddress(q.to) && isAddress(q.nuvusd) && railDecimal(q.feeNuvusd) !== null;
}

export function isChipName(s) {
  return /^[a-z0-9-]+\.[a-z0-9-]+$/.test(String(s));
}

export function mvFailText(e, hash, how) {
  const t = errText(e);
  let s = 'Could not move it: ' + (Object.prototype.hasOwnProperty.call(MOVE_CODES, t) ? MOVE_CODES[t] : t);
  if (hash) s += '\n\n' + paidLine('FEE', hash, how) + (paidMayCount(how) ? '\nKeep that hash; the desk can settle it manually.' : '');
  else s += '\nNo payment left this device.';
  return s;
}

payKind('chip move', {
  texts: () => ({
    shortfall: (x) => 'This device holds less than ' + x.amount + ' NUVUSD.',
    sign: (x) => '1/3 signing the ' + x.amount + ' NUVUSD fee…',
    broadcast: '2/3 broadcasting…',
    paid: (hash) => '2/3 paid — tx ' + hash + '\n3/3 asking the vault to move it…',
    success: (reply) => '✅ Paid and queued. ' + (reply && reply.message ? reply.message : '') +
      '\nPress "Detect my chips" in a minute to see it arrive.',
    failure: mvFailText,
  }),
  after: () => { setTimeout(() => quietly(linesScan), MOVE_SCAN_DELAY_MS); },
});

function mvGo() {
  const out = $$('mvOut');
  let chip = null;
  let q = null;
  return payOnChain({
    kind: 'chip move',
    out,
    check: async () => {
      chip = $$('mvChip').value.trim().toLowerCase();
      if (!isChipName(chip)) return 'Write it as sub.line — for example jolt.vesk';
      // a quote this press asked for is its own, even when a newer one has replaced it on the page;
      // a held one the payment cannot stand on is asked for again
      q = mvPayable(_mvQuote) ? _mvQuote : await mvQuote();
      if (!mvPayable(q)) return 'The desk is not reachable right now.';
      return undefined;
    },
    quote: async () => ({ token: q.nuvusd, to: q.to, chainId: 137, amount: String(q.feeNuvusd) }),
    register: () => ({ path: '/api/chip/move', body: { machineId: machineId(), chip }, fallback: 'move_failed', messageFirst: true }),
  });
}

export function moveBind() {
  bindClick('mvGo', mvGo);
}

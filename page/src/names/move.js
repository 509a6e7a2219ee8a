// Bringing a vaulted chip onto this machine: the desk's fee paid on the chain, then the rail
// queues the vault's transfer to the machine registered under this install's id.
import { inKrell } from '../core/bridge.js';
import { $$, bindClick, errText, quietly } from '../core/helpers.js';
import { payOnChain } from '../core/payment.js';
import { railAction, railPost } from '../core/rail.js';
import { machineId } from '../identity/machine.js';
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
  return q.feeNuvusd + ' NUVUSD, one-time per chip — it buys speed, not permission: the free route is the same move after ' +
    q.free.waitHours + ' hours.';
}

export async function mvQuote() {
  const note = $$('mvFeeNote');
  try {
    const q = await railPost('/api/chip/move/quote', {});
    _mvQuote = q;
    note.textContent = mvFeeNoteText(q);
  } catch (_) {
    note.textContent = '';
  }
}

export function isChipName(s) {
  return /^[a-z0-9-]+\.[a-z0-9-]+$/.test(String(s));
}

export function mvFailText(e, hash) {
  const t = errText(e);
  let s = 'Could not move it: ' + (Object.prototype.hasOwnProperty.call(MOVE_CODES, t) ? MOVE_CODES[t] : t);
  if (hash) s += '\n\n💰 YOUR FEE WENT THROUGH — tx ' + hash + '\nKeep that hash; the desk can settle it manually.';
  else s += '\nNo payment left this device.';
  return s;
}

async function mvGo() {
  const out = $$('mvOut');
  const chip = $$('mvChip').value.trim().toLowerCase();
  if (!inKrell()) { out.textContent = 'Desktop app only.'; return null; }
  if (!isChipName(chip)) { out.textContent = 'Write it as sub.line — for example jolt.vesk'; return null; }
  if (!_mvQuote) await mvQuote();
  const q = _mvQuote;
  if (!q || typeof q !== 'object' || !q.to) { out.textContent = 'The desk is not reachable right now.'; return null; }
  const fee = q.feeNuvusd;
  return payOnChain({
    key: 'move:' + chip,
    out,
    quote: async () => ({ token: q.nuvusd, to: q.to, chainId: 137, amount: String(fee) }),
    texts: {
      shortfall: () => 'This device holds less than ' + fee + ' NUVUSD.',
      sign: '1/3 signing the ' + fee + ' NUVUSD fee…',
      broadcast: '2/3 broadcasting…',
      paid: (hash) => '2/3 paid — tx ' + hash + '\n3/3 asking the vault to move it…',
      success: (reply) => '✅ Paid and queued. ' + (reply && reply.message ? reply.message : '') +
        '\nPress "Detect my chips" in a minute to see it arrive.',
      failure: mvFailText,
    },
    register: (hash) => railAction('/api/chip/move', { machineId: machineId(), chip, txHash: hash }, 'move_failed', { messageFirst: true }),
    after: () => { setTimeout(() => quietly(linesScan), MOVE_SCAN_DELAY_MS); },
  });
}

export function moveBind() {
  bindClick('mvGo', mvGo);
}

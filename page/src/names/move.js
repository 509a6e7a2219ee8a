// Bringing a vaulted chip onto this machine: the desk's fee paid on the chain, then the rail
// queues the vault's transfer to the machine registered under this install's id.
import { $$, bindClick, errText, isAddress, orMark, quietly } from '../core/helpers.js';
import { paidLine, paidMayCount, payKind, payOnChain, railDecimal, toUnits } from '../core/payment.js';
import { enc, railMaybe, railPost } from '../core/rail.js';
import { machineId } from '../core/machine-id.js';
import { ask } from '../core/shown.js';
import { linesScan } from './lines.js';

let _mvQuote = null;
// The fee, in smallest units, that the page last showed the user (the note, or a move's stop
// text); null while none is shown. A move pays only this fee.
let _mvShownFee = null;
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
      _mvShownFee = note.textContent ? mvFeeUnits(q) : null;
    }
    return q;
  } catch (_) {
    if (asked.live()) {
      note.textContent = '';
      _mvShownFee = null;
    }
    return null;
  }
}

// A quote's fee in smallest units, or null when it names none that can be paid.
function mvFeeUnits(q) {
  if (!q || typeof q !== 'object' || railDecimal(q.feeNuvusd) === null) return null;
  try {
    const u = toUnits(q.feeNuvusd);
    return u >= 0n ? u : null;
  } catch (_) {
    return null;
  }
}

// The stop of a move whose desk asks another fee than the one shown: nothing is signed, and the
// fee it names is the one the next press pays.
export function mvFeeChangedText(q) {
  return 'The desk\'s fee is now ' + q.feeNuvusd + ' NUVUSD, not the fee shown — nothing was signed. Press "Move it here" again to pay ' +
    q.feeNuvusd + ' NUVUSD.';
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
  forGood: ['not_custodied'],
});

// Whether the rail's seats say the chip is held by nobody: a chip bought by e-mail is a seat
// sold, so a free seat was never put in the vault. A line the rail does not sell tells nothing.
async function mvNobodyHolds(chip) {
  const [handle, line] = chip.split('.');
  const seat = await railMaybe('/api/pool/check?parent=' + enc(line) + '&name=' + enc(handle));
  return !!seat && seat.available === true;
}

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
      if (await mvNobodyHolds(chip)) return mvFailText(new Error('not_custodied'));
      // the press pays the fee shown: a held quote of that fee is paid; otherwise a quote is asked
      // for (its own, even when a newer one has replaced it on the page), and a fee other than the
      // one shown is shown and stops the press
      const shown = _mvShownFee;
      const held = _mvQuote;
      if (mvPayable(held) && shown !== null && mvFeeUnits(held) === shown) {
        q = held;
        return undefined;
      }
      q = await mvQuote();
      if (!mvPayable(q)) return 'The desk is not reachable right now.';
      if (shown === null || mvFeeUnits(q) !== shown) {
        _mvShownFee = mvFeeUnits(q);
        return mvFeeChangedText(q);
      }
      return undefined;
    },
    item: () => 'chip ' + $$('mvChip').value.trim().toLowerCase(),
    quote: async () => ({ token: q.nuvusd, to: q.to, chainId: 137, amount: String(q.feeNuvusd) }),
    register: () => ({ path: '/api/chip/move', body: { machineId: machineId(), chip }, fallback: 'move_failed', messageFirst: true }),
  });
}

export function moveBind() {
  bindClick('mvGo', mvGo);
}

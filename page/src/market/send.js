// Sending NUVUSD to an address or to the owner of a name: resolved on the chain, confirmed by
// the user, signed on the device; it ends on the chain. From the broadcast on, the hash is the
// first line of srOut.
import { Contract, getAddress, ZeroAddress } from 'ethers';
import { inKrell } from '../core/bridge.js';
import { $$, askConfirm, bindClick, errText, isAddress, numberOfText, plainDecimal, valueOfField } from '../core/helpers.js';
import { payOnChain } from '../core/payment.js';
import { cfg, CFG, provider } from '../core/rail.js';

const SEND_REGISTRY_ABI = ['function ownerOfName(string) view returns (address)'];

async function srResolve(text) {
  const t = String(text === null || text === undefined ? '' : text);
  if (isAddress(t)) return { address: getAddress(t), label: t.slice(0, 10) + '…' };
  await cfg();
  const name = t.toLowerCase().replace(/\.quorl$/, '');
  let owner;
  try {
    owner = await new Contract(CFG.registry, SEND_REGISTRY_ABI, provider).ownerOfName(name);
  } catch (_) {
    owner = null;
  }
  if (!owner || owner === ZeroAddress) {
    throw new Error('"' + name + '" has no owner in the registry. For chip names, paste the owner\'s 0x address instead.');
  }
  const address = getAddress(owner);
  return { address, label: name + '.quorl (' + address.slice(0, 10) + '…)' };
}

// A transfer that was mined but failed is not "pending": say so, under the hash.
function sendFailedOnChain(e) {
  return !!e && (e.code === 'CALL_EXCEPTION' || e.message === 'transaction failed on chain');
}

async function srSend() {
  const out = $$('srOut');
  if (!inKrell()) { out.textContent = 'Desktop app only.'; return; }
  const to = String(valueOfField('srTo')).trim();
  const n = numberOfText(valueOfField('srAmt'));
  const amount = Number.isFinite(n) ? n : 0;
  if (!to || !(amount > 0)) { out.textContent = 'Who, and how much?'; return; }
  const shown = plainDecimal(amount);
  let dest = null;
  await payOnChain({
    key: 'send',
    out,
    button: $$('srSend'),
    quote: async (c, from) => {
      dest = await srResolve(to);
      if (dest.address.toLowerCase() === String(from).toLowerCase()) throw new Error("that is this device's own address");
      return { token: c.nuvusd, to: dest.address, chainId: c.chainId, amount: shown };
    },
    confirm: () => askConfirm('Send ' + shown + ' NUVUSD to ' + dest.label + '?\nThis is a real on-chain transfer and cannot be undone.'),
    texts: {
      shortfall: () => 'Not sent: device holds less than ' + shown + ' NUVUSD on-chain',
      cancelled: 'Cancelled.',
      sign: 'Signing on this device…',
      broadcasted: (hash) => 'tx ' + hash + '\nwaiting for confirmation…',
      success: (r, hash) => 'tx ' + hash + '\n✅ ' + shown + ' NUVUSD sent to ' + dest.label + '.',
      failure: (e, hash) => {
        if (!hash) return 'Not sent: ' + errText(e);
        if (sendFailedOnChain(e)) return 'tx ' + hash + '\n❌ The transfer failed on chain: ' + errText(e);
        return 'tx ' + hash + '\nBroadcast; confirmation still pending — the hash above is your proof.';
      },
    },
  });
}

export function sendBind() {
  bindClick('srSend', srSend);
}

// Sending NUVUSD to an address or to the owner of a name: resolved on the chain, confirmed by
// the user, signed on the device; it ends on the chain. From the broadcast on, the hash is the
// first line of srOut.
import { Contract, getAddress, ZeroAddress } from 'ethers';
import { $$, askConfirm, bindClick, enterPresses, errText, isAddress, sentence, valueOfField } from '../core/helpers.js';
import { AMOUNT_TOO_FINE, payKind, payOnChain, typedAmount } from '../core/payment.js';
import { cfg, CFG, provider, unspendableRecipient } from '../core/rail.js';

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
  return { address, name, label: name + '.quorl (' + address.slice(0, 10) + '…)' };
}

payKind('send', {
  texts: (f) => ({
    shortfall: () => 'Not sent: device holds less than ' + f.amount + ' NUVUSD on-chain',
    cancelled: 'Cancelled.',
    sign: 'Signing on this device…',
    broadcasted: (hash) => 'tx ' + hash + '\nwaiting for confirmation…',
    success: (r, hash) => 'tx ' + hash + '\n✅ ' + sentence(f.amount + ' NUVUSD sent to ' + f.label),
    failure: (e, hash, how) => {
      if (!hash) return 'Not sent: ' + errText(e);
      if (how === 'maybe') return 'tx ' + hash + '\nNo answer from the node (' + errText(e) + ') — the transfer may have gone through; the hash above is your proof.';
      if (how === 'unheard') return 'tx ' + hash + '\nNo chain node has shown it has the transfer yet (' + errText(e) + ') — it is handed again until the chain decides.';
      if (how === 'replaced') return 'tx ' + hash + '\n❌ The transfer was replaced on the chain and did not go through.';
      if (how === 'passed') return 'tx ' + hash + '\n❌ The transfer never reached the chain: another transaction took its nonce first.';
      if (how === 'reverted') return 'tx ' + hash + '\n❌ The transfer failed on chain: ' + errText(e);
      return 'tx ' + hash + '\nBroadcast; confirmation still pending — the hash above is your proof.';
    },
  }),
});

function srSend() {
  const out = $$('srOut');
  let to = '';
  let amount = null;
  let shown = '';
  let dest = null;
  return payOnChain({
    kind: 'send',
    out,
    button: $$('srSend'),
    check: () => {
      to = String(valueOfField('srTo')).trim();
      amount = typedAmount(valueOfField('srAmt'));
      if (!to || !amount) return 'Who, and how much?';
      if (amount.tooFine) return 'Not sent: ' + AMOUNT_TOO_FINE;
      shown = amount.text;
      return undefined;
    },
    quote: async (c, from) => {
      dest = await srResolve(to);
      if (dest.address.toLowerCase() === String(from).toLowerCase()) throw new Error("that is this device's own address");
      const refused = unspendableRecipient(dest.address, c);
      if (refused) throw new Error(refused);
      return { token: c.nuvusd, to: dest.address, chainId: c.chainId, amount: amount.units };
    },
    facts: () => ({ amount: shown, label: dest.label }),
    // the whole address, beside the name that resolved to it: a shortened one is no check at all
    confirm: () => askConfirm('Send ' + shown + ' NUVUSD to ' + (dest.name ? dest.name + '.quorl (' + dest.address + ')' : dest.address) +
      '?\nThis is a real on-chain transfer and cannot be undone.'),
  });
}

export function sendBind() {
  bindClick('srSend', srSend);
  enterPresses('srAmt', 'srSend');
}

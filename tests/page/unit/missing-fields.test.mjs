// Texts built from rail and Telegram replies: a field the reply left out shows as "?", never
// as "undefined", and the texts with every field given stay as they were.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import '../harness/node-page.mjs';
import { leaseState, settleText } from '../../../page/src/market/market.js';
import { fundedText } from '../../../page/src/market/spend.js';
import { poolLiveText } from '../../../page/src/market/stake.js';
import { groupStakedText } from '../../../page/src/market/workflow.js';
import { composeSuccessText } from '../../../page/src/names/compose.js';
import { logicInfo, rentOutText, saleListedText } from '../../../page/src/names/lines.js';
import { mvFeeNoteText } from '../../../page/src/names/move.js';
import { buySuccessText } from '../../../page/src/names/store.js';
import { claimText, pushDoneText, statsText } from '../../../page/src/reach/contacts.js';
import { kbLines } from '../../../page/src/reach/knowledge.js';
import { rcStartedText } from '../../../page/src/reach/telegram.js';

const h = '0x' + 'cd'.repeat(32);
const seat = { label: 'dubai.call.quorl', priceNuv: 5, amountWei: 5n * 10n ** 18n, target: { kind: 'pool', parent: 'call', name: 'dubai' } };
const name = { label: 'dubai.quorl', priceNuv: 20, amountWei: 20n * 10n ** 18n, target: { kind: 'sld', name: 'dubai' } };
const forSale = '.\nWhen someone pays, transfer it to them (Transfer → on this card) and the desk releases your 90%.';
const leased = '.\nAnyone can now lease it; residency moves to their machine for the term and comes back automatically.';
const earns = '\nEvery node under your line now earns by the rules you set. They can see the pot at any time.';
const noFacts = '\n⚠️ No published knowledge yet — it answers from instructions only (🧩 page → Knowledge).';

test('a missing reply field reads "?"', () => {
  const cases = [
    ['seat job id', () => buySuccessText(seat, { ok: true }, h),
      '✅ Paid 5 NUVUSD on-chain (tx ' + h + ').\ndubai.call.quorl is being minted to this wallet — job ?. It lands on-chain when the vault signer picks it up (~5 min).'],
    ['name mint tx', () => buySuccessText(name, { ok: true }, h),
      '✅ Paid 20 NUVUSD on-chain (tx ' + h + ').\ndubai.quorl is MINTED to this wallet — mint tx ?. It shows under "Your names" on the next load.'],
    ['composed features', () => composeSuccessText({ ok: true, note: 'minting', features: [{}] }),
      '✅ minting\nFeatures: ? @ ? NUVUSD\nList it for rent from My names & chips → Rent out once it finishes minting.'],
    ['credited', () => fundedText({ ok: true }, h), '✅ Credited ? NUVUSD — balance ?.'],
    ['credited, given', () => fundedText({ ok: true, credited: 5, balance: 12 }, h), '✅ Credited 5 NUVUSD — balance 12.'],
    ['sale price', () => saleListedText('bot', 'vesk', { ok: true }), '✅ bot.vesk.quorl is for sale at ? NUVUSD' + forSale],
    ['sale price, given', () => saleListedText('bot', 'vesk', { ok: true, sale: { priceNuvusd: 12.35 } }), '✅ bot.vesk.quorl is for sale at 12.35 NUVUSD' + forSale],
    ['lease offer', () => rentOutText('bot', 'vesk', {}), '✅ Listed bot.vesk.quorl at ? NUVUSD per ?' + leased],
    ['lease menu entry', () => rentOutText('bot', 'vesk', { priceNuvusd: 2, term: 'month', featurePrices: [{ id: 'echo' }, { priceNuvusd: 1 }] }),
      '✅ Listed bot.vesk.quorl at 2 NUVUSD per month with a per-feature menu (echo=?, ?=1)' + leased],
    ['pool balance', () => poolLiveText('call', { ok: true }), '🥚 Pool live on call.quorl — ? NUVUSD.' + earns],
    ['group cap', () => groupStakedText({ ok: true, group: { members: ['a', 'b'] } }), '✅ Process staked — 2 chips now share ? NUVUSD a day.'],
    ['contacts scoreboard', () => statsText('call', { open: 3 }), 'call: 3 open · ? being worked · ? contacted · ? converted · ? closed'],
    ['contacts pushed', () => pushDoneText({}), '✅ Distributed: ? new — ? now open for your nodes to claim.'],
    ['contacts claimed', () => claimText({ ok: true, claimed: [{}] }), '✅ Claimed 1 (? more allowed today).'],
    ['knowledge status', () => kbLines({ issues: [{}] }).join('\n'), '?\n  ✗ "?" claims ? — not a price you declared'],
    ['bot without a username', () => rcStartedText(undefined, 'shop', false), '🟢 @? is answering as shop.quorl from this machine.' + noFacts],
    ['bot with a username', () => rcStartedText('shopbot', 'shop', true), '🟢 @shopbot is answering as shop.quorl from this machine.'],
    ['refund without a price', () => settleText({ ok: false, refundDue: true, priceNuvusd: null }),
      '⏰ The seller never transferred it — a refund of ? NUVUSD is due to the buyer.'],
    ['refund priced by the entry', () => settleText({ ok: false, refundDue: true, priceNuvusd: null }, 30),
      '⏰ The seller never transferred it — a refund of 30 NUVUSD is due to the buyer.'],
    ['move fee and wait', () => mvFeeNoteText({ free: {} }),
      '? NUVUSD, one-time per chip — it buys speed, not permission: the free route is the same move after ? hours.'],
    ['latest logic', () => logicInfo({ version: 1, upgradeAvailable: true }).text, 'logic v1 — v? available'],
  ];
  for (const [what, make, want] of cases) assert.equal(make(), want, what);
});

test('a lease without its dates has a term unknown, never an expired one', () => {
  const now = Date.UTC(2030, 0, 1);
  const cases = [
    [{}, '(term unknown)'],
    [{ expiresAt: null }, '(term unknown)'],
    [{ expiresAt: 'soon' }, '(term unknown)'],
    [{ expiresAt: now - 1 }, '(expired)'],
    [{ expiresAt: now + 86400000 }, 'until ' + new Date(now + 86400000).toLocaleDateString()],
    [{ endedAt: now - 1 }, '(ended)'],
  ];
  for (const [entry, want] of cases) assert.equal(leaseState(entry, now), want, JSON.stringify(entry));
});

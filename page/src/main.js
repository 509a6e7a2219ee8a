// The page's entry: the start-up steps in their order, what showing each page loads, and what
// each unlock runs. The script runs once, when the document loads; nothing waits for a load event.
import { bridgeStart, closeDialogs, quietly, setLogos } from './core/helpers.js';
import { invoke } from './core/bridge.js';
import { onPaymentEnd } from './core/ledger.js';
import { recordRestore } from './core/record.js';
import { payLinesLeave, payResume } from './core/payment.js';
import { cfg } from './core/rail.js';
import { gateBind, gateForget, gateStart } from './gate/gate.js';
import { apikeyBind, claimForget } from './identity/apikey.js';
import { backupBind, bkForget, bkStatus } from './identity/backup.js';
import { actForget, businessBind } from './identity/business.js';
import { deviceBind, dkForget, dkInit } from './identity/device.js';
import { machineBind, machineForget } from './identity/machine.js';
import { guestBind, guForget } from './market/guest.js';
import { marketBind, mktForget, mktLoad } from './market/market.js';
import { sendBind } from './market/send.js';
import { payForget, spendBind } from './market/spend.js';
import { stakeBind, stakeForget } from './market/stake.js';
import { workflowBind, workflowForget } from './market/workflow.js';
import { composeBind } from './names/compose.js';
import { linesBind, linesForget, linesScan } from './names/lines.js';
import { moveBind, mvQuote } from './names/move.js';
import { netLoad } from './names/network.js';
import { buyRefreshBalances, storeBind, storeForget, storeLoad } from './names/store.js';
import { aiSaleBind } from './reach/ai-sale.js';
import { capsBind, capsForget } from './reach/caps.js';
import { contactsBind, ldForget } from './reach/contacts.js';
import { ibForget, ibPoll, ibReopen, inboxBind } from './reach/inbox.js';
import { kbForget, knowledgeBind } from './reach/knowledge.js';
import { localAiBind, olForget } from './reach/local-ai.js';
import { autoResumeChannels } from './reach/resume.js';
import { slackBind } from './reach/slack.js';
import { telegramBind } from './reach/telegram.js';
import { navBind, persistFields, showLastPage } from './shell/nav.js';
import { checklistBind, homeBind, homeForget, loadAddress, suRender } from './shell/overview.js';

// What showing a page runs, in order; a loader writes its own failure.
const PAGE_LOADERS = {
  home: [suRender],
  settings: [bkStatus],
  market: [mktLoad],
  names: [linesScan, mvQuote],
  network: [netLoad],
  inbox: [ibReopen],
};

// What each unlock runs once the shell shows, each step given the unlocked address:
// [delay in ms (0: at once), step]. The account's payments not yet settled are shown and watched.
const AFTER_UNLOCK = [
  [0, payResume],
  [0, (address) => (address ? loadAddress(address) : undefined)],
  [0, showLastPage],
  [0, bkStatus],
  [0, dkInit],
  [0, buyRefreshBalances],
  [400, autoResumeChannels],
  [1200, ibPoll],
];

// What a lock, or the unlock of another account, empties before the gate or the next account
// shows: any dialog still open (closed as cancelled, so nothing it asked runs), its payments' texts (kept for it), the secrets revealed of the account shown until then,
// its guest keys, its spending identity with the card, what was typed into the gate's forms, and
// what its views showed (the overview and the header balance, the proof it signed and its claims'
// texts, its calls as the business, its machine registration and e-mail link with the code step,
// its chips, the store's balance line, its listings and report, its pool checks and withdrawals,
// its stakes and processes, its inbox, its draft, its capability editor and knowledge, its
// contacts pushes and its node's claims and worklist). An answer the views asked for under it
// is dropped when it comes (core/shown).
const ON_LEAVE = [closeDialogs, payLinesLeave, bkForget, guForget, payForget, gateForget, homeForget, dkForget, claimForget, actForget,
  machineForget, linesForget, storeForget, mktForget, stakeForget, workflowForget, ibForget, olForget, capsForget, kbForget, ldForget];

// What a payment of this device that reached its end reads again, while its account is unlocked:
// the balances of the header, the overview and the store.
async function afterPayment(entry) {
  const address = await invoke('signer_address');
  if (!address || String(address).toLowerCase() !== entry.account) return;
  loadAddress(address);
  buyRefreshBalances();
}

// The start-up, step by step; the functions of a step run in their order. A failed step leaves
// its own panel as it is and start-up goes on; the reads of steps 8, 9, 10, 12, 13 and 14 run
// side by side.
const START_STEPS = [
  /* 1: the logos from the rail; what a payment's end reads again */ [setLogos, () => onPaymentEnd((e) => quietly(afterPayment, e))],
  /* 2: the gate's and the navigation's buttons */ [() => gateBind(AFTER_UNLOCK, ON_LEAVE), () => navBind(PAGE_LOADERS)],
  /* 3: the overview's buttons and fields */ [homeBind],
  /* 4: with the bridge: the header button's label and the link interception */ [bridgeStart],
  /* 5: the checklist's Re-check, machine and e-mail */ [checklistBind, machineBind],
  /* 6: the persisted text fields */ [persistFields],
  /* 7: reveal and backup, chip move, stake, both channels, contacts, capabilities, knowledge */
  [backupBind, moveBind, stakeBind, telegramBind, slackBind, contactsBind, capsBind, knowledgeBind],
  /* 8: the backup status */ [bkStatus],
  /* 9: the store's catalogue, its buttons, the device balances */ [storeLoad, storeBind, buyRefreshBalances],
  /* 10: the lines panel; the inbox and its badge poll */ [linesBind, inboxBind],
  /* 11: act as the business, device key and claim, compose, market, guest keys, workflow and
     policy, spending, send, local AI and its sale */
  [businessBind, deviceBind, apikeyBind, composeBind, marketBind, guestBind, workflowBind, spendBind, sendBind,
    localAiBind, aiSaleBind],
  /* 12: the device-key status */ [dkInit],
  /* 13: the rail configuration (a failure is read again at the next use) */ [cfg],
  /* 14: the wallet state: the gate or the shell */ [gateStart],
];

// What the shell's record kept on disk is put back into local storage before any step reads it.
recordRestore().then(() => { for (const step of START_STEPS) for (const fn of step) quietly(fn); });

// On-chain payments: every NUVUSD transfer (and the one agents-contract call) of the page is
// signed on the device and sent to the rail-named node by payOnChain, one send at a time per
// device. Each signed transaction is an entry of its account's ledger (core/ledger), which
// outlives the page: its line shows it, its registration is made from the entry's own data once
// the chain has paid it, and the line stays busy until the chain has settled it. A payment's hash
// is its signed transaction's own, named by every text of its flow from the signing on.
import { Contract, Interface, Transaction, keccak256 } from 'ethers';
import { toUnits } from './amounts.js';
import { inKrell, invoke } from './bridge.js';
import { $$, errText } from './helpers.js';
import { entryHeard, entryHeld, entryOpen, heldPayment, ledgerAdd, ledgerHand, ledgerOf, ledgerStep, ledgerUnread, ledgerWatch, nextNonce, nodeGasPrice, nodeRead, onEntry, openPayment } from './ledger.js';
import { cfg, CFG, PlainNumber, provider, railAction, railPost, storedKey } from './rail.js';
import { TIMEOUTS } from './request.js';
import { ask, keptWriting, shownAccount } from './shown.js';

export { AMOUNT_TOO_FINE, cutUnits, decimalParts, plainDecimal, railDecimal, toUnits, typedAmount, unitsText, wholeHalfUp } from './amounts.js';
export { heldPayment } from './ledger.js';

// The text of the button of an item paid and not registered: its press registers that payment.
export const REGISTER_HELD = 'Register the payment made';

const ERC20_ABI = [
  'function balanceOf(address) view returns (uint256)',
  'function transfer(address to, uint256 value) returns (bool)',
];

const GAS_FALLBACK = 60000000000n;
const PAY_GAS_LIMIT = 100000;

// 50 % above the node's gas price, remainder dropped; 60 gwei when the node answers none.
export function gasPriceRule(g) {
  if (g === null || g === undefined) return GAS_FALLBACK;
  return (BigInt(g) * 15n) / 10n;
}

function transferData(to, units) {
  return new Interface(ERC20_ABI).encodeFunctionData('transfer', [to, units]);
}

// `blockTag` 'pending' counts the transfers the node holds but has not mined yet. A read the node
// refuses fails in its words (a rate limit, say), not as a call without revert data.
export async function tokenBalance(token, who, blockTag) {
  return nodeRead(new Contract(token, ERC20_ABI, provider).balanceOf(who, blockTag ? { blockTag } : {}));
}

// How far a paid transaction got when its flow failed: 'sent' (mined, or taken by the node),
// 'maybe' (the node's answer was lost), 'unheard' (no node has shown it had the bytes: every send
// met a failed connection or a page), 'pending' (not confirmed within the bound; these three are
// still watched), 'replaced' (another transaction took its nonce), 'passed' (the same, for bytes
// no node showed it had) or 'reverted' (mined with a failed receipt): of the last three nothing
// went through.
export function paidLine(word, hash, how) {
  if (how === 'replaced') return '⚠ tx ' + hash + ' was replaced on the chain — this ' + word + ' did not go through.';
  if (how === 'passed') return '⚠ tx ' + hash + ' never reached the chain: no node showed it had it before another transaction took its nonce — this ' +
    word + ' did not go through.';
  if (how === 'unheard') return '⏳ No chain node has shown it has tx ' + hash + ' yet — this device hands it again until the chain decides.';
  if (how === 'reverted') return '⚠ tx ' + hash + ' reverted on the chain — this ' + word + ' did not go through; only its gas was spent.';
  if (how === 'pending') return '⏳ YOUR ' + word + ' IS STILL PENDING ON THE CHAIN — tx ' + hash;
  return '💰 YOUR ' + word + (how === 'maybe' ? ' MAY HAVE GONE THROUGH' : ' WENT THROUGH') + ' — tx ' + hash;
}

// Whether a hash is worth keeping for a later registration: only when the bytes may have
// reached a node and the chain has not turned them down.
export function paidMayCount(how) {
  return !['replaced', 'passed', 'reverted', 'unheard'].includes(how);
}

// The one text of a failed payment: prefix and failure, then the paid hash with its advice,
// or, where the site says so, that nothing left the device.
export function payFailureText(t, err, hash, how) {
  let s = (t.prefix || '') + errText(err);
  if (hash) {
    s += '\n' + paidLine(t.paidWord || 'PAYMENT', hash, how);
    if (t.advice && paidMayCount(how)) s += '\n' + t.advice;
  } else if (t.noPayment) {
    s += '\nNo payment left this device.';
  }
  return s;
}


const PAY_QUEUED = '⏳ waiting — another payment is leaving this device first…';
const PAY_LINE_BUSY = 'Another payment is still running on this line.';
// The longest wait for a payment's confirmations before its button and first text come back; the
// ledger's watch goes on after it.
const CONFIRM_BOUND_MS = Math.min(45000, TIMEOUTS.chain);
const PAY_PENDING = Symbol('pending');
const NONCE_TAKEN = {
  later: 'the chain node no longer holds it, and a later payment took its nonce',
  earlier: 'an earlier payment of this device was mined at its nonce',
  outside: 'another transaction was mined at its nonce',
};
const REGISTER_UNKNOWN = 'the page was closed while this payment was being registered';
// The line of an entry paid and not registered.
const HELD_NOTE = '⏸ Paid, not registered yet: press it again to register this payment — it is not paid a second time.';
// The line of an entry whose registration the rail refused for good: only another item takes it.
const FOR_GOOD_NOTE = '⛔ The rail refuses this for good: pressing it again cannot register it. Correct the form: the press for what the ' +
  'rail takes registers this same payment — it is not paid a second time.';
const heldAgain = (hash) => '↻ Already paid (tx ' + hash + ') — registering that payment again; nothing is paid twice…';
const UNREADABLE = "this device's record of the payment cannot be read, so it is not watched";
const itemOpen = (hash) => '⏳ The payment already made for this may still go through — tx ' + hash +
  '\nNothing new was signed: this line shows the chain\'s word on that payment once it is decided.';

// Payment kinds: name -> {texts(facts), after(facts, reply, hash)}. A kind is declared by its
// site's module when it loads, so that an entry of the ledger finds its texts after a restart.
const KINDS = new Map();
const NO_KIND = { texts: () => ({ prefix: 'Payment failed: ', paidWord: 'PAYMENT' }) };

// Declares a payment kind. `texts(facts)` gives the flow's texts from the facts the press
// stored: {shortfall(q, balance), queued, cancelled, sign (or sign(q)), broadcast,
// broadcasted(hash, q), paid(hash, q), success(reply, hash, q), prefix, paidWord, advice,
// noPayment, failure(err, hash, how): the whole failure text}. `forGood`, optional: the rail's
// codes that refuse a registration for good (no press of the same item can register it; the
// payment is registered by the press of another item of the kind that pays the same amount to the
// same recipient). `held(facts, account)`, optional: the reply to write the success text from
// when the rail shows the item as the account's, else null; a check of the site or an unlock
// that finds it so ends the entry paid and not registered. `after(facts, reply, hash)`
// refreshes the views a paid payment changed, while its account is shown (its promise, if any,
// ends once they are drawn again). `confirm(code, facts,
// account)`, optional: at a refused registration (the rail's error code), the reply to write the
// success text from when the rail or the registry shows the item is the account's, else null.
export function payKind(name, kind) {
  KINDS.set(name, kind);
}

// What the page's lines show, for the account shown: per account, output line -> the runs whose
// texts stand on it (two where a press filled the gap of an earlier one), and per line the text a
// view wrote below them.
const PARTS = new Map();
const VIEW = new Map();
// The lines a press has taken, per account shown, before its transaction is an entry of the ledger.
const PRESSING = new Set();
// Entries paid and not registered already shown in this page life.
const HELD_SHOWN = new WeakSet();
// Entry -> the run that shows it on its line.
const RUN_OF = new Map();

function partsOf(account, out) {
  if (!PARTS.has(account)) PARTS.set(account, new Map());
  const lines = PARTS.get(account);
  if (!lines.has(out)) lines.set(out, []);
  return lines.get(out);
}

function holding(run) {
  return run.running || !!run.hash;
}

function lineHolds(out) {
  const lines = PARTS.get(shownAccount());
  return !!lines && (lines.get(out) || []).some(holding);
}

function render(out) {
  const lines = PARTS.get(shownAccount());
  const pay = ((lines && lines.get(out)) || []).map((r) => r.text).filter(Boolean).join('\n\n');
  const v = VIEW.get(out);
  const below = v ? v.text : '';
  out.textContent = pay + (pay && below ? '\n\n' : '') + below;
}

// Writes a view's or another action's text on an output line that payments use: while a
// payment's text stands there (its flow runs, or it named a paid hash), the text goes below it.
export function lineWrite(out, text) {
  if (!out) return;
  const s = text === null || text === undefined ? '' : String(text);
  if (!lineHolds(out) && PARTS.has(shownAccount())) PARTS.get(shownAccount()).delete(out);
  VIEW.set(out, { text: s, showing: keptWriting() });
  render(out);
}

// A new search on a payment's line: the texts of its payments that ended registered go; one that
// runs, waits for the chain or is held stays.
export function lineDone(out) {
  const lines = out ? PARTS.get(shownAccount()) : null;
  if (!lines || !lines.has(out)) return;
  const left = lines.get(out).filter((r) => !(r.result && r.result.ok === true));
  if (left.length) lines.set(out, left);
  else lines.delete(out);
  render(out);
}

// A payment's line shown again with its own texts: a view's text written there in this same
// showing of the kept texts stays below them; any other goes.
function payShow(out) {
  const v = VIEW.get(out);
  if (v && !(v.showing && v.showing === keptWriting())) VIEW.delete(out);
  render(out);
}

// A leave step: the lines show what the payments of the account now shown wrote there; those of
// the account left that still run or named a hash stand again once it is shown again.
export function payLinesLeave() {
  VIEW.clear();
  const outs = new Set([...PARTS.values()].flatMap((lines) => [...lines.keys()]));
  for (const out of outs) render(out);
  for (const [account, lines] of PARTS) {
    if (account === shownAccount()) continue;
    for (const [out, runs] of lines) {
      const held = runs.filter(holding);
      if (held.length) keepLine(held.at(-1).asked, out, held);
      else lines.delete(out);
    }
  }
}

function lineKey(out) {
  return 'payment line ' + out.id;
}

// The texts of `runs` on `out` for the account that asked, written once it is shown: the leave
// steps of that showing may have emptied the line before.
function keepLine(asked, out, runs) {
  asked.keep(lineKey(out), () => {
    const on = partsOf(asked.account, out);
    for (const r of runs) if (!on.includes(r)) on.push(r);
    for (const r of on) if (r.reveal && r.text) r.reveal();
    payShow(out);
  });
}

// One payment at a time per device, from its nonce read to the node's answer to its send.
const PAY_QUEUE = { busy: false, waiting: [] };

function payTurn() {
  if (!PAY_QUEUE.busy) { PAY_QUEUE.busy = true; return null; }
  return new Promise((go) => PAY_QUEUE.waiting.push(go));
}

function payTurnDone() {
  const next = PAY_QUEUE.waiting.shift();
  if (next) next();
  else PAY_QUEUE.busy = false;
}

// The signed bytes' own sender must be the account the payment started with: another account
// unlocked on the way would pay with its own money.
function signedBy(raw, from) {
  const signer = Transaction.from(raw).from;
  if (!signer || signer.toLowerCase() !== String(from).toLowerCase()) {
    throw new Error('the account changed before this payment was signed');
  }
}

// A registration as data: {path, body, fallback, messageFirst, keyName, plain, numbers}. The body
// gets the paid hash as `txHash`; `keyName` names the rail key (from the credential store) it is
// made with; a `plain` one gives its reply as it is, any other must carry ok; `numbers` names the
// fields whose decimal texts are sent as plain JSON numbers ('rules.perServeNuv' names one inside
// the field `rules`).
async function registerBy(reg, hash) {
  const body = Object.assign({}, reg.body || {}, { txHash: hash });
  for (const path of Array.isArray(reg.numbers) ? reg.numbers : []) {
    const keys = path.split('.');
    const last = keys.pop();
    let o = body;
    for (const k of keys) o = o && o[k] && typeof o[k] === 'object' ? (o[k] = { ...o[k] }) : null;
    if (o && typeof o[last] === 'string') o[last] = new PlainNumber(o[last]);
  }
  let key;
  try {
    key = reg.keyName ? await storedKey(reg.keyName) : undefined;
  } catch (e) {
    // paid already: the key's read failing sends nothing more, but the payment has left
    throw new Error('the key for "' + reg.keyName + '" could not be read from this computer\'s keychain: ' + errText(e.cause || e), { cause: e });
  }
  if (reg.plain) return railPost(reg.path, body, key || undefined);
  return railAction(reg.path, body, reg.fallback, { messageFirst: !!reg.messageFirst, key: key || undefined });
}

// A run: what shows one payment on its line and ends its flow, for the account shown at its
// press (or at the unlock that resumed its entry).
function newRun(asked, out, kindName, facts) {
  const kind = KINDS.get(kindName) || NO_KIND;
  const run = { asked, out, kind, facts, t: kind.texts(facts || {}), running: true, hash: null, how: 'sent', sendError: null, entry: null, text: '' };
  run.ended = new Promise((go) => { run.finish = go; });
  return run;
}

// The run's text on its line: kept for its account while another is shown. A run's first text
// takes the line, or, in the gap of an earlier entry still watched, stands below that one's.
function write(run, text) {
  run.text = String(text);
  if (!run.out) return;
  const runs = partsOf(run.asked.account, run.out);
  if (!runs.includes(run)) {
    if (!runs.some((r) => r.running && r !== run)) runs.splice(0);
    runs.push(run);
  }
  if (run.asked.account === shownAccount()) {
    if (run.reveal) run.reveal();
    payShow(run.out);
    // a pressed payment's every new text is brought into view: the line may stand far below the row pressed
    if (run.follow && run.out.scrollIntoView) run.out.scrollIntoView({ block: 'nearest' });
  } else {
    keepLine(run.asked, run.out, partsOf(run.asked.account, run.out).slice());
  }
}

// Once a payment may have left, every text of its flow names its hash.
function say(run, text) {
  write(run, run.hash && !String(text).includes(run.hash) ? text + '\ntx ' + run.hash : text);
}

function failure(run, e, how) {
  return run.t.failure ? run.t.failure(e, run.hash, how) : payFailureText(run.t, e, run.hash, how);
}

function endRun(run, result) {
  run.running = false;
  run.result = result;
  if (run.pressKey) PRESSING.delete(run.pressKey);
  if (run.button) run.button.disabled = false;
  if (run.entry) RUN_OF.delete(run.entry);
  run.finish(result);
  return result;
}

function refusedForGood(kind, e) {
  return !!kind && Array.isArray(kind.forGood) && typeof e.code === 'string' && kind.forGood.includes(e.code);
}

// A text of a run whose entry is paid and not registered says so.
function held(run, text) {
  if (!run.entry || run.entry.state !== 'unregistered') return text;
  return text + '\n' + (refusedForGood(run.kind, run.entry) ? FOR_GOOD_NOTE : HELD_NOTE);
}

function failRun(run, e, how) {
  run.how = how;
  write(run, held(run, failure(run, e, how)));
  return endRun(run, { ok: false, stage: run.hash ? 'after-broadcast' : 'before-broadcast', hash: run.hash, error: errText(e) });
}

// A registration that did not answer ok: an entry that names its item is kept as paid and not
// registered, for a press of the same item to register again; any other leaves with its answer.
function unregistered(e, answer, code) {
  ledgerStep(e, e.item !== undefined && e.item !== null ? 'unregistered' : 'registered', { answer, code: code || '' });
  HELD_SHOWN.add(e);
}

// The rail's codes for a registration whose payment it already holds: it took that hash before.
const RAIL_HOLDS = new Set(['tx_already_used']);
const railHeldText = (hash) => '✅ The rail already holds this payment — tx ' + hash + '. It is registered there; nothing was paid twice.';

function refusalCode(reply) {
  return reply && typeof reply === 'object' && typeof reply.error === 'string' ? reply.error : '';
}

// Whether a refused registration ends the entry all the same: {reply} where the kind reads the
// outcome as this account's (the reply its success text is written from), {reply: null} where
// the rail answered that it holds this payment; null (the entry stays held) otherwise.
async function railHolds(run, e, code) {
  if (run.kind.confirm) {
    const reply = await Promise.resolve().then(() => run.kind.confirm(code, e.facts || {}, e.account)).catch(() => null);
    if (reply) return { reply };
  }
  return RAIL_HOLDS.has(code) ? { reply: null } : null;
}

// The rest of a paid payment: its registration (once per press), its success text and the
// refresh. `again`: a press registering an entry paid and not registered.
async function paidRun(run, e, again) {
  run.hash = e.paid || e.hash;
  run.how = 'sent';
  const q = e.q || {};
  if (again) say(run, heldAgain(run.hash));
  else if (run.t.paid) say(run, run.t.paid(run.hash, q));
  let reply = null;
  let holds = null;
  if (e.reg) {
    ledgerStep(e, 'registering', { paid: run.hash });
    let refused = null;
    try {
      reply = await registerBy(e.reg, run.hash);
    } catch (err) {
      refused = err;
    }
    // a plain registration gives its reply as it is: only ok registers
    const plainRefused = !refused && e.reg.plain && !(reply && typeof reply === 'object' && reply.ok === true);
    if (refused || plainRefused) holds = await railHolds(run, e, refusalCode(refused ? refused.reply : reply));
    if (holds) {
      ledgerStep(e, 'registered', { answer: 'held' });
      reply = holds.reply;
    } else if (refused) {
      unregistered(e, errText(refused), refusalCode(refused.reply));
      return failRun(run, refused, 'sent');
    } else if (plainRefused) {
      const code = refusalCode(reply);
      unregistered(e, code, code);
    } else {
      ledgerStep(e, 'registered', { answer: 'ok' });
    }
  }
  if (holds && !reply) say(run, railHeldText(run.hash));
  else say(run, held(run, run.t.success ? run.t.success(reply, run.hash, q) : 'paid — tx ' + run.hash));
  if (run.kind.after && run.asked.account === shownAccount()) {
    Promise.resolve().then(() => run.kind.after(run.facts || {}, reply, run.hash))
      // the site drawn again may have moved a pressed payment's line out of view
      .then(() => { if (run.follow && run.out && run.out.scrollIntoView && run.asked.account === shownAccount()) run.out.scrollIntoView({ block: 'nearest' }); })
      .catch(() => {});
  }
  const registered = e.state !== 'unregistered';
  return endRun(run, registered ? { ok: true, hash: run.hash, reply } : { ok: false, stage: 'unregistered', hash: run.hash, reply });
}

// A press for an item paid and not registered: the held payment is registered again.
function registerAgain(run, e) {
  run.entry = e;
  run.facts = e.facts;
  run.t = run.kind.texts(e.facts || {});
  RUN_OF.set(e, run);
  if (run.pressKey) PRESSING.delete(run.pressKey);
  return paidRun(run, e, true);
}

// Ends an entry paid and not registered whose item the rail shows as its account's (the kind's
// `held`): the run's line gets the success text. Gives whether it ended.
async function settleByRail(run, e) {
  if (!run.kind.held) return false;
  const reply = await Promise.resolve().then(() => run.kind.held(e.facts || {}, e.account)).catch(() => null);
  if (!reply || e.state !== 'unregistered') return false;
  ledgerStep(e, 'registering', {});
  ledgerStep(e, 'registered', { answer: 'held' });
  run.hash = e.paid || e.hash;
  run.result = { ok: true, hash: run.hash, reply };
  say(run, run.t.success ? run.t.success(reply, run.hash, e.q || {}) : 'paid — tx ' + run.hash);
  return true;
}

// A site's check of `item`: an entry of `account` paid for it and not registered ends where the
// rail shows the item as the account's, with its success text on its line.
export function payHeldSettle(account, kind, item) {
  const e = heldPayment(account, kind, item);
  if (!e) return Promise.resolve(false);
  const run = newRun(ask(), e.line ? $$(e.line) : null, e.kind, e.facts);
  run.running = false;
  run.finish(null);
  return settleByRail(run, e);
}

// An entry of `from` for `kind` refused for good whose payment carried what quote `q` pays (token,
// recipient, amount): the rail takes it for the item pressed now.
function heldForGood(from, kind, q) {
  const k = KINDS.get(kind);
  const same = (a, b) => String(a || '').toLowerCase() === String(b || '').toLowerCase();
  const units = (v) => { try { return toUnits(v); } catch (_) { return null; } };
  const want = units(q.amount);
  return ledgerOf(from).find((e) => e.kind === kind && e.state === 'unregistered' && refusedForGood(k, e) && e.q &&
    same(e.q.token, q.token) && same(e.q.to, q.to) && want !== null && units(e.q.amount) === want) || null;
}

// The chain's word on an entry, told to the run that shows it.
onEntry((e, event) => {
  const run = RUN_OF.get(e);
  if (!run) return;
  if (event === 'mined' && e.status === 1) paidRun(run, e);
  else if (event === 'mined') failRun(run, new Error('transaction execution reverted'), 'reverted');
  else if (event === 'other') failRun(run, new Error(NONCE_TAKEN[e.by] || NONCE_TAKEN.outside), entryHeard(e) ? 'replaced' : 'passed');
});

function plainQuote(q) {
  const o = {};
  for (const [k, v] of Object.entries(q)) o[k] = typeof v === 'bigint' ? v.toString() : v;
  return o;
}

// Takes `out` for a press of the account that pays (`from`, read at the press), unless it is
// busy for that account: a press of the account shown there has not signed yet, or an entry of
// that account on the line is not settled and its transaction may still be carried (its send
// unanswered, or the node names it), or its registration is under way. Another account's entries
// leave the line free: that account has its own nonce and money. An entry whose send was
// answered and that the node no longer holds leaves a gap: the press may sign at its nonce, and
// both are watched until the chain decides. An entry paid and not registered holds no line. The
// line is taken at once, before any read, so that a second press meanwhile finds it taken.
async function takeLine(out, key, fromRead) {
  if (PRESSING.has(key)) return false;
  PRESSING.add(key);
  let from = null;
  try { from = await fromRead; } catch (_) { /* no account: nothing of its own on the line */ }
  const open = from ? ledgerOf(from).filter((e) => e.line === out.id && e.state !== 'unregistered') : [];
  if (!open.length) return true;
  let busy = true;
  try {
    await cfg();
    busy = (await Promise.all(open.map((e) => (entryOpen(e) ? entryHeld(e) : true)))).some(Boolean);
  } catch (_) { /* a read that fails leaves the line busy */ }
  if (busy) PRESSING.delete(key);
  return !busy;
}

function payOut(site) {
  return typeof site.out === 'string' ? $$(site.out) : site.out;
}

// Runs one payment site. `site`:
//   kind      the name of its payOnChain kind (payKind): the texts and the refresh
//   out       output element (or its id): busy from the press until the chain settles its entry;
//             a press meanwhile pays nothing and says so, unless the node no longer holds that
//             entry's transaction: then the press signs at its nonce, and the line shows both
//   button    element disabled until the payment ends or its confirmations outlast the bound
//             (the button pressed); each new text of a pressed payment scrolls its line into view
//   preview   the text without the bridge
//   check()   the site's own checks, first of all: a text refuses with that text, '' ends the
//             flow silently, nothing goes on; a thrown error is a failure. The signing address
//             is asked for before it: the account unlocked at the press is the one that pays
//   build     optional text written before the quote
//   quote()   {token, to, chainId, amount[, label...]} after cfg(); amount as units (bigint), or
//             as the decimal text or number a rail named (zero included)
//   facts()   after the quote: the plain data the kind's texts need, stored with the entry
//   item()    optional, at the press: the text naming what is paid for (a name, an offer, a
//             chip). A paid entry of the same kind and item whose registration was refused or
//             unanswered is registered again by the press, before the site's checks, and
//             nothing is signed (one refused for good goes through the checks first, and is
//             registered as the payment of the item pressed once they pass, as one of another
//             item is: see `forGood`); an entry that names an item is kept until it is registered.
//             While an entry of the same kind and item is not decided by the chain (signed,
//             handed or lost), a press names its hash and signs nothing. Every site that
//             registers names its item.
//   call(c)   optional {to, data}: a contract call instead of a token transfer (no balance check)
//   gasLimit  default 100000
//   confirm(q)  optional: asked before signing, after a first balance check (the one that counts
//             is read at the payment's turn); false writes texts.cancelled
//   register(q, from)  optional: the rail registration as data (registerBy), made once paid
//   again(reg)  optional: at a press that registers a held payment again, its registration with
//             the terms the form shows now that the rail takes for the same payment, or null
//   reveal()  optional: brings back the view of the line before one of the run's texts is written
// Every text is written for the account shown at the press: while another is shown it is kept
// for that one (core/shown). A payment whose confirmations outlast the bound writes its pending
// text and gives {ok: false, stage: 'pending', hash}; its entry is watched on and its flow ends
// once the chain settles it. Gives {ok, hash, reply} or {ok: false, stage, hash}.
export async function payOnChain(site) {
  const out = payOut(site);
  const asked = ask();
  const fromRead = new Promise((go) => go(invoke('signer_address')));
  fromRead.catch(() => {});
  const pressKey = out ? asked.account + '\n' + out.id : null;
  // what is paid for, as it stood at the press
  const named = site.item && site.register ? site.item() : null;
  const item = named === undefined ? null : named;
  // a payment for the item that may still go through is never paid again beside it
  const open = item === null ? null : openPayment(await fromRead.catch(() => null), site.kind, item);
  if (open) {
    lineWrite(out, itemOpen(open.hash));
    return { ok: false, stage: 'open', hash: open.hash };
  }
  if (out && !(await takeLine(out, pressKey, fromRead))) {
    lineWrite(out, PAY_LINE_BUSY);
    return { ok: false, stage: 'busy' };
  }
  if (!inKrell()) {
    if (out) PRESSING.delete(pressKey);
    if (out) out.textContent = site.preview || 'Desktop app only.';
    return { ok: false, stage: 'preview' };
  }
  const run = newRun(asked, out, site.kind, null);
  run.pressKey = pressKey;
  run.button = site.button || null;
  run.reveal = site.reveal || null;
  run.follow = true;
  if (run.button) run.button.disabled = true;
  let from;
  let q;
  try {
    if (item !== null) {
      const paid = heldPayment(await fromRead.catch(() => null), site.kind, item);
      if (paid && !refusedForGood(run.kind, paid)) {
        const reg = site.again && paid.reg ? site.again(paid.reg) : null;
        if (reg) paid.reg = reg;
        return registerAgain(run, paid);
      }
    }
    if (site.check) {
      const refused = await site.check();
      if (typeof refused === 'string') {
        if (refused) write(run, refused);
        return endRun(run, { ok: false, stage: 'refused' });
      }
    }
    await cfg();
    from = await fromRead;
    if (!from) throw new Error('wallet is locked');
    if (site.build) write(run, site.build);
    q = Object.assign({}, await site.quote(CFG, from));
    run.facts = site.facts ? site.facts(q) : {};
    run.t = run.kind.texts(run.facts);
    const t = run.t;
    // a payment refused for good is the corrected item's, where it carried what this one pays
    const kept = item !== null && site.register && !site.call ? heldForGood(from, site.kind, q) : null;
    if (kept) {
      Object.assign(kept, { item, facts: run.facts, reg: site.register(q, from) });
      return registerAgain(run, kept);
    }
    const call = site.call ? await site.call(CFG) : null;
    const units = call ? 0n : toUnits(q.amount);
    if (units < 0n) throw new Error('there is nothing to pay (the amount is below zero)');
    const short = (bal) => {
      write(run, t.shortfall ? t.shortfall(q, bal) : 'This device holds less than ' + q.amount + ' NUVUSD.');
      return endRun(run, { ok: false, stage: 'shortfall' });
    };
    if (site.confirm) {
      // the user is not asked to confirm what the device cannot pay
      if (!call) {
        const bal = await nodeRead(tokenBalance(q.token, from));
        if (bal < units) return short(bal);
      }
      if (!(await site.confirm(q))) {
        write(run, t.cancelled || 'Cancelled.');
        return endRun(run, { ok: false, stage: 'cancelled' });
      }
    }
    const turn = payTurn();
    if (turn) { write(run, t.queued || PAY_QUEUED); await turn; }
    try {
      // what the payments before this one left, counted with what the node has not mined yet
      if (!call) {
        const bal = await nodeRead(tokenBalance(q.token, from, 'pending'));
        if (bal < units) return short(bal);
      }
      if (t.sign) say(run, typeof t.sign === 'function' ? t.sign(q) : t.sign);
      const data = call ? call.data : transferData(q.to, units);
      const [nonce, gasPrice, block] = await Promise.all([nextNonce(from), nodeGasPrice(), provider.getBlockNumber()].map(nodeRead));
      const raw = await invoke('signer_sign_transaction', {
        nonce,
        gasPrice: gasPriceRule(gasPrice).toString(),
        gasLimit: site.gasLimit || PAY_GAS_LIMIT,
        to: call ? call.to : q.token,
        value: '0',
        data,
        chainId: Number(q.chainId) || 137,
      });
      signedBy(raw, from);
      // stored before the bytes leave the device: a write the page's storage refuses sends nothing
      const entry = ledgerAdd({
        // the hash is the signed transaction's own: known before the node is asked
        account: from, nonce, hash: keccak256(raw), raw, block, line: out ? out.id : null, kind: site.kind,
        facts: run.facts, q: plainQuote(q), reg: site.register ? site.register(q, from) : null,
        item,
      });
      run.hash = entry.hash;
      run.entry = entry;
      RUN_OF.set(entry, run);
      if (out) PRESSING.delete(pressKey);
      if (t.broadcast) say(run, t.broadcast);
      const sent = await ledgerHand(entry, { first: true });
      if (sent.event === 'refused') {
        run.hash = null;
        throw sent.error;
      }
      if (sent.event === 'lost') {
        // no answer from the node: the entry is watched, and handed again, all the same
        run.how = 'maybe';
        run.sendError = sent.error;
      }
    } finally {
      payTurnDone();
    }
  } catch (e) {
    return decided(run) ? run.ended : failRun(run, e, run.how);
  }
  if (decided(run)) return run.ended;
  if (run.t.broadcasted) say(run, run.t.broadcasted(run.hash, q));
  ledgerWatch(from);
  let timer;
  const bound = new Promise((go) => { timer = setTimeout(() => go(PAY_PENDING), CONFIRM_BOUND_MS); });
  const first = await Promise.race([run.ended, bound]);
  clearTimeout(timer);
  if (first !== PAY_PENDING) return first;
  // decided by the chain: what is left is its registration, bounded by its own request and told by its own texts
  if (run.entry && !entryOpen(run.entry)) return run.ended;
  // the button and the first text come back at the bound; the line stays busy while the watch goes on
  writePending(run);
  if (run.button) run.button.disabled = false;
  return { ok: false, stage: 'pending', hash: run.hash };
}

// Whether the account's watch decided the run's entry while its send was on the way (another
// node carried it to the chain): the rest of its flow is the watch's.
function decided(run) {
  return !!run.entry && run.entry.state !== 'signed' && !entryOpen(run.entry);
}

const FEE_BELOW = "its fee is below the chain's current base fee: it goes through once that falls";

// The pending text; where the entry's fee is below the base fee of the chain's newest block (a
// fee spike), it says so once that is read.
function writePending(run) {
  if (run.how === 'maybe') return write(run, failure(run, run.sendError, entryHeard(run.entry) ? 'maybe' : 'unheard'));
  const pending = (why) => write(run, failure(run, new Error('confirmation still pending after ' + CONFIRM_BOUND_MS / 1000 + ' s' + why), 'pending'));
  pending('');
  const text = run.text;
  return feeBelowBase(run.entry).then((below) => { if (below && run.running && run.text === text) pending(' — ' + FEE_BELOW); });
}

async function feeBelowBase(e) {
  try {
    const b = e && await provider.getBlock('latest');
    return !!b && b.baseFeePerGas !== null && Transaction.from(e.raw).gasPrice < b.baseFeePerGas;
  } catch (_) {
    return false;
  }
}

// The stored records that could not be read, once named on their lines.
const NAMED = new Set();

// An unlock of `address`: every entry of its ledger this page does not show yet is shown on its
// line and watched; one paid whose registration was never asked is registered. One whose
// registration was asked and not answered ok is shown as paid and not registered (its answer
// unknown when the page was left meanwhile) and is registered again only by a press. A stored
// record that cannot be read is named on its line, with its hash where it has one, and not watched.
export function payResume(address) {
  if (!address) return;
  const asked = ask();
  for (const u of ledgerUnread(address)) {
    if (NAMED.has(u) || !u.line || !$$(u.line)) continue;
    NAMED.add(u);
    const run = newRun(asked, $$(u.line), u.kind, u.facts);
    run.hash = u.hash;
    if (u.hash) failRun(run, new Error(UNREADABLE), 'maybe');
    else {
      write(run, (run.t.prefix || '') + UNREADABLE);
      endRun(run, { ok: false, stage: 'unread' });
    }
  }
  for (const e of ledgerOf(address).slice()) {
    if (RUN_OF.has(e) || HELD_SHOWN.has(e)) continue;
    const out = e.line ? $$(e.line) : null;
    const run = newRun(asked, out, e.kind, e.facts);
    run.hash = e.hash;
    run.entry = e;
    RUN_OF.set(e, run);
    if (e.state === 'registering' || e.state === 'unregistered') {
      run.hash = e.paid || e.hash;
      if (e.state === 'registering') unregistered(e, REGISTER_UNKNOWN);
      else HELD_SHOWN.add(e);
      failRun(run, new Error(typeof e.answer === 'string' && e.answer ? e.answer : 'the registration was refused'), 'sent');
      settleByRail(run, e);
    } else if (e.state === 'mined') {
      paidRun(run, e);
    } else {
      if (e.state !== 'handed') {
        run.how = 'maybe';
        run.sendError = new Error('the chain node\'s answer to this payment was lost');
      }
      writePending(run);
    }
  }
  ledgerWatch(address);
}

// Offering the local AI to the network: the model sold as the capability "draft"; a job loop
// pulls work from the rail, answers it with the local model and reports the result.
import { inKrell } from '../core/bridge.js';
import { $$, bindClick, errText, valueOfField } from '../core/helpers.js';
import { RailRefusal, normName, railAction, railPost, storedKey } from '../core/rail.js';
import { live, loopRun, loopStop } from './channel.js';
import { keptIds, keptWrite } from './kept.js';
import { ollamaGenerate } from './local-ai.js';

// `serving` is the offer the loop claims for: {name, key, price (the ground of the earnings
// estimate), done, earned}; a job counts under the offer it was claimed for. The last press of
// Offer or Stop wins: `press` counts the presses that act, `offers` holds, by name, each offer
// sent to the rail and not withdrawn since (the press that sent it, and its key; 0 and none for
// an offer of an earlier page life), and `rail` the last press's rail call, after which the next
// one goes, so that the rail hears them in the order they were pressed. The offers are kept
// (kept.js) by name until the rail withdraws them, so that a Stop after a restart withdraws them.
const AI = {
  on: false, serving: null, timer: null, run: null, press: 0, offers: null, rail: Promise.resolve(),
};

function offersMade() {
  if (!AI.offers) AI.offers = new Map(keptIds('ai').map((name) => [name, { press: 0, key: null }]));
  return AI.offers;
}

function offerKept(name, key, press) {
  offersMade().set(name, { press, key });
  keptWrite('ai', name, { offered: true });
}

function offerGone(name) {
  offersMade().delete(name);
  keptWrite('ai', name, null);
}
const AI_MACHINE = 'corvane-wallet';
const AI_STOPPED = 'Stopped — the capability is withdrawn and this machine takes no more jobs.';
const AI_STOPPING = 'Stopping — this machine takes no more jobs; withdrawing the offer…';

// The offers the rail did not withdraw ("<name>.quorl#draft (<reason>)").
function aiNotWithdrawnText(failed) {
  return 'Stopped — this machine takes no more jobs, but the rail did not withdraw ' + failed.join(', ') + '. Press Stop again to retry the withdrawal.';
}

function aiSay(text) {
  const s = $$('aiStatus');
  if (s) s.textContent = String(text);
}

// The offered price: zero, empty or unreadable gives 0.05.
export function aiPriceOf(text) {
  const n = Number(String(text === null || text === undefined ? '' : text).trim());
  return String(text === null || text === undefined ? '' : text).trim() && Number.isFinite(n) && n > 0 ? n : 0.05;
}

// The prompt of a job's input: its prompt, message or text, else the input as JSON, else empty.
export function aiPrompt(input) {
  if (input === undefined || input === null) return '';
  if (typeof input === 'object') {
    for (const k of ['prompt', 'message', 'text']) {
      const v = input[k];
      if (v !== undefined && v !== null && String(v) !== '') return String(v);
    }
  }
  return JSON.stringify(input);
}

// The estimate after one more answered job at the offered price: the 70% share, to 3 decimals.
export function aiEarned(earned, price) {
  const p = Number(price);
  return Math.round((earned + (Number.isFinite(p) ? p : 0) * 0.7) * 1000) / 1000;
}

// A rail call of a press, made once the one of the press before has settled.
function inTurn(call) {
  const p = AI.rail.then(call, call);
  AI.rail = p.catch(() => {});
  return p;
}

async function aiOffer() {
  const before = AI.press;
  if (!inKrell()) { aiSay('Desktop app only — the model runs on this machine.'); return; }
  const name = normName(valueOfField('aiName'));
  const price = aiPriceOf(valueOfField('aiPrice'));
  const model = valueOfField('olModel');
  if (!model) { aiSay('Link Ollama first (button above) so we know which model to sell.'); return; }
  let key;
  try {
    key = await storedKey(name);
  } catch (e) {
    if (AI.press === before) aiSay(errText(e));
    return;
  }
  // a press while the key was read decides
  if (AI.press !== before) return;
  if (!key) { aiSay('No stored key for "' + name + '" — claim it in the Device key panel first.'); return; }
  const press = ++AI.press;
  const had = offersMade().has(name);
  offerKept(name, key, press);
  try {
    await inTurn(() => railAction('/api/ai/offer', {
      capId: 'draft', priceNuvusd: price, model, description: 'Local AI drafting (' + model + ') on a member machine',
    }, 'offer_failed', { key }));
    // a later press decides: a Stop withdraws this offer once it has landed
    if (press !== AI.press) return;
    // an offer while serving keeps the one loop; after a stop it begins a new run
    const serving = AI.on;
    AI.on = true;
    const offer = { name, key, price, done: 0, earned: 0 };
    AI.serving = offer;
    const text = '🟢 Serving as ' + name + '.quorl#draft at ' + price + ' NUVUSD per call — model ' + model + '.\nWaiting for work…';
    aiSay(text);
    if (!serving) loopRun(AI, aiLoop, 3000);
    await aiReplaced(name, press, offer, text);
  } catch (e) {
    // an offer the rail refused leaves standing only what stood before it
    const sent = offersMade().get(name);
    if (!had && e instanceof RailRefusal && sent && sent.press === press) offerGone(name);
    if (press === AI.press) aiSay('Could not publish: ' + errText(e));
  }
}

// The loop serves one name: the offers standing under other names are withdrawn once the new
// one has landed, so that no buyer's job waits on an offer nothing serves. What the rail did not
// withdraw is said under the new offer's waiting text, while it still shows; Stop tries again.
async function aiReplaced(name, press, offer, text) {
  const replaced = [...offersMade()].filter(([n]) => n !== name);
  if (!replaced.length) return;
  const failed = await inTurn(() => aiWithdraw(replaced, press));
  const status = $$('aiStatus');
  if (!failed.length || press !== AI.press || AI.serving !== offer || !status || status.textContent !== text) return;
  aiSay(text + '\nThe rail did not withdraw ' + failed.join(', ') + '; Stop tries again.');
}

// One pass of a run: claim a job for the offer served, answer it locally, report it. A job
// claimed is answered and completed even when serving stopped or another offer was made
// meanwhile; it counts under the offer it was claimed for, only once the rail has confirmed its
// completion, and the status shows it while that offer is served by a live run.
async function aiLoop(run) {
  const offer = AI.serving;
  try {
    const r = await railPost('/api/ai/claim', { machine: AI_MACHINE }, offer.key);
    const job = r && r.job && typeof r.job === 'object' ? r.job : null;
    if (!job) return;
    const shown = () => live(AI, run) && AI.serving === offer;
    if (shown()) aiSay('⚙️ Job ' + String(job.id).slice(0, 10) + '… running on this machine');
    const model = valueOfField('olModel');
    const req = { model, prompt: aiPrompt(job.input), stream: false };
    if (job.instructions) req.system = String(job.instructions);
    let output = null;
    let error = null;
    try {
      const g = await ollamaGenerate(req);
      const text = g && typeof g.response === 'string' ? g.response.trim() : '';
      output = { text, model };
      if (!text) error = 'empty_model_response';
    } catch (e) {
      error = 'local_model_failed: ' + errText(e);
    }
    try {
      await railAction('/api/ai/complete', { jobId: job.id, output, error }, 'complete_failed', { key: offer.key });
    } catch (e) {
      error = error || 'the rail did not confirm its answer (' + errText(e) + ')';
    }
    if (!error) {
      offer.done += 1;
      offer.earned = aiEarned(offer.earned, offer.price);
    }
    if (!shown()) return;
    aiSay('🟢 Serving as ' + offer.name + '.quorl#draft — ' + offer.done + ' jobs done, ~' + offer.earned + ' NUVUSD earned (70% share).\n' +
      (error ? 'last job FAILED: ' + error : 'last job answered locally.'));
  } catch (_) {
    // a network blip never stops the loop and shows nothing
  }
}

// Every offer made before the press, in this page life or an earlier one, is withdrawn, after
// any offer still on its way, so that an offer landing late is withdrawn too. The status says so
// only once the rail has withdrawn them all; what it did not withdraw stays for the next Stop.
async function aiStop() {
  const press = ++AI.press;
  loopStop(AI);
  const offers = [...offersMade()];
  if (!offers.length) { aiSay(AI_STOPPED); return; }
  aiSay(AI_STOPPING);
  const failed = await inTurn(() => aiWithdraw(offers, press));
  if (press !== AI.press) return;
  aiSay(failed.length ? aiNotWithdrawnText(failed) : AI_STOPPED);
}

// The offers withdrawn one by one, each with its name's key (read again for an offer of an
// earlier page life); gives those the rail did not withdraw, each with the reason.
async function aiWithdraw(offers, press) {
  const failed = [];
  for (const [name, made] of offers) {
    try {
      const key = made.key || await storedKey(name);
      if (!key) throw new Error('no stored key for the name');
      await railAction('/api/ai/offer', { capId: 'draft', off: true }, 'withdraw_failed', { key });
      const o = offersMade().get(name);
      if (o && o.press < press) offerGone(name);
    } catch (e) {
      failed.push(name + '.quorl#draft (' + errText(e) + ')');
    }
  }
  return failed;
}

export function aiSaleBind() {
  bindClick('aiOffer', aiOffer);
  bindClick('aiStop', aiStop);
}

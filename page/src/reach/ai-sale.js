// Offering the local AI to the network: the model sold as the capability "draft"; a job loop
// pulls work from the rail, answers it with the local model and reports the result.
import { inKrell } from '../core/bridge.js';
import { $$, bindClick, errText, valueOfField } from '../core/helpers.js';
import { RailRefusal, normName, railAction, railPost, storedKey } from '../core/rail.js';
import { live, loopRun, loopStop } from './channel.js';
import { ollamaGenerate } from './local-ai.js';

// `price` is the price offered, the ground of the earnings estimate. The last press of Offer or
// Stop wins: `press` counts the presses that act, `offers` holds, by name key, each offer sent
// to the rail and not withdrawn since (its name, and the press that sent it), and `rail` the
// last press's rail call, after which the next one goes, so that the rail hears them in the
// order they were pressed.
const AI = {
  on: false, key: null, name: null, price: 0, timer: null, run: null, done: 0, earned: 0,
  press: 0, offers: new Map(), rail: Promise.resolve(),
};
const AI_MACHINE = 'corvane-wallet';
const AI_STOPPED = 'Stopped — the capability is withdrawn and this machine takes no more jobs.';
const AI_STOPPING = 'Stopping — this machine takes no more jobs; withdrawing the offer…';

// Why a rail call of the sale failed: the rail's refusal, or the failure's message.
function aiReason(e) {
  return e instanceof SyntaxError ? 'the reply was not JSON' : errText(e);
}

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
  const key = await storedKey(name);
  // a press while the key was read decides
  if (AI.press !== before) return;
  if (!key) { aiSay('No stored key for "' + name + '" — claim it in the Device key panel first.'); return; }
  const press = ++AI.press;
  const had = AI.offers.has(key);
  AI.offers.set(key, { name, press });
  try {
    await inTurn(() => railAction('/api/ai/offer', {
      capId: 'draft', priceNuvusd: price, model, description: 'Local AI drafting (' + model + ') on a member machine',
    }, 'offer_failed', { key }));
    // a later press decides: a Stop withdraws this offer once it has landed
    if (press !== AI.press) return;
    // an offer while serving keeps the one loop; after a stop it begins a new run
    const serving = AI.on;
    Object.assign(AI, { on: true, key, name, price, done: 0, earned: 0 });
    aiSay('🟢 Serving as ' + name + '.quorl#draft at ' + price + ' NUVUSD per call — model ' + model + '.\nWaiting for work…');
    if (!serving) loopRun(AI, aiLoop, 3000);
  } catch (e) {
    // an offer the rail refused leaves standing only what stood before it
    const sent = AI.offers.get(key);
    if (!had && e instanceof RailRefusal && sent && sent.press === press) AI.offers.delete(key);
    if (press === AI.press) aiSay('Could not publish: ' + errText(e));
  }
}

// One pass of a run: claim a job, answer it locally, report it. A job claimed is answered and
// completed even when serving stopped meanwhile; only a live run counts it and writes the status,
// and only once the rail has confirmed its completion.
async function aiLoop(run) {
  const key = AI.key;
  try {
    const r = await railPost('/api/ai/claim', { machine: AI_MACHINE }, key);
    const job = r && r.job && typeof r.job === 'object' ? r.job : null;
    if (!job) return;
    if (live(AI, run)) aiSay('⚙️ Job ' + String(job.id).slice(0, 10) + '… running on this machine');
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
      await railAction('/api/ai/complete', { jobId: job.id, output, error }, 'complete_failed', { key });
    } catch (e) {
      error = error || 'the rail did not confirm its answer (' + aiReason(e) + ')';
    }
    if (!live(AI, run)) return;
    if (!error) {
      AI.done += 1;
      AI.earned = aiEarned(AI.earned, AI.price);
    }
    aiSay('🟢 Serving as ' + AI.name + '.quorl#draft — ' + AI.done + ' jobs done, ~' + AI.earned + ' NUVUSD earned (70% share).\n' +
      (error ? 'last job FAILED: ' + error : 'last job answered locally.'));
  } catch (_) {
    // a network blip never stops the loop and shows nothing
  }
}

// Every offer made before the press is withdrawn, after any offer still on its way, so that an
// offer landing late is withdrawn too. The status says so only once the rail has withdrawn them
// all; what it did not withdraw stays for the next Stop.
async function aiStop() {
  const press = ++AI.press;
  loopStop(AI);
  const offers = [...AI.offers];
  if (!offers.length) { aiSay(AI_STOPPED); return; }
  aiSay(AI_STOPPING);
  const failed = await inTurn(() => aiWithdraw(offers, press));
  if (press !== AI.press) return;
  aiSay(failed.length ? aiNotWithdrawnText(failed) : AI_STOPPED);
}

// The offers withdrawn one by one; gives those the rail did not withdraw, each with the reason.
async function aiWithdraw(offers, press) {
  const failed = [];
  for (const [key, { name }] of offers) {
    try {
      await railAction('/api/ai/offer', { capId: 'draft', off: true }, 'withdraw_failed', { key });
      const o = AI.offers.get(key);
      if (o && o.press < press) AI.offers.delete(key);
    } catch (e) {
      failed.push(name + '.quorl#draft (' + aiReason(e) + ')');
    }
  }
  return failed;
}

export function aiSaleBind() {
  bindClick('aiOffer', aiOffer);
  bindClick('aiStop', aiStop);
}

// Local model access: the Ollama server on this computer, reached directly (no shell command,
// no rail). The drafting pane, the model choice for the bot channels, the generate call.
import { $$, bindClick, el, errText, onEnter, valueOfField } from '../core/helpers.js';
import { TIMEOUTS, fetchJson } from '../core/request.js';
import { SETTINGS } from '../core/settings.js';
import { ask } from '../core/shown.js';

const OLLAMA = String(SETTINGS.ollama || 'http://127.0.0.1:11434').replace(/\/+$/, '');
let REACH_MODEL = null;
const OL_NO_MODELS = 'Ollama is running but has no models — run:  ollama pull llama3.2:3b';

function pageOrigin() {
  const o = window.location.origin;
  return o && o !== 'null' ? o : window.location.protocol + '//' + window.location.host;
}

function olUnreachableText() {
  return 'Not reachable. Install/start Ollama (free, from ollama.com/download), then click again. ' +
    'If it still refuses, set Ollama\'s environment variable OLLAMA_ORIGINS to ' + pageOrigin() + ' and restart Ollama.';
}

// The local model names, in the order the server lists them.
async function ollamaTags() {
  const j = await fetchJson(OLLAMA + '/api/tags', undefined, TIMEOUTS.modelList);
  const models = j && Array.isArray(j.models) ? j.models : [];
  return models.filter((m) => m && typeof m.name === 'string' && m.name).map((m) => m.name);
}

// One generate request; the parsed reply, whatever it holds. Fails when the server cannot be
// reached or answers something that is not JSON.
export async function ollamaGenerate(body) {
  return fetchJson(OLLAMA + '/api/generate', {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify(body),
  }, TIMEOUTS.modelGenerate);
}

// The model preselected in the pane: the first small one, else the first.
export function smallModelIndex(names) {
  const i = names.findIndex((n) => /3b|1\.7b|e2b/i.test(n));
  return i < 0 ? 0 : i;
}

// Listed models the server said do not generate (an embedding model): never picked again.
const NO_GENERATE = new Set();

// The model for bot replies when the pane is not linked.
export function reachPick(names) {
  const usable = names.filter((n) => !NO_GENERATE.has(n));
  return usable.find((n) => n.startsWith('qwen2.5:3b')) ||
    usable.find((n) => n.startsWith('llama3.2')) ||
    usable[0] || null;
}

// The server's `error` for a draft with `model`: true when the model was picked here and does
// not generate, so that the draft is asked again of the next model listed.
export function reachModelRefused(model, error) {
  if (!model || !/does not support generate/i.test(String(error))) return false;
  const sel = $$('olModel');
  if (sel && sel.value === model) return false;
  NO_GENERATE.add(model);
  if (REACH_MODEL === model) REACH_MODEL = null;
  return true;
}

async function olLink() {
  const msg = $$('olMsg');
  msg.textContent = 'Looking for Ollama on this computer…';
  let names;
  try {
    names = await ollamaTags();
  } catch (_) {
    msg.textContent = olUnreachableText();
    return;
  }
  if (!names.length) { msg.textContent = OL_NO_MODELS; return; }
  const sel = $$('olModel');
  sel.replaceChildren(...names.map((n) => el('option', { value: n, text: n })));
  sel.selectedIndex = smallModelIndex(names);
  $$('olBox').classList.remove('hidden');
  msg.textContent = names.length + ' local models linked.';
  $$('olLink').textContent = 'Re-link';
}

async function olGen() {
  const out = $$('olOut');
  const copy = $$('olCopy');
  const prompt = String(valueOfField('olPrompt')).trim();
  if (!prompt) { out.textContent = 'Type what you want drafted.'; return; }
  out.textContent = 'Thinking on this computer…';
  copy.classList.add('hidden');
  // the draft of the latest prompt only
  const asked = ask('draft');
  try {
    const j = await ollamaGenerate({ model: valueOfField('olModel'), prompt, stream: false });
    if (!asked.live()) return;
    const text = j && typeof j.response === 'string' ? j.response.trim() : '';
    if (text) {
      out.textContent = text;
      copy.classList.remove('hidden');
    } else {
      out.textContent = 'No text returned: ' + String(JSON.stringify(j)).slice(0, 200);
    }
  } catch (e) {
    if (asked.live()) out.textContent = 'Generation failed: ' + errText(e);
  }
}

// Leaving the account: the draft made for it goes.
export function olForget() {
  const out = $$('olOut');
  if (!out) return;
  out.textContent = '';
  $$('olCopy').classList.add('hidden');
}

function olCopy() {
  const b = $$('olCopy');
  Promise.resolve()
    .then(() => navigator.clipboard.writeText($$('olOut').textContent))
    .then(() => {
      b.textContent = 'Copied ✓';
      setTimeout(() => { b.textContent = 'Copy'; }, 1500);
    })
    .catch(() => {});
}

// The model a bot reply is drafted with: the pane's choice, else the one found before, else a
// search of the local list (a name found is kept; nothing found is not).
export async function reachModel() {
  const sel = $$('olModel');
  if (sel && sel.value) return sel.value;
  if (REACH_MODEL) return REACH_MODEL;
  try {
    const pick = reachPick(await ollamaTags());
    if (pick) REACH_MODEL = pick;
  } catch (_) {
    // the reply then goes to the server without a model, and the channel falls back
  }
  return REACH_MODEL;
}

export function localAiBind() {
  bindClick('olLink', olLink);
  bindClick('olGen', olGen);
  onEnter('olPrompt', olGen);
  bindClick('olCopy', olCopy);
}

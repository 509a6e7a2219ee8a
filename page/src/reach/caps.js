// Selling a capability: the editor of a name's capability list (always from the owner's raw
// list, instructions included), the recipe's cost and margin, and publishing the whole list.
import { $$, bindClick, el, errText, orMark, records, valueOfField } from '../core/helpers.js';
import { enc, normName, railAction, railRead, storedKey } from '../core/rail.js';
import { ask } from '../core/shown.js';
import { noChannelKeyText } from './channel.js';

export const CP = { name: null, key: null, caps: [] };
const CP_MODES = ['ai', 'endpoint', 'plan'];
// One publish at a time: a second one would send a list without what the first adds.
let cpPublishing = false;
// The name the last load found no key for (the view shows its no-key text), else null.
let cpNoKey = null;
// Told the name the editor holds (null: none) each time it changes.
const CP_WATCHERS = [];

// A typed price as a plain decimal text: empty reads 0, 0.50 gives 0.5; null when it is no
// decimal number at all.
export function decimalText(t) {
  const s = String(t === null || t === undefined ? '' : t).trim();
  if (!s) return '0';
  const m = /^(\d*)(?:\.(\d*))?$/.exec(s);
  if (!m || (!m[1] && !m[2])) return null;
  const int = m[1].replace(/^0+(?=\d)/, '') || '0';
  const frac = (m[2] || '').replace(/0+$/, '');
  return frac ? int + '.' + frac : int;
}

export function cpId(t) {
  return String(t === null || t === undefined ? '' : t).trim().toLowerCase().replace(/[^a-z0-9-]/g, '');
}

// The run mode of a stored record.
export function cpMode(c) {
  const r = c && typeof c === 'object' ? c : {};
  if (Array.isArray(r.plan) && r.plan.length) return 'plan';
  if (r.endpoint) return 'endpoint';
  return 'ai';
}

function stepComplete(s) {
  return s && s.sld && s.capability;
}

// The record to publish from the editor's fields, or {error} with the text to show.
// form: {id, price, desc, mode, instr, endpoint, steps}; `own` is the loaded name.
export function cpRecord(form, own) {
  const id = cpId(form.id);
  if (!id) return { error: 'Give the function an id (letters, digits, hyphens).' };
  const desc = String(form.desc || '').trim();
  if (!desc) return { error: 'Describe what it does — that is how buyers find it.' };
  const price = decimalText(form.price);
  if (price === null) return { error: 'The price must be a number, e.g. 0.5.' };
  const rec = { id, description: desc, priceNuvusd: price };
  const instr = String(form.instr === null || form.instr === undefined ? '' : form.instr);
  if (form.mode === 'endpoint') {
    const ep = String(form.endpoint || '').trim();
    if (!ep.startsWith('https://')) return { error: 'The endpoint must be an https:// URL.' };
    rec.endpoint = ep;
  } else if (form.mode === 'plan') {
    const steps = (form.steps || []).filter(stepComplete);
    if (!steps.length) return { error: 'A recipe needs at least one step.' };
    if (steps.some((s) => s.sld === own)) return { error: 'A recipe must not call your own name — that is how loops start.' };
    rec.plan = steps.map((s) => ({ sld: s.sld, capability: s.capability }));
    if (instr.trim()) rec.instructions = instr;
  } else {
    if (!instr.trim()) return { error: 'Write the instructions — without them your AI has no business logic to follow.' };
    rec.runner = 'ai';
    rec.instructions = instr;
  }
  return { record: rec };
}

// The whole list to publish (the record replaces one of its id, at the end) and its note.
export function cpPublishList(caps, rec) {
  const list = Array.isArray(caps) ? caps : [];
  const had = list.some((c) => c && c.id === rec.id);
  return {
    capabilities: list.filter((c) => !(c && c.id === rec.id)).concat([rec]),
    note: 'wallet: ' + (had ? 'updated' : 'added') + ' #' + rec.id,
  };
}

export function cpListLine(c) {
  const price = c.priceNuvusd === undefined || c.priceNuvusd === null || c.priceNuvusd === '' ? '0' : String(c.priceNuvusd);
  return '#' + c.id + '  —  ' + price + ' NUVUSD';
}

export function cpListNote(c) {
  const d = c.description === undefined || c.description === null ? '' : String(c.description);
  if (Array.isArray(c.plan) && c.plan.length) return d + '  · recipe of ' + c.plan.length + ' steps';
  if (c.runner === 'ai') return d + '  · runs on my machine';
  if (c.endpoint) return d + '  · my server';
  return d;
}

function cpSay(text) {
  $$('cpOut').textContent = String(text);
}

function cpHow() {
  const r = document.querySelector('input[name="cpHow"]:checked');
  return r && CP_MODES.includes(r.value) ? r.value : 'ai';
}

function cpShowMode(mode) {
  for (const r of document.querySelectorAll('input[name="cpHow"]')) r.checked = r.value === mode;
  $$('cpModelBox').classList.toggle('hidden', mode !== 'ai');
  $$('cpEpBox').classList.toggle('hidden', mode !== 'endpoint');
  $$('cpPlanBox').classList.toggle('hidden', mode !== 'plan');
}

function cpStepRow(step) {
  const s = step && typeof step === 'object' ? step : {};
  const who = el('input', { type: 'text', class: 'cpStepName w-40 rounded-lg px-3 py-1.5', placeholder: 'whose (a name)' });
  const fn = el('input', { type: 'text', class: 'cpStepCap mono flex-1 min-w-0 rounded-lg px-3 py-1.5', placeholder: 'their function' });
  who.value = s.sld === undefined || s.sld === null ? '' : String(s.sld);
  fn.value = s.capability === undefined || s.capability === null ? '' : String(s.capability);
  const del = el('button', { type: 'button', class: 'chip px-3 py-1.5', text: '✕' });
  const row = el('div', { class: 'flex gap-2' }, who, fn, del);
  del.addEventListener('click', () => row.remove());
  return row;
}

function cpPlanSteps() {
  const out = [];
  for (const row of $$('cpSteps').children) {
    const who = row.querySelector('.cpStepName');
    const fn = row.querySelector('.cpStepCap');
    const sld = normName(who ? who.value : '');
    const capability = String(fn ? fn.value : '').trim();
    if (sld && capability) out.push({ sld, capability });
  }
  return out;
}

// `fn(name)` runs each time the editor comes to hold another name, or none.
export function cpWatch(fn) {
  CP_WATCHERS.push(fn);
}

function cpHold(name, key, caps) {
  const changed = CP.name !== name;
  CP.name = name;
  CP.key = key;
  CP.caps = caps;
  if (changed) for (const fn of CP_WATCHERS) fn(name);
}

// The editor holds no name: its list and the form go, the fields keep what was typed.
function cpEmpty() {
  cpHold(null, null, []);
  if (!$$('cpList')) return;
  $$('cpList').replaceChildren();
  $$('cpForm').classList.add('hidden');
}

function cpRowEl(c) {
  const edit = el('button', { type: 'button', class: 'chip px-3 py-1 text-xs', text: 'Edit' });
  edit.addEventListener('click', () => cpFill(c));
  return el('div', { class: 'glass card p-3 flex items-start justify-between gap-3' },
    el('div', { class: 'min-w-0' },
      el('div', { class: 'mono font-semibold break-words', text: cpListLine(c) }),
      el('div', { class: 'text-xs text-gray-400 break-words', text: cpListNote(c) })),
    edit);
}

// The owner's raw list as the rail holds it now (a refusal fails).
async function cpRawList(name, key) {
  const r = await railRead('/api/sld/' + enc(name) + '/logic/raw', key);
  return records(r && r.capabilities);
}

// A load of the name typed; `again`: the reload of the name just published, which keeps the
// output line's text and, when it fails, the list the view holds. A load of another name lets go
// of the one held at once, and one that fails or finds no key leaves none held, so no later press
// acts for a name the view no longer shows.
async function cpLoad(again) {
  // only the latest load fills the editor's state: an earlier one would publish to its own name
  const asked = ask('caps');
  const name = again || normName(valueOfField('cpName'));
  if (name !== CP.name) cpEmpty();
  cpNoKey = null;
  if (!name) { cpSay('Type your name first.'); return; }
  let key;
  try {
    key = await storedKey(name);
  } catch (e) {
    if (!asked.live()) return;
    cpEmpty();
    cpSay(errText(e));
    return;
  }
  if (!asked.live()) return;
  if (!key) {
    cpEmpty();
    cpNoKey = name;
    cpSay(noChannelKeyText(name));
    return;
  }
  const before = $$('cpOut').textContent;
  if (!again) cpSay('Loading…');
  try {
    const caps = await cpRawList(name, key);
    if (!asked.live()) return;
    cpHold(name, key, caps);
    const list = $$('cpList');
    if (!caps.length) list.replaceChildren(el('div', { class: 'text-gray-400', text: 'No capabilities yet — this form publishes your first.' }));
    else list.replaceChildren(...caps.map(cpRowEl));
    $$('cpForm').classList.remove('hidden');
    cpSay(again ? before : '');
  } catch (e) {
    if (!asked.live()) return;
    if (!again) cpEmpty();
    cpSay('Could not load: ' + errText(e));
  }
}

function fieldText(v) {
  return v === undefined || v === null ? '' : String(v);
}

function cpFill(c) {
  const r = c && typeof c === 'object' ? c : {};
  $$('cpId').value = fieldText(r.id);
  $$('cpPrice').value = fieldText(r.priceNuvusd);
  $$('cpDesc').value = fieldText(r.description);
  $$('cpInstr').value = fieldText(r.instructions);
  $$('cpEndpoint').value = fieldText(r.endpoint);
  cpShowMode(cpMode(r));
  $$('cpSteps').replaceChildren(...(Array.isArray(r.plan) ? r.plan : []).map(cpStepRow));
}

function cpNew() {
  cpFill({});
  cpSay('');
  $$('cpCostOut').replaceChildren();
}

async function cpPublish() {
  if (cpPublishing) { cpSay('A publish is still running — wait for its answer.'); return; }
  if (!CP.name || !CP.key) { cpSay(cpNoKey ? noChannelKeyText(cpNoKey) : 'Load your capabilities first.'); return; }
  const built = cpRecord({
    id: valueOfField('cpId'),
    price: valueOfField('cpPrice'),
    desc: valueOfField('cpDesc'),
    mode: cpHow(),
    instr: valueOfField('cpInstr'),
    endpoint: valueOfField('cpEndpoint'),
    steps: cpPlanSteps(),
  }, CP.name);
  if (built.error) { cpSay(built.error); return; }
  const rec = built.record;
  const { name, key } = CP;
  // what a publish says belongs to the account that pressed: kept for it while another is shown
  const asked = ask();
  const say = (text) => asked.keep('publish', () => cpSay(text));
  cpPublishing = true;
  say('Publishing…');
  let r;
  try {
    // the whole list goes back, so it is built on the list the rail holds now, never on an
    // earlier load (a failed reload after a publish would leave that one out)
    let current;
    try {
      current = await cpRawList(name, key);
    } catch (e) {
      say('Could not publish: the list on the rail could not be read (' + errText(e) + ') — nothing was sent.');
      return;
    }
    r = await railAction('/api/sld/' + enc(name) + '/logic', cpPublishList(current, rec), 'publish_failed', { key });
  } catch (e) {
    say('Could not publish: ' + errText(e));
    return;
  } finally {
    cpPublishing = false;
  }
  say('✅ Live. ' + name + '.quorl#' + rec.id + ' is now on the network at ' + rec.priceNuvusd +
    ' NUVUSD per call (v' + orMark(r.version) + ').' +
    (rec.runner === 'ai' ? '\n⚠️ Keep 🧠 Local AI serving on this machine — a sleeping machine costs you the sale, never the caller their money.' : ''));
  if (asked.live() && CP.name === name) await cpLoad(name);
}

function num2(n) {
  return (Math.round(Number(n) * 100) / 100).toFixed(2);
}

function numberOrZero(v) {
  const n = Number(v);
  return v === undefined || v === null || v === '' || !Number.isFinite(n) ? 0 : n;
}

// The cost summary: {text, tone} with tone 'neutral', 'good' or 'bad'.
export function costSummary(cost, price) {
  let text = 'Steps cost you ' + num2(cost) + ' NUVUSD per call';
  if (!(price > 0)) return { text: text + ' — set your price above to see the margin', tone: 'neutral' };
  const margin = price - cost;
  text += ' — at your price of ' + num2(price) + ', your margin is ' + num2(margin) + ' per call';
  if (margin <= 1e-12) text += ' ⚠️ you would LOSE money on every call';
  return { text, tone: margin > 1e-12 ? 'good' : 'bad' };
}

// Only the latest check writes the output; a step whose list the rail refuses fails the check.
async function cpCost() {
  const asked = ask('caps cost');
  const out = $$('cpCostOut');
  const steps = cpPlanSteps();
  if (!steps.length) { out.textContent = 'Add at least one step first.'; return; }
  out.textContent = 'Pricing each step from its owner’s declaration…';
  try {
    const lines = [];
    let cost = 0;
    for (const s of steps) {
      const r = await railRead('/api/sld/' + enc(s.sld) + '/capabilities');
      if (!asked.live()) return;
      const list = r && Array.isArray(r.capabilities) ? r.capabilities : [];
      const hit = list.find((c) => c && c.id === s.capability);
      if (!hit) { lines.push('✗ ' + s.sld + '#' + s.capability + ' — not found (check the id)'); continue; }
      cost += numberOrZero(hit.priceNuvusd);
      lines.push('✓ ' + s.sld + '#' + s.capability + ' — ' + fieldText(hit.priceNuvusd === undefined ? 0 : hit.priceNuvusd) + ' NUVUSD');
    }
    const p = decimalText(valueOfField('cpPrice'));
    const sum = costSummary(cost, p === null ? 0 : Number(p));
    const tone = { neutral: 'text-gray-300', good: 'text-green-400', bad: 'text-red-400' }[sum.tone];
    out.replaceChildren(
      el('div', { class: 'mono text-xs text-gray-400 whitespace-pre-wrap', text: lines.join('\n') }),
      el('div', { id: 'cpCostSum', class: 'mt-2 ' + tone, 'data-tone': sum.tone, text: sum.text }));
  } catch (e) {
    if (asked.live()) out.textContent = 'Could not price it: ' + errText(e);
  }
}

// Leaving the account: the loaded list, the editor filled from it and what it said go.
export function capsForget() {
  cpNoKey = null;
  cpEmpty();
  if ($$('cpList')) cpNew();
}

export function capsBind() {
  bindClick('cpLoad', () => cpLoad());
  bindClick('cpPublish', cpPublish);
  bindClick('cpNew', cpNew);
  bindClick('cpCost', cpCost);
  bindClick('cpAddStep', () => $$('cpSteps').appendChild(cpStepRow()));
  for (const r of document.querySelectorAll('input[name="cpHow"]')) r.addEventListener('change', () => cpShowMode(cpHow()));
}

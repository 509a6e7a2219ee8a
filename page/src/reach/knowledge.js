// Knowledge base: the facts a name's AI may answer from, saved with a share level and checked
// by the rail against the declared prices; the panel works on the name the editor loaded (CP)
// and shows only that name's: once the editor holds another, what it showed goes.
import { $$, bindClick, errText, orMark, valueOfField } from '../core/helpers.js';
import { onePress } from '../core/press.js';
import { enc, railPost, railRead, RailRefusal } from '../core/rail.js';
import { ask } from '../core/shown.js';
import { CP, cpWatch } from './caps.js';

const KB_STATUS_TEXT = {
  awaiting_facts: '⬜ No knowledge yet — your AI answers with only its instructions.',
  draft: '🔴 NOT published — fix the price issues below and save again.',
  published_pending_ai: '🟡 Published and delivering; the AI consistency review is still running.',
  published: '🟢 Published, AI-reviewed, delivering.',
  flagged: '🔴 WITHHELD from delivery — the AI review found contradictions below. Fix and save again.',
};

const KB_RECHECK_MS = 45000;
const KB_LOAD_FIRST = 'Load your capabilities first (top of this page).';
// A check and a save share the output: the latest of them writes it.
const KB_VIEW = 'knowledge';
// The facts a record put into the box, while the box still holds them as put (null: none).
let kbFilled = null;

// The output lines of a KnowledgeRecord.
export function kbLines(rec) {
  const r = rec && typeof rec === 'object' ? rec : {};
  const st = Object.prototype.hasOwnProperty.call(KB_STATUS_TEXT, r.status) ? KB_STATUS_TEXT[r.status] : String(orMark(r.status));
  const lines = [st];
  for (const i of Array.isArray(r.issues) ? r.issues : []) {
    const x = i && typeof i === 'object' ? i : {};
    lines.push('  ✗ "' + orMark(x.fact) + '" claims ' + orMark(x.price) + ' — not a price you declared');
  }
  const ai = r.ai && typeof r.ai === 'object' && Array.isArray(r.ai.contradictions) ? r.ai.contradictions : [];
  for (const c of ai) lines.push('  ⚠ AI: ' + c);
  return lines;
}

function kbShow(rec) {
  $$('kbOut').textContent = kbLines(rec).join('\n');
  const box = $$('kbFacts');
  if (rec && Array.isArray(rec.facts) && rec.facts.length && !box.value.trim()) {
    box.value = rec.facts.join('\n');
    kbFilled = box.value;
  }
}

// The editor holds another name, or none: the status shown goes, and the facts a record put
// into the box unless they were edited since (what the user typed stays).
function kbNameChanged() {
  const out = $$('kbOut');
  if (!out) return;
  out.textContent = '';
  const box = $$('kbFacts');
  if (kbFilled !== null && box.value === kbFilled) box.value = '';
  kbFilled = null;
}

// An ask of the panel for the loaded name: live while it is the panel's latest and the editor
// still holds that name (a name loaded since would show, or save, what was read for this one).
function kbAsk(name) {
  const asked = ask(KB_VIEW);
  return () => asked.live() && CP.name === name;
}

async function kbStatus() {
  if (!CP.name) { $$('kbOut').textContent = KB_LOAD_FIRST; return; }
  const name = CP.name;
  const live = kbAsk(name);
  try {
    const rec = await railRead('/api/kb/' + enc(name));
    if (live()) kbShow(rec);
  } catch (e) {
    if (live()) $$('kbOut').textContent = 'Could not check: ' + errText(e);
  }
}

async function kbSave() {
  if (!CP.name || !CP.key) { $$('kbOut').textContent = KB_LOAD_FIRST; return; }
  const name = CP.name;
  const live = kbAsk(name);
  $$('kbOut').textContent = 'Checking your facts against your declared prices…';
  try {
    const r = await railPost('/api/kb/' + enc(name), { facts: valueOfField('kbFacts'), share: valueOfField('kbShare') }, CP.key);
    if (r && r.error) throw new RailRefusal(String(r.error), r);
    // the re-check is for the name saved: it is dropped once the editor holds another or none
    if (r && r.status === 'published_pending_ai') setTimeout(() => { if (CP.name === name) kbStatus(); }, KB_RECHECK_MS);
    if (live()) kbShow({ status: r && r.status, issues: r && r.issues });
  } catch (e) {
    if (live()) $$('kbOut').textContent = 'Could not save: ' + errText(e);
  }
}

// Leaving the account: the status and the facts shown of its name go.
export function kbForget() {
  const out = $$('kbOut');
  if (!out) return;
  out.textContent = '';
  $$('kbFacts').value = '';
  kbFilled = null;
}

export function knowledgeBind() {
  cpWatch(kbNameChanged);
  bindClick('kbSave', () => onePress('knowledge save', 'kbSave', kbSave));
  bindClick('kbStatus', kbStatus);
}

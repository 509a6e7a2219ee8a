// Knowledge base: the facts a name's AI may answer from, saved with a share level and checked
// by the rail against the declared prices; the panel works on the name the editor loaded (CP).
import { $$, bindClick, errText, valueOfField } from '../core/helpers.js';
import { enc, railGet, railPost, RailRefusal } from '../core/rail.js';
import { CP } from './caps.js';

const KB_STATUS_TEXT = {
  awaiting_facts: '⬜ No knowledge yet — your AI answers with only its instructions.',
  draft: '🔴 NOT published — fix the price issues below and save again.',
  published_pending_ai: '🟡 Published and delivering; the AI consistency review is still running.',
  published: '🟢 Published, AI-reviewed, delivering.',
  flagged: '🔴 WITHHELD from delivery — the AI review found contradictions below. Fix and save again.',
};

const KB_RECHECK_MS = 45000;
const KB_LOAD_FIRST = 'Load your capabilities first (top of this page).';

// The output lines of a KnowledgeRecord.
export function kbLines(rec) {
  const r = rec && typeof rec === 'object' ? rec : {};
  const st = Object.prototype.hasOwnProperty.call(KB_STATUS_TEXT, r.status) ? KB_STATUS_TEXT[r.status] : String(r.status);
  const lines = [st];
  for (const i of Array.isArray(r.issues) ? r.issues : []) {
    const x = i && typeof i === 'object' ? i : {};
    lines.push('  ✗ "' + x.fact + '" claims ' + x.price + ' — not a price you declared');
  }
  const ai = r.ai && typeof r.ai === 'object' && Array.isArray(r.ai.contradictions) ? r.ai.contradictions : [];
  for (const c of ai) lines.push('  ⚠ AI: ' + c);
  return lines;
}

function kbShow(rec) {
  $$('kbOut').textContent = kbLines(rec).join('\n');
  const box = $$('kbFacts');
  if (rec && Array.isArray(rec.facts) && rec.facts.length && !box.value.trim()) box.value = rec.facts.join('\n');
}

async function kbStatus() {
  if (!CP.name) { $$('kbOut').textContent = KB_LOAD_FIRST; return; }
  try {
    kbShow(await railGet('/api/kb/' + enc(CP.name)));
  } catch (e) {
    $$('kbOut').textContent = 'Could not check: ' + errText(e);
  }
}

async function kbSave() {
  if (!CP.name || !CP.key) { $$('kbOut').textContent = KB_LOAD_FIRST; return; }
  $$('kbOut').textContent = 'Checking your facts against your declared prices…';
  try {
    const r = await railPost('/api/kb/' + enc(CP.name), { facts: valueOfField('kbFacts'), share: valueOfField('kbShare') }, CP.key);
    if (r && r.error) throw new RailRefusal(String(r.error), r);
    kbShow({ status: r && r.status, issues: r && r.issues });
    if (r && r.status === 'published_pending_ai') setTimeout(() => { kbStatus(); }, KB_RECHECK_MS);
  } catch (e) {
    $$('kbOut').textContent = 'Could not save: ' + errText(e);
  }
}

export function knowledgeBind() {
  bindClick('kbSave', kbSave);
  bindClick('kbStatus', kbStatus);
}

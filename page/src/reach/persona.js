// What both bot channels share: the persona handed to the local model, the referral link, and
// the number guard that keeps a reply from stating any number the persona never stated.
import { errText } from '../core/helpers.js';
import { enc, railGet } from '../core/rail.js';
import { SETTINGS } from '../core/settings.js';
import { rcLog } from './channel.js';
import { ollamaGenerate, reachModel, reachModelRefused } from './local-ai.js';

// Log words of each channel.
const PERSONA_WORDS = {
  tg: { modelError: '⚠ model error: ', unreachable: '⚠ model unreachable: ', guard: '⛔ guard blocked invented number(s): ' },
  slack: { modelError: '⚠ [slack] model error: ', unreachable: '⚠ [slack] model unreachable: ', guard: '⛔ [slack] guard blocked: ' },
};

const DIGIT = /\p{Nd}/u;

// The value of a decimal digit of any script: Unicode lays each script's digits out in order from
// its zero, and a run of digit code points begins at a zero, so the value is the distance from
// the run's start, modulo ten.
function digitValue(c) {
  const cp = c.codePointAt(0);
  let start = cp;
  while (start > 0 && DIGIT.test(String.fromCodePoint(start - 1))) start -= 1;
  return String((cp - start) % 10);
}

// The number texts of a value, each once, in order of first appearance: runs of decimal digits
// of any script (Arabic-Indic ٤٩, full-width ４９ and Devanagari ४९ are 49), written in ASCII
// digits. Compared as texts: 0.1, 0.10 and 00.1 are three numbers.
export function rcNums(v) {
  const found = String(v).match(/\p{Nd}+(?:\.\p{Nd}+)?/gu) || [];
  return [...new Set(found.map((n) => n.replace(/\p{Nd}/gu, digitValue)))];
}

export function personaLink(name) {
  const site = String((SETTINGS.lineSites && SETTINGS.lineSites.vesk) || '').replace(/\/+$/, '');
  return site + '/?refnode=' + name;
}

export function personaText(name, instructions, facts, link) {
  let p = 'You are the assistant for ' + name + '.quorl.\n';
  if (instructions) p += instructions + '\n';
  if (facts) p += '\nBusiness facts (answer ONLY from these — never invent a number):\n' + facts + '\n';
  p += '\nWhen someone wants to join, buy, or learn more, give them this link: ' + link;
  p += '\nKeep replies short and human. If you do not know, say so and offer the link.';
  return p;
}

// The instructions of the first capability that has any.
export function personaInstructions(reply) {
  const caps = reply && Array.isArray(reply.capabilities) ? reply.capabilities : [];
  for (const c of caps) {
    const t = c && c.instructions !== undefined && c.instructions !== null ? String(c.instructions) : '';
    if (t) return t;
  }
  return '';
}

// Published knowledge only.
export function personaFacts(kb) {
  if (!kb || (kb.status !== 'published' && kb.status !== 'published_pending_ai')) return '';
  return Array.isArray(kb.facts) ? kb.facts.join('\n') : '';
}

// Built once per channel start for a name (already normalised by the channel) and its key.
// Gives {persona, link, allowed (a Set of number texts), hasFacts}. A failed read fails it.
export async function rcPersona(name, key) {
  const n = String(name);
  const [caps, kb] = await Promise.all([
    railGet('/api/sld/' + enc(n) + '/logic/raw', key),
    railGet('/api/kb/' + enc(n)),
  ]);
  const facts = personaFacts(kb);
  const link = personaLink(n);
  const persona = personaText(n, personaInstructions(caps), facts, link);
  return { persona, link, allowed: new Set(rcNums(persona)), hasFacts: facts !== '' };
}

function guardFallback(link) {
  return 'Good question — the best place for details is ' + link + ' , or ask me something else about what we do.';
}

// The guard over one drafted answer: {text, strange}. An empty answer, or one stating a
// number not in `allowed`, becomes the fallback reply.
export function numberGuard(answer, allowed, link) {
  const allow = allowed instanceof Set ? allowed : new Set(allowed || []);
  const a = String(answer === null || answer === undefined ? '' : answer);
  const strange = rcNums(a).filter((x) => !allow.has(x));
  if (!a || strange.length) return { text: guardFallback(link), strange };
  return { text: a, strange };
}

function personaWords(words) {
  if (words && typeof words === 'object') return { ...PERSONA_WORDS.tg, ...words };
  return String(words).toLowerCase().startsWith('slack') ? PERSONA_WORDS.slack : PERSONA_WORDS.tg;
}

function personaLog(text) {
  rcLog(text);
}

// The most models one draft is asked of.
const MODELS_TRIED = 5;

// One guarded reply to an incoming text: rcReply(text, persona, link, allowed, words), or
// rcReply(text, state, words) with a record holding persona, link and allowed. `words` is a
// record of the three log words or the channel word ("tg", "slack"). Gives the text to send.
export async function rcReply(text, persona, link, allowed, words) {
  let p = persona;
  let l = link;
  let a = allowed;
  let w = words;
  if (persona && typeof persona === 'object') {
    p = persona.persona;
    l = persona.link;
    a = persona.allowed;
    w = link;
  }
  const lw = personaWords(w);
  let answer;
  try {
    let j;
    // a model picked that does not generate gives way to the next one listed
    for (let tries = 0; tries < MODELS_TRIED; tries++) {
      const model = await reachModel();
      j = await ollamaGenerate({
        model,
        system: p,
        prompt: String(text === null || text === undefined ? '' : text).slice(0, 1000),
        stream: false,
        options: { num_predict: 220 },
      });
      const refused = j && j.error !== undefined && j.error !== null;
      if (refused) personaLog(lw.modelError + String(j.error).slice(0, 80));
      if (!refused || !reachModelRefused(model, j.error)) break;
    }
    answer = j && typeof j.response === 'string' ? j.response.trim() : '';
  } catch (e) {
    personaLog(lw.unreachable + errText(e).slice(0, 60));
    answer = '';
  }
  const g = numberGuard(answer, a, l);
  if (g.strange.length) personaLog(lw.guard + g.strange.join(', '));
  return g.text.slice(0, 3500);
}

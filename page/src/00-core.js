// Page core: rail address, cached configuration, the bridge, element lookup, gate panes,
// and the registries through which every area hooks into start-up and navigation.

const RAIL = String(SETTINGS.rail || '').replace(/\/+$/, '');
let CFG = null;
let provider = null;

function inKrellEarly() {
  const k = window.__KRELL__;
  return !!(k && k.core && typeof k.core.invoke === 'function');
}

function inv(cmd, args) {
  return window.__KRELL__.core.invoke(cmd, args);
}

function $$(id) {
  return document.getElementById(id);
}

const GATE_PANES = ['gWelcome', 'gUnlock', 'gCreate', 'gPhrase', 'gImport'];

function gShow(id) {
  for (const p of GATE_PANES) {
    const e = $$(p);
    if (e) e.classList.toggle('hidden', p !== id);
  }
}

function gMsg(text) {
  const e = $$('gMsg');
  if (e) e.textContent = text ? String(text) : '';
}

// Start-up steps, run once in step order by the last script area. Each area registers its
// bindings and first reads under the step number where they belong; steps with the same number
// run in registration (file) order.
const START_STEPS = [];

function onStart(step, fn) {
  START_STEPS.push({ step, seq: START_STEPS.length, fn });
}

function runStartSteps() {
  const steps = START_STEPS.slice().sort((a, b) => a.step - b.step || a.seq - b.seq);
  for (const s of steps) {
    try {
      const r = s.fn();
      if (r && typeof r.catch === 'function') r.catch(() => {});
    } catch (_) {
      // a failed step leaves its own panel as it is; start-up goes on
    }
  }
}

// Calls a top-level function of another area by name when that area is built in. Its failure,
// sync or async, shows nothing: the area writes its own failure texts.
function hook(name, ...args) {
  const fn = globalThis[name];
  if (typeof fn !== 'function') return undefined;
  try {
    const r = fn(...args);
    if (r && typeof r.catch === 'function') r.catch(() => {});
    return r;
  } catch (_) {
    return undefined;
  }
}

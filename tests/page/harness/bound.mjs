// Preloaded into every test file the page stage runs (`node --import`): each test that names no
// timeout of its own gets CORVANE_TEST_BOUND_MS (120 s unless set), each hook CORVANE_HOOK_BOUND_MS
// (300 s: a file's set-up builds the page, deploys the test contracts, opens Chromium and derives
// an account's keys), so that one that hangs fails by itself and names itself, and the file's own
// bound stays a backstop far above what the file takes. node:test's --test-timeout bounds a whole
// file, not each test. Test files take `test` and the hooks by name from node:test (its default
// export is left as it is).
import { createRequire, syncBuiltinESMExports } from 'node:module';

const require = createRequire(import.meta.url);
const nodeTest = require('node:test');

export const BOUND_MS = Number(process.env.CORVANE_TEST_BOUND_MS) || 120000;
export const HOOK_BOUND_MS = Number(process.env.CORVANE_HOOK_BOUND_MS) || 300000;

// A test's arguments ([name][, options][, fn]) with the bound among its options unless they name one.
function bounded(args) {
  const a = [...args];
  const fn = typeof a[a.length - 1] === 'function' ? a.pop() : undefined;
  const at = a.findIndex((v) => v !== null && typeof v === 'object');
  if (at < 0) a.push({ timeout: BOUND_MS });
  else if (a[at].timeout === undefined) a[at] = { ...a[at], timeout: BOUND_MS };
  if (fn) a.push(fn);
  return a;
}

// A hook's arguments (fn[, options]) with the hooks' bound.
function hookBounded([fn, options = {}]) {
  return [fn, options.timeout === undefined ? { ...options, timeout: HOOK_BOUND_MS } : options];
}

function wrap(original, bound) {
  const w = (...args) => original(...bound(args));
  for (const k of ['skip', 'todo', 'only']) if (typeof original[k] === 'function') w[k] = (...args) => original[k](...bound(args));
  return w;
}

for (const name of ['test', 'it']) nodeTest[name] = wrap(nodeTest[name], bounded);
for (const name of ['before', 'after', 'beforeEach', 'afterEach']) nodeTest[name] = wrap(nodeTest[name], hookBounded);
syncBuiltinESMExports();

// The page's script areas, for unit tests: loaded into a vm context (pure helpers) or into a
// blank Chromium page (DOM helpers), without running the start-up.
import fs from 'node:fs';
import path from 'node:path';
import vm from 'node:vm';
import { fileURLToPath } from 'node:url';
import { ethers } from 'ethers';

export const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../..');
const srcDir = path.join(root, 'page', 'src');

export function scriptAreas({ withStart = false } = {}) {
  return fs.readdirSync(srcDir)
    .filter((n) => n.endsWith('.js') && (withStart || n !== '99-start.js'))
    .sort()
    .map((n) => fs.readFileSync(path.join(srcDir, n), 'utf8'));
}

// A context in which the page's top-level names can be read: ctx.get('short')('abc').
export function loadPageContext(settings = { rail: 'http://rail.test' }) {
  const sandbox = { SETTINGS: settings, ethers, window: {}, document: {}, console, setTimeout, clearTimeout, URL };
  const ctx = vm.createContext(sandbox);
  vm.runInContext(scriptAreas().join('\n;\n'), ctx, { filename: 'page-areas.js' });
  return { get: (name) => vm.runInContext(name, ctx), ctx };
}

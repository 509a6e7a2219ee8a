// Page modules bundled for a blank browser page, for tests of what touches the DOM: the named
// exports of each module end up on window.pageUnderTest.
import path from 'node:path';
import esbuild from 'esbuild';
import { pageSrc } from './sources.mjs';

// modules: {'core/helpers.js': ['el', ...], ...}; settings: what __SETTINGS__ stands for
export async function pageModulesScript(modules, settings = { rail: 'http://rail.test' }) {
  const lines = [];
  const names = [];
  for (const [file, exports] of Object.entries(modules)) {
    lines.push('import { ' + exports.join(', ') + ' } from ' + JSON.stringify(path.join(pageSrc, file)) + ';');
    names.push(...exports);
  }
  lines.push('window.pageUnderTest = { ' + names.join(', ') + ' };');
  const r = await esbuild.build({
    stdin: { contents: lines.join('\n'), resolveDir: pageSrc, sourcefile: 'under-test.js' },
    bundle: true,
    write: false,
    format: 'iife',
    platform: 'browser',
    define: { __SETTINGS__: JSON.stringify(settings) },
    logLevel: 'silent',
  });
  return r.outputFiles[0].text;
}

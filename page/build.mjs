#!/usr/bin/env node
// Builds the wallet's one HTML document.
//
//   node page/build.mjs --settings FILE --out FILE [--src DIR]... [--head FILE] [--depfile FILE]
//
// A source folder (default page/src) may hold page.html, markup for the body, and main.js, an
// entry module. In page.html and in every file it takes in, a line `<!-- include PATH -->` stands
// for the markup of PATH (relative to the file that names it). The document is: page/head.html
// inside <head> with the inlined web fonts and the Tailwind CSS built from the classes the
// sources use; the body from each folder's page.html in the order of the folders; last one
// script, the folders' entries bundled in that order (a later folder's entry runs after an
// earlier one's), with `__SETTINGS__` replaced by the settings' JSON. Nothing in it refers to an
// outside host for code, styles or fonts. --depfile writes the files the document was made of,
// as a make rule for the build system.
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { createRequire } from 'node:module';

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, '..');
const require = createRequire(path.join(root, 'package.json'));
const modules = path.join(root, 'node_modules');

// The faces the page's text uses (Latin only): body text in Outfit, headings in Space Grotesk,
// each with the weights its classes ask for.
const FONTS = [
  ['@fontsource/outfit', [400, 600, 700]],
  ['@fontsource/space-grotesk', [600, 700]],
];

function fail(message) {
  process.stderr.write('page build: ' + message + '\n');
  process.exit(1);
}

function parseArgs(argv) {
  const opts = { src: [], head: path.join(here, 'head.html') };
  for (let i = 0; i < argv.length; i++) {
    const key = argv[i];
    const value = argv[i + 1];
    if (!['--settings', '--out', '--src', '--head', '--depfile'].includes(key)) fail('unknown option ' + key);
    if (value === undefined) fail('option ' + key + ' needs a value');
    if (key === '--src') opts.src.push(path.resolve(value));
    else opts[key.slice(2)] = path.resolve(value);
    i++;
  }
  if (opts.src.length === 0) opts.src.push(path.join(here, 'src'));
  if (!opts.settings) fail('--settings FILE is required');
  if (!opts.out) fail('--out FILE is required');
  for (const dir of opts.src) if (!fs.existsSync(dir)) fail('no source folder ' + dir);
  return opts;
}

function readSettings(file) {
  let settings;
  try {
    settings = JSON.parse(fs.readFileSync(file, 'utf8'));
  } catch (e) {
    fail('cannot read settings ' + file + ': ' + e.message);
  }
  if (settings === null || typeof settings !== 'object' || Array.isArray(settings)) fail('settings must be a JSON object');
  if (typeof settings.rail !== 'string' || !/^https?:\/\/[^/]+$/.test(settings.rail.replace(/\/+$/, ''))) {
    fail('settings.rail must be a scheme and host, such as https://rail.example');
  }
  return settings;
}

// Markup with each line's indentation dropped: no markup keeps its text's leading spaces (text
// shown as written is filled in by the script).
function flush(text) {
  return text.replace(/^[ \t]+/gm, '');
}

// The markup of a file with its include lines replaced, each file taken in once per place;
// `read` collects the files taken in.
function markup(file, read, seen = []) {
  if (seen.includes(file)) fail('include loop: ' + [...seen, file].map((f) => path.relative(root, f)).join(' -> '));
  if (!fs.existsSync(file)) fail('missing markup ' + path.relative(root, file) + (seen.length ? ' (included by ' + path.relative(root, seen.at(-1)) + ')' : ''));
  read.add(file);
  return fs.readFileSync(file, 'utf8').replace(/^[ \t]*<!-- include (\S+) -->[ \t]*\n?/gm,
    (_, name) => markup(path.resolve(path.dirname(file), name), read, [...seen, file]));
}

// Every .html and .js file under the folders, for Tailwind's class scan.
function sourceFiles(dirs) {
  const walk = (dir) => fs.readdirSync(dir, { withFileTypes: true }).flatMap((e) => {
    const p = path.join(dir, e.name);
    if (e.isDirectory()) return walk(p);
    return /\.(html|js)$/.test(e.name) ? [p] : [];
  });
  return dirs.flatMap(walk);
}

// Inline script text must not close its own element; "<\/" means the same inside strings,
// regular expressions and comments, the only places the sequence can occur in valid code.
function inlineScript(text) {
  return text.replace(/<\/(script)/gi, '<\\/$1').replace(/<!--/g, '<\\!--');
}

// The one script and the files it was made of.
async function bundle(entries, settings) {
  if (!entries.length) return { text: '', inputs: [] };
  const esbuild = require('esbuild');
  const result = await esbuild.build({
    stdin: { contents: entries.map((e) => 'import ' + JSON.stringify(e) + ';').join('\n'), resolveDir: root, sourcefile: '<entries>' },
    absWorkingDir: root,
    bundle: true,
    write: false,
    format: 'iife',
    platform: 'browser',
    target: 'es2022',
    minify: true,
    charset: 'utf8',
    legalComments: 'none',
    define: { __SETTINGS__: JSON.stringify(settings) },
    // ENS normalisation, which the page never uses (page/no-ens.js)
    alias: { '@adraffy/ens-normalize': './page/no-ens.js' },
    metafile: true,
    logLevel: 'silent',
  }).catch((e) => fail((e.errors || []).map((x) => (x.location ? x.location.file + ':' + x.location.line + ': ' : '') + x.text).join('\n') || String(e)));
  // input paths are relative to the working folder; "<…>" names what is not a file
  const inputs = Object.keys(result.metafile.inputs).filter((f) => !/^<.*>$/.test(f)).map((f) => path.resolve(root, f));
  return { text: result.outputFiles[0].text, inputs };
}

// @font-face rules of @fontsource's Latin sheets for the weights wanted, the woff2 files inlined.
function fontFaces(pkg, weights) {
  const dir = path.join(modules, pkg);
  let css = '';
  for (const w of weights) {
    const sheet = fs.readFileSync(path.join(dir, 'latin-' + w + '.css'), 'utf8');
    const faces = sheet.match(/@font-face\s*{[^}]*}/g) || [];
    if (faces.length !== 1) fail('expected one face in ' + pkg + '/latin-' + w + '.css');
    const m = faces[0].match(/url\(\.\/files\/([^)]+\.woff2)\)/);
    if (!m) fail('no woff2 file in ' + pkg + '/latin-' + w + '.css');
    const data = fs.readFileSync(path.join(dir, 'files', m[1])).toString('base64');
    css += faces[0].replace(/src:[^;]*;/, 'src: url(data:font/woff2;base64,' + data + ") format('woff2');").replace(/\s*\n\s*/g, ' ') + '\n';
  }
  return css;
}

async function tailwindCss(files, head) {
  const postcss = require('postcss');
  const tailwind = require('tailwindcss');
  const base = require(path.join(here, 'tailwind.config.cjs'));
  const config = {
    ...base,
    content: [{ raw: head, extension: 'html' }, ...files.map((f) => ({ raw: fs.readFileSync(f, 'utf8'), extension: path.extname(f).slice(1) }))],
  };
  const input = '@tailwind base;\n@tailwind components;\n@tailwind utilities;\n';
  const result = await postcss([tailwind(config)]).process(input, { from: undefined });
  return result.css;
}

async function main() {
  const opts = parseArgs(process.argv.slice(2));
  const settings = readSettings(opts.settings);
  const head = fs.readFileSync(opts.head, 'utf8').replaceAll('%RAIL%', settings.rail.replace(/\/+$/, ''));
  const read = new Set([opts.settings, opts.head, path.join(here, 'tailwind.config.cjs'), fileURLToPath(import.meta.url)]);
  const body = opts.src.map((dir) => path.join(dir, 'page.html')).filter((f) => fs.existsSync(f)).map((f) => markup(f, read)).join('');
  const entries = opts.src.map((dir) => path.join(dir, 'main.js')).filter((f) => fs.existsSync(f));
  const { text: script, inputs } = await bundle(entries, settings);
  for (const f of inputs) read.add(f);
  const css = await tailwindCss(sourceFiles(opts.src), head);
  const fonts = FONTS.map(([pkg, weights]) => fontFaces(pkg, weights)).join('');

  const doc = '<!DOCTYPE html>\n<html lang="en">\n<head>\n' + head.trim() + '\n' +
    '<style>\n' + fonts + css + '</style>\n' +
    '</head>\n<body>\n' + flush(body) +
    (script ? '<script>' + inlineScript(script) + '</script>\n' : '') +
    '</body>\n</html>\n';

  fs.mkdirSync(path.dirname(opts.out), { recursive: true });
  const tmp = opts.out + '.tmp';
  fs.writeFileSync(tmp, doc);
  fs.renameSync(tmp, opts.out);
  if (opts.depfile) {
    const esc = (f) => f.replace(/([ #$])/g, '\\$1');
    fs.writeFileSync(opts.depfile, esc(opts.out) + ': ' + [...read].sort().map(esc).join(' \\\n  ') + '\n');
  }
}

main().catch((e) => fail(e && e.stack ? e.stack : String(e)));

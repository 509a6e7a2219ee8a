#!/usr/bin/env node
// Builds the wallet's one HTML document.
//
//   node page/build.mjs --settings FILE --out FILE [--src DIR]... [--head FILE]
//
// The document is: page/head.html inside <head>, the inlined web fonts and the Tailwind CSS
// built from the classes the sources use, ethers as its own script, the body from
// <src>/*.html in name order, and one script made of `const SETTINGS = {...}` followed by
// <src>/*.js in name order. With several --src folders their files are taken together, in name
// order (a name in a later folder replaces the same name in an earlier one). Nothing in it refers to an outside host for code, styles or fonts.
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { createRequire } from 'node:module';

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, '..');
const require = createRequire(path.join(root, 'package.json'));
const modules = path.join(root, 'node_modules');

function fail(message) {
  process.stderr.write('page build: ' + message + '\n');
  process.exit(1);
}

function parseArgs(argv) {
  const opts = { src: [], head: path.join(here, 'head.html') };
  for (let i = 0; i < argv.length; i++) {
    const key = argv[i];
    const value = argv[i + 1];
    if (!['--settings', '--out', '--src', '--head'].includes(key)) fail('unknown option ' + key);
    if (value === undefined) fail('option ' + key + ' needs a value');
    if (key === '--src') opts.src.push(path.resolve(value));
    else opts[key.slice(2)] = path.resolve(value);
    i++;
  }
  if (opts.src.length === 0) opts.src.push(path.join(here, 'src'));
  if (!opts.settings) fail('--settings FILE is required');
  if (!opts.out) fail('--out FILE is required');
  return opts;
}

// Files of one extension in the folders, in byte order of their names; a missing folder is empty.
function sourcesOf(dirs, ext) {
  const byName = new Map();
  for (const dir of dirs) {
    if (!fs.existsSync(dir)) continue;
    for (const name of fs.readdirSync(dir)) {
      if (name.endsWith(ext) && fs.statSync(path.join(dir, name)).isFile()) byName.set(name, path.join(dir, name));
    }
  }
  return [...byName.keys()]
    .sort((a, b) => Buffer.compare(Buffer.from(a), Buffer.from(b)))
    .map((name) => ({ name, text: fs.readFileSync(byName.get(name), 'utf8') }));
}

// Inline script text must not close its own element; "<\/" means the same inside strings,
// regular expressions and comments, the only places the sequence can occur in valid code.
function inlineScript(text) {
  return text.replace(/<\/(script)/gi, '<\\/$1').replace(/<!--/g, '<\\!--');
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

// @font-face rules of @fontsource's CSS for the weights wanted, with the woff2 files inlined.
function fontFaces(pkg, weights) {
  const dir = path.join(modules, pkg);
  let css = '';
  for (const w of weights) {
    const sheet = fs.readFileSync(path.join(dir, w + '.css'), 'utf8');
    const faces = sheet.match(/@font-face\s*{[^}]*}/g) || [];
    for (const face of faces) {
      const m = face.match(/url\(\.\/files\/([^)]+\.woff2)\)/);
      if (!m) fail('no woff2 file in ' + pkg + '/' + w + '.css');
      if (!/-latin(-ext)?-\d+-normal\.woff2$/.test(m[1])) continue;
      const data = fs.readFileSync(path.join(dir, 'files', m[1])).toString('base64');
      css += face.replace(/src:[^;]*;/, "src: url(data:font/woff2;base64," + data + ") format('woff2');") + '\n';
    }
  }
  if (!css) fail('no font faces found in ' + pkg);
  return css;
}

async function tailwindCss(rawSources) {
  const postcss = require('postcss');
  const tailwind = require('tailwindcss');
  const base = require(path.join(here, 'tailwind.config.cjs'));
  const config = {
    ...base,
    content: rawSources.map((s) => ({ raw: s.text, extension: s.name.split('.').pop() })),
  };
  const input = '@tailwind base;\n@tailwind components;\n@tailwind utilities;\n';
  const result = await postcss([tailwind(config)]).process(input, { from: undefined });
  return result.css;
}

async function main() {
  const opts = parseArgs(process.argv.slice(2));
  const settings = readSettings(opts.settings);
  const head = fs.readFileSync(opts.head, 'utf8').replaceAll('%RAIL%', settings.rail.replace(/\/+$/, ''));
  const htmlParts = sourcesOf(opts.src, '.html');
  const jsParts = sourcesOf(opts.src, '.js');

  const ethersPath = path.join(modules, 'ethers', 'dist', 'ethers.umd.min.js');
  const ethersVersion = JSON.parse(fs.readFileSync(path.join(modules, 'ethers', 'package.json'), 'utf8')).version;
  if (ethersVersion !== '6.13.2') fail('ethers 6.13.2 is required, found ' + ethersVersion);
  const ethers = fs.readFileSync(ethersPath, 'utf8');

  const css = await tailwindCss([{ name: 'head.html', text: head }, ...htmlParts, ...jsParts]);
  const fonts = fontFaces('@fontsource/outfit', [300, 400, 600, 700, 800]) +
    fontFaces('@fontsource/space-grotesk', [400, 600, 700]);

  const body = htmlParts.map((p) => '<!-- ' + p.name + ' -->\n' + p.text.trimEnd() + '\n').join('');
  const script = 'const SETTINGS = Object.freeze(' + JSON.stringify(settings) + ');\n' +
    jsParts.map((p) => '// ' + p.name + '\n' + p.text.trimEnd() + '\n').join('');

  const doc = '<!DOCTYPE html>\n<html lang="en">\n<head>\n' + head.trim() + '\n' +
    '<style>\n' + fonts + css + '</style>\n' +
    '<script>' + inlineScript(ethers) + '</script>\n' +
    '</head>\n<body>\n' + body +
    '<script>\n' + inlineScript(script) + '</script>\n' +
    '</body>\n</html>\n';

  fs.mkdirSync(path.dirname(opts.out), { recursive: true });
  const tmp = opts.out + '.tmp';
  fs.writeFileSync(tmp, doc);
  fs.renameSync(tmp, opts.out);
}

main().catch((e) => fail(e && e.stack ? e.stack : String(e)));

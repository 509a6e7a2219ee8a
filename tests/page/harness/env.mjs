// One test environment: test contracts on the running local node, the fake rail naming them,
// the page built with loopback settings and served from a *.localhost origin.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { spawnSync } from 'node:child_process';
import { deployChain } from '../../fakes/chain.mjs';
import { startRail } from '../../fakes/rail.mjs';
import { serveDocument } from './static.mjs';
import { dispatcherPath } from './dispatcher.mjs';
import { pageSrc, root } from './sources.mjs';

export const PAGE_HOST = 'wallet.localhost';

// extraSrc: source folders built in after the page's own (a test build's entry)
export function buildPage(settings, outFile, extraSrc = []) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'corvane-settings-'));
  const file = path.join(dir, 'settings.json');
  fs.writeFileSync(file, JSON.stringify(settings));
  const src = extraSrc.length ? [pageSrc, ...extraSrc].flatMap((d) => ['--src', d]) : [];
  const r = spawnSync(process.execPath, [path.join(root, 'page', 'build.mjs'), '--settings', file, '--out', outFile, ...src], { encoding: 'utf8' });
  fs.rmSync(dir, { recursive: true, force: true });
  if (r.status !== 0) throw new Error('page build failed: ' + r.stderr);
}

export function testSettings(railUrl) {
  const base = JSON.parse(fs.readFileSync(path.join(root, 'tests', 'page', 'settings.test.json'), 'utf8'));
  return { ...base, rail: railUrl };
}

// opts.settings: page settings laid over the test settings (a fake's address, say);
// opts.src: extra source folders of a test build (without them, the document as shipped)
export async function setupEnv(opts = {}) {
  const rpcUrl = process.env.CORVANE_CHAIN_URL;
  if (!rpcUrl) throw new Error('CORVANE_CHAIN_URL is not set (the stage starts the local node)');
  const chain = await deployChain(rpcUrl);
  const rail = await startRail({ chain });
  const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'corvane-page-'));
  const doc = path.join(tmp, 'index.html');
  buildPage({ ...testSettings(rail.url), ...(opts.settings || {}) }, doc, opts.src || []);
  const server = await serveDocument(doc);
  return {
    root,
    chain,
    rail,
    tmp,
    doc,
    origin: 'http://' + PAGE_HOST + ':' + server.port,
    pageUrl: 'http://' + PAGE_HOST + ':' + server.port + '/',
    get dispatchBin() { return dispatcherPath(root); },
    async close() {
      await server.close();
      await rail.close();
      chain.provider.destroy();
      fs.rmSync(tmp, { recursive: true, force: true });
    },
  };
}

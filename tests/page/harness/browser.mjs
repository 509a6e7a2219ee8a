// Chromium through playwright-core, with the page's bridge bound to the real dispatcher.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { chromium } from 'playwright-core';
import { startDispatcher } from './dispatcher.mjs';

export const CHROMIUM_ARGS = [
  '--no-sandbox',
  '--disable-gpu',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
  '--no-first-run',
  '--host-resolver-rules=MAP *.localhost 127.0.0.1',
];

// One browser profile (fresh folder) with one page. With `bridge` the page gets
// window.__KRELL__.core.invoke before any of its scripts run, answered by a dispatcher
// process of its own (memory store, optional seeds and entries whose writes fail). open_url
// is recorded, not run.
export async function openSession(env, { bridge = true, seeds = {}, failWrites = [] } = {}) {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'corvane-chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: process.env.CORVANE_CHROMIUM || '/usr/bin/chromium',
    headless: true,
    args: CHROMIUM_ARGS,
    viewport: { width: 1280, height: 900 },
    locale: 'en-US',
  });
  const dispatcher = bridge ? startDispatcher(env.dispatchBin, seeds, failWrites) : null;
  const opened = [];
  const commands = [];
  const errors = [];
  if (bridge) {
    await context.exposeBinding('__corvaneBridge', async (source, cmd, args) => {
      commands.push({ cmd, args });
      if (cmd === 'open_url') { opened.push(args && args.url); return { ok: null }; }
      return dispatcher.call(cmd, args);
    });
    await context.addInitScript(() => {
      const call = window.__corvaneBridge;
      const invoke = (cmd, args) => call(cmd, args).then((r) => (r && 'err' in r ? Promise.reject(r.err) : r.ok));
      Object.defineProperty(window, '__KRELL__', { value: Object.freeze({ core: Object.freeze({ invoke }) }) });
    });
  }
  const page = context.pages()[0] || await context.newPage();
  page.setDefaultTimeout(15000);
  page.on('pageerror', (e) => errors.push(String(e)));
  await page.goto(env.pageUrl);
  return {
    page,
    context,
    dispatcher,
    opened,
    commands,
    errors,
    async reload() { await page.reload(); },
    // Stores a raw key as an account, unlocks it, and reloads the page into the unlocked shell.
    async signIn(name, secret, password) {
      await dispatcher.value('account_import', { name, secret, password });
      await dispatcher.value('account_unlock', { name, password });
      await page.reload();
      await page.waitForSelector('#shell:not(.hidden)');
    },
    async close() {
      await context.close();
      if (dispatcher) await dispatcher.stop();
      fs.rmSync(profile, { recursive: true, force: true });
    },
  };
}

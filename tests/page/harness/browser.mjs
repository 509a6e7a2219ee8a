// Chromium through playwright-core, with the page's bridge bound to the real dispatcher.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { chromium } from 'playwright-core';
import { startDispatcher } from './dispatcher.mjs';
import { watchWrites } from './writes.mjs';

export const CHROMIUM_ARGS = [
  '--no-sandbox',
  '--disable-gpu',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
  '--no-first-run',
  '--host-resolver-rules=MAP *.localhost 127.0.0.1',
];

// Waits until the element `id` holds a text matching `want` (a text or a pattern) and, with
// `mark` (from watchWrites), has been written since the mark was set. The error names the text
// the element shows.
async function waitMatching(page, id, want, mark, timeout) {
  const isPattern = want instanceof RegExp;
  try {
    await page.waitForFunction(([m, i, w, flags, pattern]) => {
      if (m && !m.written) return false;
      const e = document.getElementById(i);
      if (!e) return false;
      return pattern ? new RegExp(w, flags).test(e.textContent) : e.textContent === w;
    }, [mark, id, isPattern ? want.source : want, isPattern ? want.flags : '', isPattern], timeout ? { timeout } : {});
  } catch (e) {
    const now = await page.locator('#' + id).textContent({ timeout: 1000 }).catch(() => '?');
    throw new Error('#' + id + ' shows ' + JSON.stringify(now) + ', wanted ' + (isPattern ? want : JSON.stringify(want)) +
      (mark ? ' after the action: ' : ': ') + e.message, { cause: e });
  }
  return page.locator('#' + id).textContent();
}

// Runs `action` on the page, then waits for the text that follows it in the element `id`: the
// element must have been written since the action began (its old text written again counts)
// and its text must match `want`, a text or a pattern. Gives that text. The one way the tests
// wait for the outcome of an action, so that the text from before the action never passes.
export async function textAfter(page, action, id, want, { timeout } = {}) {
  const mark = await page.evaluateHandle(watchWrites, id);
  try {
    await action();
    return await waitMatching(page, id, want, mark, timeout);
  } finally {
    await mark.evaluate((m) => m.observer.disconnect()).catch(() => {});
    await mark.dispose().catch(() => {});
  }
}

// Waits until the element `id` shows a text matching `want` (a text or a pattern), whenever it
// was written: for a state the page reaches by itself, such as a loop's status. Gives that text.
export function textIs(page, id, want, { timeout } = {}) {
  return waitMatching(page, id, want, null, timeout);
}

// The browser preview's gate covers the shell and offers no way past it; a test of the
// preview's pages lifts it from outside, as the document would look with the shell shown.
export async function uncoverShell(page) {
  await page.evaluate(() => {
    document.getElementById('gate').classList.add('hidden');
    document.getElementById('shell').classList.remove('hidden');
  });
}

// One browser profile (fresh folder) with one page. With `bridge` the page gets
// window.__KRELL__.core.invoke before any of its scripts run, answered by a dispatcher
// process of its own (memory store, optional seeds, entries whose writes fail, a store locked
// as a keyring is; or the real Secret Service of `keyringEnv`; its record in `recordFolder`
// when given). open_url is recorded, not run.
// `locale`: the browser's language and number format.
export async function openSession(env, { bridge = true, seeds = {}, failWrites = [], lockedStore = false, keyringEnv = null, locale = 'en-US', recordFolder = null } = {}) {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'corvane-chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: process.env.CORVANE_CHROMIUM || '/usr/bin/chromium',
    headless: true,
    args: CHROMIUM_ARGS,
    viewport: { width: 1280, height: 900 },
    locale,
  });
  const dispatcher = bridge ? startDispatcher(env.dispatchBin, seeds, failWrites, { lockedStore, keyringEnv, recordFolder }) : null;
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
    // The navigation button of a page.
    async show(key) { await page.click('.navb[data-page="' + key + '"]'); },
    textAfter(action, id, want, opts) { return textAfter(page, action, id, want, opts); },
    // Through the gate: lock from the shell when it shows, then unlock the account by its password.
    async unlock(name, password) {
      if (await page.locator('#shell').isVisible()) await page.click('#btnLock');
      await page.waitForSelector('#gUnlock:not(.hidden)');
      await page.selectOption('#gAccount', name);
      await page.fill('#gPassword', password);
      await page.click('#gUnlockBtn');
      await page.waitForSelector('#shell:not(.hidden)');
    },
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

// Window driver (the window test's build only, an entry after the page's own): runs the gate's
// create, lock and unlock flow, then a lock under a send's open confirm, through the real
// document inside the shell's window and reports each step to the probe. A load that finds an account already unlocked (the shell lost its
// page and loaded it again) reports what the page shows once it is up, instead. The scenarios
// "lease-…" and "slack-…" run the lease driver (lease.js) or the Slack driver (slack.js) instead.
import { $$ } from '../../../page/src/core/helpers.js';
import { RAIL } from '../../../page/src/core/settings.js';
import { watchWrites } from '../harness/writes.mjs';
import { createMain, leaseScenario } from './lease.js';
import { slackScenario } from './slack.js';

(() => {
  const core = window.__KRELL__ && window.__KRELL__.core;
  if (!core) return;
  const PW = 'window password 1';
  const SEND_TO = '0x' + '5a'.repeat(10) + 'c3'.repeat(10);
  const report = (phase, data) => core.invoke('probe_report', { phase, data: JSON.stringify(data) });
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const shown = (id) => { const e = $$(id); return !!e && !e.classList.contains('hidden'); };
  async function until(cond, what, ms = 30000) {
    const t = Date.now();
    for (;;) {
      if (await cond()) return;
      if (Date.now() - t > ms) throw new Error('timed out waiting for ' + what);
      await sleep(50);
    }
  }
  async function reloaded() {
    await until(() => shown('shell') && !shown('gate'), 'the shell of the unlocked account');
    await report('reloaded', { account: $$('sbAccount').textContent, address: $$('sbAddr').textContent, title: $$('pageTitle').textContent });
  }
  (async () => {
    try {
      const scenario = await core.invoke('probe_scenario');
      if (scenario.startsWith('lease')) {
        await leaseScenario(core, scenario, { PW, report, shown, until });
        core.invoke('probe_quit');
        return;
      }
      if (scenario.startsWith('slack')) {
        await slackScenario(core, scenario, { PW, report, shown, until });
        core.invoke('probe_quit');
        return;
      }
      const state = await core.invoke('wallet_state');
      if (state.unlocked) {
        await reloaded();
        core.invoke('probe_quit');
        return;
      }
      await until(() => shown('gate') && shown('gWelcome'), 'the welcome pane');
      await report('gate', { welcome: true, legacy: shown('gLegacyBox'), bridgeLabel: $$('btnWallet').textContent });
      createMain(PW);
      await until(() => shown('gPhrase'), 'the phrase pane');
      const words = [...$$('pWords').children].map((c) => c.textContent);
      await report('phrase', {
        count: words.length,
        numbered: words.every((w, i) => w.startsWith(i + 1 + '. ')),
        address: $$('pAddr').textContent,
        doneDisabled: $$('pDone').disabled,
      });
      $$('pConfirm').click();
      $$('pDone').click();
      await until(() => shown('shell') && !shown('gate'), 'the shell');
      const address = $$('sbAddr').textContent;
      await report('open', { account: $$('sbAccount').textContent, address, title: $$('pageTitle').textContent, cards: $$('pWords').children.length });
      // the test funds the new address on the chain, then tells the rail
      await until(async () => {
        try { return (await (await fetch(RAIL + '/api/test/funded/' + address)).json()).funded === true; } catch (_) { return false; }
      }, 'the funding');
      $$('btnLock').click();
      await until(() => shown('gate') && shown('gUnlock'), 'the unlock pane');
      await report('locked', { accounts: [...$$('gAccount').options].map((o) => o.value) });
      const answer = watchWrites('gMsg');
      $$('gPassword').value = 'not the password';
      $$('gUnlockBtn').click();
      await until(() => answer.written && $$('gMsg').textContent && $$('gMsg').textContent !== 'Unlocking…', 'the unlock answer');
      answer.observer.disconnect();
      const wrong = $$('gMsg').textContent;
      // the balance that this unlock reads, not the one shown before it
      const balance = watchWrites('bal');
      $$('gPassword').value = PW;
      $$('gUnlockBtn').click();
      await until(() => shown('shell') && !shown('gate'), 'the shell after unlock');
      await until(() => balance.written && !['—', '…'].includes($$('bal').textContent), 'the balance');
      balance.observer.disconnect();
      await report('unlocked', { wrong, bal: $$('bal').textContent, hdrBal: $$('hdrBal').textContent, title: $$('pageTitle').textContent,
        address: $$('addr').value, stored: Object.keys(localStorage) });
      // a send's confirm open when the wallet locks: it goes as declined, and the unlock after it
      // finds "Cancelled." with nothing sent
      document.querySelector('.navb[data-page="pay"]').click();
      $$('srTo').value = SEND_TO;
      $$('srAmt').value = '2.5';
      $$('srSend').click();
      await until(() => $$('dlg'), 'the send\'s confirm');
      const confirm = { text: $$('dlgText').textContent, focusInside: $$('dlg').contains(document.activeElement) };
      $$('btnLock').click();
      await until(() => shown('gate') && shown('gUnlock'), 'the unlock pane under the confirm');
      await report('confirmLocked', { ...confirm, open: !!$$('dlg'), focus: document.activeElement && document.activeElement.id });
      $$('gPassword').value = PW;
      $$('gUnlockBtn').click();
      await until(() => shown('shell') && $$('srOut').textContent === 'Cancelled.', 'the cancelled send');
      await report('confirmAfter', { out: $$('srOut').textContent, open: !!$$('dlg') });
      document.querySelector('.navb[data-page="home"]').click();
      await sleep(300);
      try { await core.invoke('probe_snapshot'); } catch (_) { /* the report says enough */ }
      await report('snapshot', {});
    } catch (e) {
      await report('error', { message: String((e && e.message) || e) });
    }
    setTimeout(() => core.invoke('probe_quit'), 500);
  })();
})();

// The lease driver of the window test's build: "lease-pay" makes an account, waits for the test
// to fund it and presses the market's lease, then stays up (the test ends every process of the
// program at a moment after the node has taken the payment). In the next start "lease-again"
// unlocks that account and waits for the lease to be registered, "lease-look" only unlocks; both
// report what the market shows then.
import { $$ } from '../../../page/src/core/helpers.js';
import { RAIL } from '../../../page/src/core/settings.js';

// From the welcome pane: the account "main" with the password, created; the phrase pane follows.
export function createMain(PW) {
  $$('gToCreate').click();
  $$('cName').value = 'main';
  $$('cPw').value = PW;
  $$('cPw2').value = PW;
  $$('cGo').click();
}

// Makes the account "main" at the gate and waits for its shell.
export async function makeAccount(PW, { shown, until }) {
  await until(() => shown('gate') && shown('gWelcome'), 'the welcome pane');
  createMain(PW);
  await until(() => shown('gPhrase'), 'the phrase pane');
  $$('pConfirm').click();
  $$('pDone').click();
  await until(() => shown('shell') && !shown('gate'), 'the shell');
}

// Unlocks the account "main" in a start after the one that made it.
export async function unlockAccount(PW, { shown, until }) {
  await until(() => shown('gate') && shown('gUnlock'), 'the unlock pane');
  $$('gPassword').value = PW;
  $$('gUnlockBtn').click();
  await until(() => shown('shell') && !shown('gate'), 'the shell after unlock');
}

export async function leaseScenario(core, scenario, { PW, report, shown, until }) {
  const leaseButton = () => [...document.querySelectorAll('#mktGrid button')][0] || null;
  const showMarket = async () => {
    document.querySelector('.navb[data-page="market"]').click();
    await until(() => leaseButton(), 'the market\'s lease button');
  };
  if (scenario === 'lease-pay') {
    await makeAccount(PW, { shown, until });
    const address = $$('sbAddr').textContent;
    await report('open', { address });
    await until(async () => {
      try { return (await (await fetch(RAIL + '/api/test/funded/' + address)).json()).funded === true; } catch (_) { return false; }
    }, 'the funding');
    await showMarket();
    leaseButton().click();
    await report('pressed', { label: leaseButton().textContent });
    // the test ends the program from here on: the page stays up until then
    await until(() => /^✅|failed/.test($$('mktOut').textContent), 'the lease\'s end', 60000);
    await report('leased', { out: $$('mktOut').textContent });
    await new Promise(() => {});
  }
  await unlockAccount(PW, { shown, until });
  if (scenario === 'lease-again') {
    // the unlock takes up the payment the ledger kept and registers it, with no press
    const registered = () => $$('mktOut').textContent.startsWith('✅');
    try { await until(registered, 'the lease registered', 30000); } catch (e) { throw new Error(e.message + ': ' + JSON.stringify($$('mktOut').textContent), { cause: e }); }
    await report('registered', { out: $$('mktOut').textContent });
  }
  await showMarket();
  await report('market', { label: leaseButton().textContent, out: $$('mktOut').textContent });
}

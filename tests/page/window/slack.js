// The Slack driver of the window test's build: "slack-start" makes an account, keeps the name's
// key, starts the Slack channel with the app's token and stays up (the test ends every process of
// the program at a moment after Slack took a reply); "slack-again" unlocks that account in the
// next start and reports once the channel runs again, then waits for the test's "quit".
import { $$ } from '../../../page/src/core/helpers.js';
import { makeAccount, unlockAccount } from './lease.js';

// the name, its key at the rail and the app's token, as the test lays them out at the fakes
const SLACK_NAME = 'walletdemo.vesk';
const KEY = 'rk_walletdemo_vesk_window';
const TOKEN = 'xoxb-window-1';
const running = () => $$('skOut').textContent.startsWith('🟢 Slack app answering as ' + SLACK_NAME);

export async function slackScenario(core, scenario, { PW, report, shown, until }) {
  if (scenario === 'slack-start') {
    await makeAccount(PW, { shown, until });
    await core.invoke('apikey_store', { name: SLACK_NAME, key: KEY });
    document.querySelector('.navb[data-page="reach"]').click();
    const field = $$('rcName');
    field.value = SLACK_NAME;
    field.dispatchEvent(new Event('input', { bubbles: true }));
    field.dispatchEvent(new Event('change', { bubbles: true }));
    $$('skToken').value = TOKEN;
    $$('skStart').click();
    try { await until(running, 'the Slack channel running'); } catch (e) { throw new Error(e.message + ': ' + JSON.stringify($$('skOut').textContent), { cause: e }); }
    await report('running', {});
    await new Promise(() => {});
  }
  await unlockAccount(PW, { shown, until });
  try { await until(running, 'the Slack channel resumed'); } catch (e) { throw new Error(e.message + ': ' + JSON.stringify($$('skOut').textContent), { cause: e }); }
  await report('resumed', {});
}

// Bot channels left running are started again after the first unlock of the page's life.
import { chanWas } from '../shell/nav.js';
import { rcLog } from './channel.js';
import { slackChannel } from './slack.js';
import { telegramChannel } from './telegram.js';

// The channels in resume order, under the words of their flags.
const CHANNELS = [['tg', telegramChannel], ['slack', slackChannel]];

let channelsResumed = false;

export function autoResumeChannels() {
  if (channelsResumed) return;
  channelsResumed = true;
  for (const [word, c] of CHANNELS) {
    if (!chanWas(word)) continue;
    let running;
    try { running = !!c.running(); } catch (_) { running = false; }
    if (running) continue;
    rcLog('auto-resuming ' + c.label + '…');
    try {
      const r = c.start();
      if (r && typeof r.catch === 'function') r.catch(() => {});
    } catch (_) { /* its status line shows the failure */ }
  }
}

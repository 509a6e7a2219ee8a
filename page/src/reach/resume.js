// Bot channels left running are started again after the first unlock of the page's life. A
// start that failed other than by a refusal for good (channel.js) is tried again after a pause
// that doubles from 5 s to a minute, until the channel's Start or Stop is pressed; Stop shows
// while the resume waits.
import { chanWas } from '../shell/nav.js';
import { buttonsShown, presses, rcLog, resumeLater } from './channel.js';
import { slackChannel } from './slack.js';
import { telegramChannel } from './telegram.js';

// The channels in resume order, under the words of their flags.
const CHANNELS = [['tg', telegramChannel], ['slack', slackChannel]];

const FIRST_PAUSE = 5000;
const LONGEST_PAUSE = 60000;

let channelsResumed = false;

export function autoResumeChannels() {
  if (channelsResumed) return;
  channelsResumed = true;
  for (const [word, c] of CHANNELS) {
    if (chanWas(word)) resume(word, c, FIRST_PAUSE, 'auto-resuming ' + c.label + '…');
  }
}

function resume(word, c, pause, line) {
  let running;
  try { running = !!c.running(); } catch (_) { running = false; }
  if (running || !chanWas(word)) return;
  rcLog(line);
  const pressedAt = presses(word);
  let r;
  try {
    r = Promise.resolve(c.start());
  } catch (_) {
    return; // its status line shows the failure
  }
  r.then((outcome) => {
    if (presses(word) !== pressedAt) return;
    if (!outcome || !outcome.retry) {
      if (!c.running()) buttonsShown(c.prefix, false);
      return;
    }
    buttonsShown(c.prefix, true);
    c.say(outcome.retry + ' — trying again in ' + pause / 1000 + ' s.');
    resumeLater(word, () => resume(word, c, Math.min(pause * 2, LONGEST_PAUSE), 'auto-resuming ' + c.label + ' again…'), pause);
  }).catch(() => {});
}

// What the bot channels share: the reach log, the timer-chain loops (also the job loop's),
// the channel tokens and name keys, the running or stopped face of a channel.
import { invoke } from '../core/bridge.js';
import { $$ } from '../core/helpers.js';
import { chanFlag } from '../shell/nav.js';

// A loop as a chain of timers: one pass at a time, the next armed `ms` after the last one
// ended, while `st.on`. Kicking a loop that is already armed or mid-pass does nothing, so a
// channel never runs two loops; a stop lets a pass under way finish and arms nothing after it.
export function loopKick(st, pass, ms) {
  if (st.busy || st.timer) return;
  const run = () => {
    st.timer = null;
    if (!st.on) return;
    st.busy = true;
    Promise.resolve().then(pass).catch(() => {}).finally(() => {
      st.busy = false;
      if (st.on && !st.timer) st.timer = setTimeout(run, ms);
    });
  };
  run();
}

export function loopStop(st) {
  st.on = false;
  if (st.timer) clearTimeout(st.timer);
  st.timer = null;
}

// The reach log: newest line first, cut to 4000 characters.
export function rcLogText(old, time, text) {
  return (String(time) + '  ' + String(text) + '\n' + String(old || '')).slice(0, 4000);
}

export function rcLog(text) {
  const box = $$('rcLog');
  if (box) box.textContent = rcLogText(box.textContent, new Date().toLocaleTimeString(), text);
}

// A bot's username typed where a network name belongs: ends in "bot", with or without "_".
export function botLike(name) {
  return /bot$/i.test(String(name));
}

export function noChannelKeyText(name) {
  return 'No API key for "' + name + '" on this machine — claim it in 🔒 Account & backup first.';
}

// "s" after a count other than 1.
export function plural(n) {
  return n === 1 ? '' : 's';
}

// The token for a channel: a typed one is stored at once; else the stored one. Null when none.
export async function channelToken(entry, typed) {
  if (typed) {
    await invoke('apikey_store', { name: entry, key: typed });
    return typed;
  }
  const k = await invoke('apikey_get', { name: entry });
  return typeof k === 'string' && k ? k : null;
}

export async function channelNameKey(name) {
  const k = await invoke('apikey_get', { name });
  return typeof k === 'string' && k ? k : null;
}

// A channel's running or stopped face: its flag, its Start and Stop buttons (ids prefix +
// "Start" / "Stop").
export function channelShown(word, prefix, running) {
  chanFlag(word, running);
  $$(prefix + 'Start').classList.toggle('hidden', running);
  $$(prefix + 'Stop').classList.toggle('hidden', !running);
}

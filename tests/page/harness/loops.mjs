// The loop tests' common ground: a fake Telegram Bot API, the fake Slack Web API through the
// real dispatcher's relay, a fake local model, the fake rail, one signed-in Chromium session,
// and the texts and helpers the tests share.
import { before, after, beforeEach, afterEach } from 'node:test';
import { ethers } from 'ethers';
import { setupEnv } from './env.mjs';
import { openSession, textIs } from './browser.mjs';
import assert from 'node:assert/strict';
import { until } from './until.mjs';
import { watchLines } from './writes.mjs';
import { startTelegram } from '../../fakes/telegram.mjs';
import { startSlack } from '../../fakes/slack.mjs';
import { startOllama } from '../../fakes/ollama.mjs';

export const NAME = 'walletdemo.vesk';
export const KEY = 'rk_walletdemo_vesk_loops';
export const AI_KEY = 'rk_walletdemo_loops';
export const TG_TOKEN = '123456:AAH-loops_token';
export const BOT = 'walletdemo_loops_bot';
// the same bot after its owner had its token regenerated: the same bot id, another token
export const TG_TOKEN_NEW = '123456:CCH-regenerated';
// another business's bot: another bot id, its own updates
export const TG_TOKEN_B = '654321:BBH-other_business';
export const BOT_B = 'other_business_bot';
export const SK_TOKEN = 'xoxb-loops-1';
// the same app after its token was regenerated: the same user
export const SK_TOKEN_NEW = 'xoxb-loops-regenerated';
// another app of the workspace, with its own user
export const SK_TOKEN_B = 'xoxb-loops-other';
export const PW = 'loops password 1';
// the long poll's own bound, shortened for this build; a held poll answers well before it
export const POLL_BOUND_MS = 6000;

export const tgRunning = (bot) => '🟢 @' + bot + ' is answering as walletdemo.vesk.quorl from this machine.';
export const TG_RUNNING = tgRunning(BOT);
export const TG_STOPPED = 'Stopped. The token stays in this machine’s keychain; Start resumes with it.';
export const SK_RUNNING = '🟢 Slack app answering as walletdemo.vesk.quorl in workspace "Acme Ltd" — DM the app to talk to it.';
export const SK_STOPPED = 'Slack stopped. The token stays in this machine’s keychain; Start resumes with it.';
export const AI_STOPPED = 'Stopped — the capability is withdrawn and this machine takes no more jobs.';
export const AI_STOPPING = 'Stopping — this machine takes no more jobs; withdrawing the offer…';
export const aiNotWithdrawn = (offers) => 'Stopped — this machine takes no more jobs, but the rail did not withdraw ' + offers +
  '. Press Stop again to retry the withdrawal.';

export const REPLY = (b) => ({ status: 200, json: { response: b.prompt === 'empty' ? ' ' : 'Re: ' + b.prompt } });

export let env;
export let s;
export let tg;
export let slack;
export let ollama;

// The fakes, the environment and one signed-in session for a test file, with the hooks that
// give each test both channels stopped, the fakes answering normally and the first bot's and
// app's tokens stored for the name.
export function useLoops() {
  before(async () => {
    tg = await startTelegram({ tokens: { [TG_TOKEN]: BOT, [TG_TOKEN_B]: BOT_B, [TG_TOKEN_NEW]: BOT }, maxHoldMs: 1000 });
    slack = await startSlack({
      tokens: {
        [SK_TOKEN]: { user_id: 'UBOT', team: 'Acme Ltd' },
        [SK_TOKEN_B]: { user_id: 'UBOTB', team: 'Acme Ltd' },
        [SK_TOKEN_NEW]: { user_id: 'UBOT', team: 'Acme Ltd' },
      },
    });
    ollama = await startOllama({ models: ['llama3.2:3b'] });
    ollama.state.respond = REPLY;
    process.env.CORVANE_SLACK_BASE = slack.base;
    process.env.CORVANE_SLACK_CA_FILE = slack.caFile;
    slack.channel('D1');
    slack.channel('D9');
    env = await setupEnv({ settings: { telegramApi: tg.url, ollama: ollama.url, timeoutsMs: { telegramPoll: POLL_BOUND_MS } } });
    const st = env.rail.state;
    st.apiKeys[NAME] = KEY;
    st.apiKeys.walletdemo = AI_KEY;
    st.kb[NAME] = { status: 'published', facts: ['We answer every message.'] };
    const wallet = ethers.Wallet.createRandom();
    s = await openSession(env, { seeds: { ['apikey-' + NAME]: KEY, 'apikey-walletdemo': AI_KEY } });
    await s.signIn('loops', wallet.privateKey, PW);
  });
  // Each test starts with the tokens of the first bot and app stored for the name.
  beforeEach(async () => {
    await s.dispatcher.value('apikey_store', { name: '_tgbot_' + NAME, key: TG_TOKEN });
    await s.dispatcher.value('apikey_store', { name: '_slack_' + NAME, key: SK_TOKEN });
    await s.show('reach');
  });
  // Each test starts with both channels stopped and the fakes and the rail answering normally.
  afterEach(async () => {
    const { page } = s;
    await s.show('reach');
    for (const id of ['rcStop', 'skStop']) if (await page.isVisible('#' + id)) await page.click('#' + id);
    tg.state.refuse = null;
    tg.state.getMeFault = null;
    tg.state.stall = false;
    tg.state.sendFaults = [];
    tg.state.before = null;
    tg.state.tokens[TG_TOKEN] = BOT;
    tg.state.unreachable = false;
    slack.state.unreachable = false;
    slack.state.historyLimit = null;
    slack.state.listPage = null;
    slack.state.cursorLifeMs = null;
    slack.state.refuse = {};
    slack.state.aheadMs = 0;
    slack.state.postFaults = [];
    slack.state.before = null;
    slack.state.tokens[SK_TOKEN] = { user_id: 'UBOT', team: 'Acme Ltd' };
    ollama.state.respond = REPLY;
    env.rail.clearFailures();
  });
  after(async () => {
    if (s) await s.close();
    if (env) await env.close();
    for (const f of [tg, slack, ollama]) if (f) await f.close();
  });
}

// Drops what the channels kept under `prefix` (kvd.kept.<kind>.): from local storage and from the
// shell's record, which the page reads back at its next start.
export async function keptForget(prefix) {
  await s.page.evaluate((p) => { for (const k of Object.keys(localStorage)) if (k.startsWith(p)) localStorage.removeItem(k); }, prefix);
  for (const k of Object.keys(await s.dispatcher.value('record_get'))) {
    if (k.startsWith(prefix)) await s.dispatcher.value('record_put', { key: k, value: '' });
  }
}

export const out = (id) => s.page.locator('#' + id).textContent();
export const waitText = (id, want, opts) => textIs(s.page, id, want, opts);
export const waitLog = (line) => s.page.waitForFunction((l) => document.getElementById('rcLog').textContent.includes(l), line);
// Runs `action`, then waits for a line of the reach log holding `line` written after the action
// began: the same line left in the log by an earlier test never passes.
export async function logAfter(action, line) {
  const mark = await s.page.evaluateHandle(watchLines, 'rcLog');
  try {
    await action();
    await s.page.waitForFunction(([m, l]) => m.lines.some((x) => x.includes(l)), [mark, line]);
  } finally {
    await mark.evaluate((m) => m.observer.disconnect()).catch(() => {});
    await mark.dispose().catch(() => {});
  }
}
export const flag = (ch) => s.page.evaluate((c) => localStorage.getItem('kvd.chan.' + c), ch);
export const answersTo = (text) => tg.state.sent.filter((m) => m.text === 'Re: ' + text).length;
export const postsTo = (text) => slack.state.posts.filter((p) => p.text === 'Re: ' + text).length;
// the sends and posts of an answer tried, whatever came of them
export const sendsOf = (text) => tg.calls('sendMessage').filter((c) => c.body.text === 'Re: ' + text).length;
export const postsTried = (text) => slack.calls('chat.postMessage').filter((c) => c.body.text === 'Re: ' + text).length;
// The Telegram count goes on from what the bot had handled on this machine at its last start
// (tgStart): `n` more since.
let tgBase = 0;
export const tgCountText = (n) => '🟢 Answering as walletdemo.vesk.quorl — ' + n + ' message' + (n === 1 ? '' : 's') + ' handled on this machine.';
export const tgCount = (n) => tgCountText(tgBase + n);
// What the page keeps as handled on this machine for the bot of `token` (its id before the colon).
export const tgHandledKept = (token) => s.page.evaluate((k) => {
  try { return JSON.parse(localStorage.getItem(k)).answered || 0; } catch (_) { return 0; }
}, 'kvd.kept.tg.' + token.split(':')[0]);
export const skCount = (n) => '🟢 Slack answering as walletdemo.vesk.quorl — ' + n + ' handled on this machine.';

// Starts the Telegram channel with the token typed or stored and waits until a long poll of
// that bot made after the click is held open.
export async function tgStart(token = TG_TOKEN, bot = BOT) {
  tgBase = await tgHandledKept(token);
  const mark = tg.log.length;
  await s.textAfter(() => s.page.click('#rcStart'), 'rcOut', tgRunning(bot));
  await until(() => tg.heldPolls().some((e) => tg.log.indexOf(e) >= mark && e.token === token), 'a long poll after the start');
}

// Starts the Slack channel and waits for a history read of `channel` made after the click: from
// then on the channel's watermark stands and a new message is answered.
export async function skStart(channel = 'D1') {
  const mark = slack.log.length;
  await s.textAfter(() => s.page.click('#skStart'), 'skOut', SK_RUNNING);
  await until(() => slack.log.slice(mark).some((e) => e.method === 'conversations.history' && e.body.channel === channel), 'a history read after the start');
}

// Shows the AI page with the local model linked, ready to offer it.
export async function aiLinked() {
  await s.show('ai');
  await s.page.click('#olLink');
  await s.page.waitForSelector('#olBox:not(.hidden)');
}

// `arrive` brings in a message (or a job) whose text is `text`, whose answer the model holds:
// once the model is asked for it, gives what lets the answer go.
export async function draftHeld(text, arrive) {
  const release = ollama.hold(text);
  arrive();
  await until(() => ollama.prompted(text), 'the model asked for ' + JSON.stringify(text), 20000);
  return release;
}

// Each channel's way through a case: its start, a fault for its next reply, a message in, the
// replies tried and delivered, its running text, its count line after two messages, its Stop.
export const CHANNELS = {
  Telegram: {
    start: () => tgStart(), fault: (f) => tg.state.sendFaults.push(f), say: (t) => tg.text(t, { is_bot: false, username: 'gus' }, 50),
    tried: sendsOf, delivered: answersTo, running: ['rcOut', TG_RUNNING], get count() { return ['rcOut', tgCount(2)]; }, stop: ['rcStop', 'rcOut', TG_STOPPED],
  },
  Slack: {
    start: () => skStart(), fault: (f) => slack.state.postFaults.push(f), say: (t) => slack.say('D1', t),
    tried: postsTried, delivered: postsTo, running: ['skOut', SK_RUNNING], count: ['skOut', skCount(2)], stop: ['skStop', 'skOut', SK_STOPPED],
  },
};

export async function channelStop(c) {
  const [stop, id, stopped] = c.stop;
  await s.textAfter(() => s.page.click('#' + stop), id, stopped);
}

// A reply whose send meets `fault` (none: taken), with a second message behind it: the reply is
// tried `tries` times and delivered `delivered` times, and the message behind it answered once.
export async function replyCase(c, fault, word, tries, delivered) {
  await c.start();
  if (fault) c.fault(fault);
  const text = 'reply ' + word;
  c.say(text);
  c.say(text + ', behind it');
  await until(() => c.delivered(text + ', behind it'), 'the answer behind it', 30000);
  await waitText(...c.count);
  assert.deepEqual([c.tried(text), c.delivered(text), c.delivered(text + ', behind it')], [tries, delivered, 1]);
  await channelStop(c);
}

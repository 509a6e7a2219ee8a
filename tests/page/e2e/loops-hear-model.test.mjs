// No model chosen in the pane, and the first model the server lists only embeds: the server
// answers that it does not generate, and the draft goes to the next model listed.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { until } from '../harness/until.mjs';
import { REPLY, TG_STOPPED, s, tg, ollama, tgStart, useLoops } from '../harness/loops.mjs';

useLoops();

test('Telegram, no model chosen, an embedding model listed first — the reply is drafted by the next model', { timeout: 120000 }, async () => {
  const { page } = s;
  ollama.state.models = ['nomic-embed-text:latest', 'gemma2:2b'];
  ollama.state.embedding = ['nomic-embed-text:latest'];
  ollama.state.respond = null;
  try {
    // a new page life: no model found before
    await s.reload();
    await page.waitForSelector('#shell:not(.hidden)');
    await s.show('reach');
    await tgStart();
    tg.text('which model answers', { is_bot: false, username: 'ned' }, 73);
    await until(() => tg.state.sent.some((m) => m.chat_id === 73), 'the reply', 30000);
    assert.deepEqual(tg.state.sent.filter((m) => m.chat_id === 73).map((m) => m.text), ['draft for: which model answers']);
    const drafts = ollama.requests('/api/generate').filter((e) => e.body && e.body.prompt === 'which model answers').map((e) => e.body.model);
    assert.deepEqual(drafts, ['nomic-embed-text:latest', 'gemma2:2b']);
    await s.textAfter(() => page.click('#rcStop'), 'rcOut', TG_STOPPED);
  } finally {
    ollama.state.models = ['llama3.2:3b'];
    ollama.state.embedding = [];
    ollama.state.respond = REPLY;
  }
});

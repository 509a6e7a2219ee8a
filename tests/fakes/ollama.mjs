// A fake local model server on loopback: the tag list and non-streaming generate, with the
// server's origin rule (only listed origins get cross-origin headers; others are refused),
// a request log, a reply chosen per test, and generate replies held until the test lets them go.
import http from 'node:http';
import { listenLoopback } from './listen.mjs';

// options: {models: [names], origins: [origins] or ['*'], port}
export function startOllama(options = {}) {
  const state = {
    models: (options.models || []).slice(),
    origins: (options.origins || ['*']).slice(),
    // body -> {status, json} | {status, raw}; default: a reply that names the model and the prompt
    respond: null,
    tagsMode: null, // 'notjson' answers the tag list with a text that is not JSON
    // listed models that only embed: generate with one answers 400, as the server does
    embedding: [],
  };
  const log = [];
  const holds = new Map(); // prompt -> promise that lets its generate reply go

  const allowed = (origin) => !origin || state.origins.includes('*') || state.origins.includes(origin);

  function defaultReply(body) {
    if (!state.models.includes(body.model)) {
      return { status: 404, json: { error: 'model "' + body.model + '" not found, try pulling it first' } };
    }
    if (state.embedding.includes(body.model)) return { status: 400, json: { error: JSON.stringify(body.model) + ' does not support generate' } };
    return { status: 200, json: { model: body.model, response: '  draft for: ' + body.prompt + '  ', done: true } };
  }

  const server = http.createServer((req, res) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', async () => {
      const origin = req.headers.origin || null;
      const cors = allowed(origin) && origin ? {
        'Access-Control-Allow-Origin': origin,
        'Access-Control-Allow-Headers': 'Content-Type, Authorization',
        'Access-Control-Allow-Methods': 'GET, POST, OPTIONS',
      } : {};
      const send = (status, payload, type) => {
        res.writeHead(status, { ...cors, 'Content-Type': type || 'application/json' });
        res.end(payload);
      };
      if (!allowed(origin)) { send(403, ''); return; }
      if (req.method === 'OPTIONS') { res.writeHead(204, cors); res.end(); return; }
      const url = new URL(req.url, 'http://ollama');
      const text = Buffer.concat(chunks).toString('utf8');
      let body = null;
      try { body = text ? JSON.parse(text) : null; } catch (_) { body = { __unparsed: text }; }
      log.push({ method: req.method, path: url.pathname, body, origin, contentType: req.headers['content-type'] || null });
      if (req.method === 'GET' && url.pathname === '/api/tags') {
        if (state.tagsMode === 'notjson') { send(200, 'Ollama is running', 'text/plain'); return; }
        send(200, JSON.stringify({ models: state.models.map((name) => ({ name, model: name, size: 1 })) }));
        return;
      }
      if (req.method === 'POST' && url.pathname === '/api/generate') {
        if (body && holds.has(body.prompt)) await holds.get(body.prompt);
        const r = await (state.respond || defaultReply)(body || {});
        if (r.raw !== undefined) send(r.status || 200, r.raw, r.type || 'text/plain');
        else send(r.status || 200, JSON.stringify(r.json));
        return;
      }
      send(404, '404 page not found', 'text/plain');
    });
  });

  return listenLoopback(server, options.port, (port) => ({
    url: 'http://127.0.0.1:' + port,
    state,
    log,
    requests(path) { return log.filter((e) => e.path === path); },
    // generate requests with this prompt wait for the returned function before they answer
    hold(prompt) {
      let release;
      holds.set(prompt, new Promise((r) => { release = r; }));
      return () => { holds.delete(prompt); release(); };
    },
    prompted(prompt) { return log.some((e) => e.path === '/api/generate' && e.body && e.body.prompt === prompt); },
  }));
}

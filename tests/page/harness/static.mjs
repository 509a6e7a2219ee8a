// Serves the built page on loopback: every path answers the one document, as the shell does.
import http from 'node:http';
import fs from 'node:fs';

export function serveDocument(file, port = 0) {
  const server = http.createServer((req, res) => {
    const body = fs.readFileSync(file);
    res.writeHead(200, { 'Content-Type': 'text/html', 'Cache-Control': 'no-store' });
    res.end(body);
  });
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, '127.0.0.1', () => resolve({
      port: server.address().port,
      close: () => new Promise((done) => { server.closeAllConnections(); server.close(() => done()); }),
    }));
  });
}

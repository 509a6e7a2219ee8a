// Starts a fake server on the loopback interface and resolves with its handle: the members
// that api(port) gives, plus close(), which drops open connections and stops the server.
// hooks.beforeClose and hooks.afterClose run around the stop.
export function listenLoopback(server, port, api, hooks = {}) {
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port || 0, '127.0.0.1', () => {
      resolve({
        ...api(server.address().port),
        close() {
          if (hooks.beforeClose) hooks.beforeClose();
          return new Promise((done) => {
            server.closeAllConnections();
            server.close(() => { if (hooks.afterClose) hooks.afterClose(); done(); });
          });
        },
      });
    });
  });
}

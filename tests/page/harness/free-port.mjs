// Prints a loopback TCP port that is free right now.
import net from 'node:net';

const s = net.createServer();
s.listen(0, '127.0.0.1', () => {
  process.stdout.write(String(s.address().port) + '\n');
  s.close();
});

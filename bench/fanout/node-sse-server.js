// The Node.js side of the fan-out benchmark: the same SSE bytes as the Agent's (head, a ready
// event, one chunk per event), built once per event and written to every subscriber.
const http = require('http');
const crypto = require('crypto');
const head = 'HTTP/1.1 200 OK\r\nContent-Type: text/event-stream; charset=utf-8\r\nCache-Control: no-cache\r\n' +
  'Connection: keep-alive\r\nTransfer-Encoding: chunked\r\nX-Accel-Buffering: no\r\n\r\n';
const chunk = (block) => Buffer.byteLength(block).toString(16) + '\r\n' + block + '\r\n';
const event = (type, data) => chunk(`id: evt_${crypto.randomUUID()}\nevent: ${type}\ndata: ${data}\n\n`);
const subscribers = new Set();
const server = http.createServer((request, response) => {
  if (request.method === 'POST' && request.url.startsWith('/publish')) {
    const size = Number(new URL(request.url, 'http://x').searchParams.get('size'));
    const bytes = Buffer.from(event('task.log', JSON.stringify({ text: 'x'.repeat(size), type: 'task.log' })));
    for (const socket of subscribers) socket.write(bytes);
    response.end('published');
    return;
  }
  const socket = response.socket;
  socket.write(head + event('ready', '{"type":"ready","protocolVersion":"2.0","encrypted":false}'));
  subscribers.add(socket);
  socket.on('close', () => subscribers.delete(socket));
});
server.listen(Number(process.env.PORT || 0), '127.0.0.1', () => console.log(`listening ${server.address().port}`));

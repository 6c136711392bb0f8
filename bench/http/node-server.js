// The plain Node.js server the Agent is measured against: a fixed reply per path (the Agent's
// own bytes), then the close. A path it does not know gets the reply of "/".
const http = require('http');
const replies = JSON.parse(process.env.REPLIES);
for (const reply of Object.values(replies))
  reply.bytes = Buffer.from(reply.body, 'utf8');
http.createServer((request, response) => {
  const reply = replies[request.url] || replies['/'];
  response.writeHead(reply.status, { ...reply.headers, 'Content-Length': reply.bytes.length, Connection: 'close' });
  response.end(reply.bytes);
}).listen(Number(process.env.PORT), '127.0.0.1', () => console.log('listening'));

// The plain Node.js server the Agent is measured against: one fixed reply, then the close.
const http = require('http');
const status = Number(process.env.REPLY_STATUS);
const headers = JSON.parse(process.env.REPLY_HEADERS);
const body = Buffer.from(process.env.REPLY_BODY, 'utf8');
http.createServer((request, response) => {
  response.writeHead(status, { ...headers, 'Content-Length': body.length, Connection: 'close' });
  response.end(body);
}).listen(Number(process.env.PORT), '127.0.0.1', () => console.log('listening'));

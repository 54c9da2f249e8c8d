// A stdio server behind one HTTP endpoint, for peers that only speak MCP's HTTP transport.
//
// Every POST carries one JSON-RPC message, written to the child as one line. A request waits
// for the child's reply with the same id, which goes back as the body (200, JSON); anything
// else is answered 202 with no body. Other methods get 405. The bridge adds nothing of its
// own: no session id, no status code read from the reply, no SSE stream, so what a peer sees
// is what the child wrote. Each request and its reply are kept in `exchanges`, and lines the
// child writes that answer no pending request in `stray`, for the caller to check.
import { spawn } from 'node:child_process';
import http from 'node:http';
import readline from 'node:readline';

const REPLY_TIMEOUT_MS = 10_000;

function isRequest(message) {
  return message !== null && typeof message === 'object' && !Array.isArray(message) &&
    typeof message.method === 'string' && 'id' in message;
}

function readBody(req) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    req.on('data', (chunk) => chunks.push(chunk));
    req.on('end', () => resolve(Buffer.concat(chunks).toString('utf8')));
    req.on('error', reject);
  });
}

function send(res, status, body) {
  const headers = body === undefined ? {} : { 'Content-Type': 'application/json' };
  if (status === 405) headers.Allow = 'POST';
  res.writeHead(status, headers);
  res.end(body);
}

// Starts `command args` with `env` and an HTTP server on an ephemeral loopback port.
// Resolves to { url, stderr(), exchanges, stray, close() }; close() ends the server and the
// child and resolves to the child's exit code.
export async function startBridge(command, args, env) {
  const child = spawn(command, args, { env, stdio: ['pipe', 'pipe', 'pipe'] });
  let stderr = '';
  child.stderr.on('data', (chunk) => { stderr += chunk; });
  const exited = new Promise((resolve) => child.on('exit', (code) => resolve(code)));

  // Replies awaited, by the JSON form of their id; a second request with an id already
  // pending queues behind the first.
  const pending = new Map();
  const stray = [];
  const exchanges = [];
  readline.createInterface({ input: child.stdout }).on('line', (line) => {
    let message;
    try {
      message = JSON.parse(line);
    } catch {
      stray.push(line);
      return;
    }
    const isReply = typeof message === 'object' && message !== null && 'id' in message &&
      !('method' in message);
    const key = isReply ? JSON.stringify(message.id) : undefined;
    const waiters = key === undefined ? undefined : pending.get(key);
    if (!waiters || waiters.length === 0) {
      stray.push(line);
      return;
    }
    waiters.shift()(line);
    if (waiters.length === 0) pending.delete(key);
  });

  function awaitReply(id) {
    const key = JSON.stringify(id);
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error(`no reply to id ${key}`)), REPLY_TIMEOUT_MS);
      const waiters = pending.get(key) ?? [];
      waiters.push((line) => { clearTimeout(timer); resolve(line); });
      pending.set(key, waiters);
    });
  }

  async function handle(req, res) {
    if (req.method !== 'POST') return send(res, 405);
    // Line breaks in JSON can only be whitespace between tokens: a space keeps the meaning and
    // the rest of the bytes go through as sent.
    const line = (await readBody(req)).replace(/[\r\n]+/g, ' ');
    let message;
    try {
      message = JSON.parse(line);
    } catch {
      message = undefined;  // the child answers a line it cannot parse with id null
    }
    const reply = message === undefined ? awaitReply(null) :
      isRequest(message) ? awaitReply(message.id) : undefined;
    child.stdin.write(line + '\n');
    if (!reply) return send(res, 202);
    const replyLine = await reply;
    exchanges.push({ request: message, reply: JSON.parse(replyLine) });
    return send(res, 200, replyLine);
  }

  const server = http.createServer((req, res) => {
    handle(req, res).catch((error) => {
      if (!res.headersSent) send(res, 502, JSON.stringify({ bridge: String(error) }));
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();

  return {
    url: `http://127.0.0.1:${port}/mcp`,
    stderr: () => stderr,
    exchanges,
    stray,
    async close() {
      const closed = new Promise((resolve) => server.close(resolve));
      server.closeAllConnections();
      await closed;
      child.stdin.end();
      return exited;
    },
  };
}

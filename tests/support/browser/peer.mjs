// A browser peer for the call tests: starts headless Chromium (found on PATH) with a fresh
// profile, drives it over the DevTools protocol on a pipe, and serves it the call page over HTTP
// on 127.0.0.1. Commands arrive on stdin, one JSON object a line ({"id", "expression"}); each is
// evaluated in the page (promises awaited) and answered on stdout as {"id", "value"} or
// {"id", "error"}. Nothing is downloaded.
import { spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, existsSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { delimiter, dirname, join } from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));

function findOnPath(names) {
  for (const folder of (process.env.PATH || '').split(delimiter)) {
    for (const name of names) {
      const candidate = join(folder, name);
      if (folder && existsSync(candidate)) return candidate;
    }
  }
  return null;
}

const chromium = findOnPath(['chromium', 'chromium-browser']);
if (!chromium) {
  process.stdout.write(JSON.stringify({ fatal: 'chromium is not on PATH' }) + '\n');
  process.exit(3);
}

const page = readFileSync(join(here, 'call_page.html'));
const http = createServer((request, response) => {
  if (request.url === '/' || request.url.startsWith('/?')) {
    response.writeHead(200, { 'content-type': 'text/html; charset=utf-8' });
    response.end(page);
  } else {
    response.writeHead(404);
    response.end();
  }
});
await new Promise((resolve) => http.listen(0, '127.0.0.1', resolve));
const pageUrl = `http://127.0.0.1:${http.address().port}/`;

const profile = mkdtempSync(join(tmpdir(), 'quelto-chromium-'));
const args = [
  '--headless', '--remote-debugging-pipe',
  '--use-fake-device-for-media-stream', '--use-fake-ui-for-media-stream',
  '--allow-loopback-in-peer-connection', '--disable-gpu', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync',
  '--autoplay-policy=no-user-gesture-required',
  '--disable-features=WebRtcHideLocalIpsWithMdns',
  `--user-data-dir=${profile}`,
];
if (typeof process.getuid === 'function' && process.getuid() === 0) args.push('--no-sandbox');
args.push('about:blank');
// Chromium's own log is long and mostly about the missing desktop bus; QUELTO_BROWSER_LOG=1 shows it.
const browserLog = process.env.QUELTO_BROWSER_LOG ? 'inherit' : 'ignore';
const browser = spawn(chromium, args, { stdio: ['ignore', 'ignore', browserLog, 'pipe', 'pipe'] });
const toBrowser = browser.stdio[3];
const fromBrowser = browser.stdio[4];

let nextId = 1;
const waiting = new Map();
let buffered = Buffer.alloc(0);
fromBrowser.on('data', (chunk) => {
  buffered = Buffer.concat([buffered, chunk]);
  for (let end = buffered.indexOf(0); end >= 0; end = buffered.indexOf(0)) {
    const message = JSON.parse(buffered.subarray(0, end).toString('utf8'));
    buffered = buffered.subarray(end + 1);
    if (message.id && waiting.has(message.id)) {
      const { resolve, reject } = waiting.get(message.id);
      waiting.delete(message.id);
      if (message.error) reject(new Error(message.error.message));
      else resolve(message.result);
    }
  }
});

function send(method, params = {}, sessionId = undefined) {
  const id = nextId++;
  const message = { id, method, params };
  if (sessionId) message.sessionId = sessionId;
  toBrowser.write(JSON.stringify(message) + '\0');
  return new Promise((resolve, reject) => waiting.set(id, { resolve, reject }));
}

function finish(code) {
  try { browser.kill('SIGKILL'); } catch { /* gone already */ }
  http.close();
  try { rmSync(profile, { recursive: true, force: true }); } catch { /* left to the system */ }
  process.exit(code);
}
browser.on('exit', () => {
  process.stdout.write(JSON.stringify({ fatal: 'chromium exited' }) + '\n');
  finish(4);
});
process.on('SIGTERM', () => finish(0));

const { targetId } = await send('Target.createTarget', { url: pageUrl });
const { sessionId } = await send('Target.attachToTarget', { targetId, flatten: true });
await send('Runtime.enable', {}, sessionId);

async function evaluate(expression) {
  for (;;) {
    const result = await send('Runtime.evaluate', { expression, awaitPromise: true, returnByValue: true }, sessionId);
    if (result.exceptionDetails) {
      const text = result.exceptionDetails.exception?.description || result.exceptionDetails.text;
      // The page may still be loading when the first command comes.
      if (/peer is not defined/.test(text)) {
        await new Promise((resolve) => setTimeout(resolve, 50));
        continue;
      }
      throw new Error(text);
    }
    return result.result.value;
  }
}

process.stdout.write(JSON.stringify({ ready: true }) + '\n');
const lines = createInterface({ input: process.stdin });
lines.on('line', async (line) => {
  if (!line.trim()) return;
  const { id, expression } = JSON.parse(line);
  try {
    const value = await evaluate(expression);
    process.stdout.write(JSON.stringify({ id, value: value === undefined ? null : value }) + '\n');
  } catch (error) {
    process.stdout.write(JSON.stringify({ id, error: String(error.message || error) }) + '\n');
  }
});
lines.on('close', () => finish(0));

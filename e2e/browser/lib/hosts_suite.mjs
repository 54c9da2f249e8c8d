// Both browser hosts driven by a real Chromium through the test extension, exactly as a user's
// browser starts them: chrome.runtime.sendNativeMessage (one request, then the browser closes
// the pipe) and chrome.runtime.connectNative (a port that stays open).
import assert from 'node:assert/strict';
import path from 'node:path';
import {after, afterEach, before, beforeEach, describe, test} from 'node:test';

import * as h from './harness.mjs';

const NOT_RUNNING = 'Native host has exited.';

// Sample templates in their stored form. Ids in mixed case: the hosts read either case and
// answer in upper case. The first colour carries both flags, the second none (they read as
// false), the second template has no colours at all.
const T1 = 'a1b2c3d4-0000-4000-8000-0000000000aa';
const T2 = 'B1B2C3D4-0000-4000-8000-0000000000BB';
const C1 = 'c1000000-0000-4000-8000-00000000000a';
const C2 = 'C2000000-0000-4000-8000-00000000000B';
const SAMPLE = {
  templates: [
    {id: T1, name: 'Brand', colors: [
      {id: C1, name: 'Ink', hex: '#112233', isAutoNamed: true, isLocked: false},
      {id: C2, name: 'Paper ✓', hex: '#FAFAFA'},
    ]},
    {id: T2, name: 'Ünïcode 名前', colors: []},
  ],
  activeTemplateId: T1.toUpperCase(),
  lastModified: 1712345678901.25,
  extra: {brandTemplateId: T2, SUHasLaunchedBefore: true},
};

// Templates the extension sends with setColors.
const N1 = 'd4000000-0000-4000-8000-0000000000dd';
const N1C = 'e5000000-0000-4000-8000-0000000000ee';
const SENT = {
  templates: [{id: N1, name: 'From the browser', colors: [
    {id: N1C, name: 'Sky', hex: '#3366CC', isAutoNamed: false, isLocked: true},
  ]}],
  activeTemplateId: N1.toUpperCase(),
  lastModified: 1800000000000,
};

// What the two hosts are expected to say, where they differ.
const HOSTS = [
  {
    key: 'helper',
    name: 'com.tintdock.helper',
    programEnv: 'TINTDOCK_HELPER',
    pong: 'Hello from TintDockHelper!',
    unknown: (type) => `Unknown command: ${type}`,
    colorKeys: ['id', 'name', 'hex', 'isAutoNamed', 'isLocked'],
    // Without the main application the helper answers one request and exits.
    oneShot: true,
    reportsLastModified: true,
  },
  {
    key: 'legacy',
    name: 'com.tintdock.host',
    programEnv: 'TINTDOCK_HOST',
    pong: 'Hello from Standalone Host!',
    unknown: () => 'Unknown command',
    colorKeys: ['id', 'name', 'hex'],
    oneShot: false,
    reportsLastModified: false,
  },
];

// The wire form a host sends for stored templates: upper-case ids, the host's colour keys,
// absent flags as false.
function wireTemplates(host, templates) {
  return templates.map((t) => ({
    id: t.id.toUpperCase(),
    name: t.name,
    colors: t.colors.map((c) => {
      const full = {id: c.id.toUpperCase(), name: c.name, hex: c.hex,
                    isAutoNamed: c.isAutoNamed === true, isLocked: c.isLocked === true};
      return Object.fromEntries(host.colorKeys.map((k) => [k, full[k]]));
    }),
  }));
}

function colorsReply(host, {templates, activeTemplateId, lastModified}) {
  const reply = {type: 'colors', templates: wireTemplates(host, templates), activeTemplateId};
  if (host.reportsLastModified) reply.lastModified = lastModified;
  return reply;
}

let home;
let profile;
let context;
let page;
const statusDirs = {};
const extensionId = h.extensionIdOf();

before(async () => {
  home = h.makeTempDir('tintdock-browser-home-');
  profile = path.join(home, 'profile');
  for (const host of HOSTS) {
    statusDirs[host.key] = path.join(home, 'runs', host.key);
    h.registerHost(profile, {
      name: host.name,
      program: h.programPath(host.programEnv),
      statusDir: statusDirs[host.key],
      origins: [`chrome-extension://${extensionId}/`],
    });
  }
  context = await h.launchBrowser({home, userDataDir: profile});
  page = await h.openExtensionPage(context, extensionId);
});

after(async () => {
  if (context) await context.close();
  for (const dir of Object.values(statusDirs)) h.stopLeftoverHosts(dir);
  h.removeDir(home);
});

beforeEach(async () => {
  // Under CTest the "main_app" lock keeps other stand-ins away; a short wait covers one that
  // is just being stopped.
  for (let i = 0; i < 50 && h.mainAppVisible(); i++) await h.sleep(100);
  assert.equal(h.mainAppVisible(), false,
               `a process named ${h.mainAppName} is running; these tests need it absent`);
  h.writePreferences(home, SAMPLE);
});

afterEach(() => {
  for (const dir of Object.values(statusDirs)) h.stopLeftoverHosts(dir);
});

const sendOnce = (host, message) =>
  page.evaluate(([name, m]) => window.sendOnce(name, m), [host.name, message]);
const openPort = (host) => page.evaluate((name) => window.openPort(name), host.name);
async function post(port, message) {
  const error = await page.evaluate(([p, m]) => window.postToPort(p, m), [port, message]);
  assert.equal(error, null, `postMessage failed: ${error}`);
}
const waitForMessages = (port, count, ms = 10000) =>
  page.evaluate(([p, n, t]) => window.waitForMessages(p, n, t), [port, count, ms]);
const waitForDisconnect = (port, ms = 10000) =>
  page.evaluate(([p, t]) => window.waitForDisconnect(p, t), [port, ms]);
const closePort = (port) => page.evaluate((p) => window.closePort(p), port);

// One request, one reply, over either transport; then the host must have ended with status 0.
// Returns the reply and the host's pid as its wrapper saw it.
const TRANSPORTS = {
  async message(host, request) {
    const before = h.hostRuns(statusDirs[host.key]);
    const result = await sendOnce(host, request);
    assert.equal(result.error, undefined, `sendNativeMessage failed: ${result.error}`);
    const run = await h.waitForNewRun(statusDirs[host.key], before);
    assert.equal(run.status, 0, 'host exit status');
    return {reply: result.reply, pid: run.pid};
  },
  async port(host, request) {
    const before = h.hostRuns(statusDirs[host.key]);
    const port = await openPort(host);
    await post(port, request);
    const seen = await waitForMessages(port, 1);
    assert.equal(seen.messages.length, 1, `no reply; port state ${JSON.stringify(seen)}`);
    if (host.oneShot) {
      // The one-shot helper ends on its own after its reply; the port reports it.
      const end = await waitForDisconnect(port);
      assert.deepEqual(end.disconnected, {error: NOT_RUNNING});
      assert.equal(end.messages.length, 1, 'a one-shot host sends exactly one reply');
    } else {
      await closePort(port);
    }
    const run = await h.waitForNewRun(statusDirs[host.key], before);
    assert.equal(run.status, 0, 'host exit status');
    return {reply: seen.messages[0], pid: run.pid};
  },
};

for (const host of HOSTS) {
  for (const [via, ask] of Object.entries(TRANSPORTS)) {
    describe(`${host.key} through ${via === 'message' ? 'sendNativeMessage' : 'connectNative'}`,
             () => {
      test('ping is answered with pong', async () => {
        const {reply} = await ask(host, {type: 'ping'});
        assert.deepEqual(reply, {type: 'pong', message: host.pong});
      });

      test('getStatus reports the main application closed and the host\'s own pid', async () => {
        const {reply, pid} = await ask(host, {type: 'getStatus'});
        const expected = {type: 'status', isRunning: false, pid};
        if (host.key === 'helper') {
          // With the main application closed the helper adds the Mac's templates.
          Object.assign(expected, colorsReply(host, SAMPLE), {type: 'status'});
        }
        assert.deepEqual(reply, expected);
      });

      test('getColors returns the sample preference file', async () => {
        const {reply} = await ask(host, {type: 'getColors'});
        assert.deepEqual(reply, colorsReply(host, SAMPLE));
      });

      test('setColors is seen by the next getColors and keeps the other keys', async () => {
        const {reply} = await ask(host, {type: 'setColors', ...SENT});
        assert.deepEqual(reply, {type: 'setColorsResult', success: true});
        const read = await ask(host, {type: 'getColors'});
        // The legacy host does not write the last-modified time; the sample's stays.
        const lastModified = host.reportsLastModified ? SENT.lastModified : SAMPLE.lastModified;
        assert.deepEqual(read.reply, colorsReply(host, {...SENT, lastModified}));

        const stored = h.readPreferences(home);
        assert.equal(stored.brandTemplateId, SAMPLE.extra.brandTemplateId);
        assert.equal(stored.SUHasLaunchedBefore, true);
        assert.equal(stored.colorLastModified, lastModified);
        assert.equal(stored.activeTemplateId, SENT.activeTemplateId);
        assert.deepEqual(stored.colorTemplates.map((t) => t.id), [N1.toUpperCase()]);
      });

      test('an unknown command gets the error reply', async () => {
        const {reply} = await ask(host, {type: 'PING'});
        assert.deepEqual(reply, {type: 'error', message: host.unknown('PING')});
      });
    });
  }
}

// A port that carries several requests needs a host that stays up: the legacy host always
// does, the helper while the main application runs (its loop mode).
async function conversation(host, {isRunning}) {
  const before = h.hostRuns(statusDirs[host.key]);
  const port = await openPort(host);
  const requests = [
    {type: 'ping'},
    {type: 'getColors'},
    {type: 'setColors', ...SENT},
    {type: 'getColors'},
    {type: 'noSuchCommand'},
    {type: 'getStatus'},
  ];
  for (const r of requests) await post(port, r);
  const seen = await waitForMessages(port, requests.length);
  assert.equal(seen.disconnected, null, 'the host must stay connected');
  const pid = h.hostRuns(statusDirs[host.key]);
  const run = [...pid].filter(([id]) => !before.has(id));
  assert.equal(run.length, 1, 'one host process serves the whole port');
  assert.deepEqual(seen.messages, [
    {type: 'pong', message: host.pong},
    colorsReply(host, SAMPLE),
    {type: 'setColorsResult', success: true},
    colorsReply(host, {...SENT,
                       lastModified: host.reportsLastModified ? SENT.lastModified : undefined}),
    {type: 'error', message: host.unknown('noSuchCommand')},
    {type: 'status', isRunning, pid: run[0][1].pid},
  ]);
  return {port, before};
}

async function disconnectEndsHost(host, {port, before}) {
  await closePort(port);
  const run = await h.waitForNewRun(statusDirs[host.key], before);
  assert.equal(run.status, 0, 'host exit status after disconnect()');
}

describe('legacy host on one port', () => {
  test('answers several requests in order and exits 0 on disconnect()', async () => {
    await disconnectEndsHost(HOSTS[1], await conversation(HOSTS[1], {isRunning: false}));
  });

  test('reports the main application running', async (t) => {
    const app = new h.StandInMainApp(home);
    t.after(() => app.stop());
    await app.running();
    const {reply} = await TRANSPORTS.port(HOSTS[1], {type: 'getStatus'});
    assert.equal(reply.isRunning, true);
  });
});

describe('helper with the main application running', () => {
  const helper = HOSTS[0];
  let app;

  beforeEach(async () => {
    app = new h.StandInMainApp(home);
    await app.running();
  });

  afterEach(async () => {
    await app.stop();
  });

  test('answers several requests in order on one port and exits 0 on disconnect()',
       async () => {
    await disconnectEndsHost(helper, await conversation(helper, {isRunning: true}));
  });

  test('pushes the templates unprompted when the main application quits', async () => {
    const before = h.hostRuns(statusDirs.helper);
    const port = await openPort(helper);
    // A first reply shows the host is up in its loop mode before the application goes.
    await post(port, {type: 'ping'});
    const first = await waitForMessages(port, 1);
    assert.deepEqual(first.messages, [{type: 'pong', message: helper.pong}]);

    await app.stop();
    // The helper checks once a second; allow a few ticks.
    const end = await waitForDisconnect(port, 10000);
    assert.deepEqual(end.messages, [{type: 'pong', message: helper.pong},
                                    colorsReply(helper, SAMPLE)]);
    assert.deepEqual(end.disconnected, {error: NOT_RUNNING});
    const run = await h.waitForNewRun(statusDirs.helper, before);
    assert.equal(run.status, 0, 'host exit status after the unprompted colors');
  });

  test('a request larger than 1 MiB ends the helper without a reply or a write', async () => {
    const before = h.hostRuns(statusDirs.helper);
    const port = await openPort(helper);
    await post(port, {type: 'ping'});
    assert.equal((await waitForMessages(port, 1)).messages.length, 1);
    await post(port, {type: 'setColors', ...SENT, padding: 'x'.repeat(1024 * 1024)});
    const end = await waitForDisconnect(port);
    assert.equal(end.messages.length, 1, 'no reply to the oversized request');
    // The helper leaves the body unread and exits, so the browser sees either the end of the
    // host or its own write failing, whichever comes first.
    assert.ok(end.disconnected, 'the port must be disconnected');
    assert.ok([NOT_RUNNING, 'Error when communicating with the native messaging host.']
                  .includes(end.disconnected.error), end.disconnected.error);
    const run = await h.waitForNewRun(statusDirs.helper, before);
    assert.equal(run.status, 0);
    assert.deepEqual(h.readPreferences(home).colorTemplates, SAMPLE.templates);
  });
});

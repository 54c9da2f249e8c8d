// Chromium reads a manifest that setup-tool/install-native-host wrote and starts the registered
// host through it. Uses the browser tests' harness and npm packages (scripts/setup --browser).
import assert from 'node:assert/strict';
import {spawnSync} from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import {after, before, describe, test} from 'node:test';
import {fileURLToPath} from 'node:url';

import * as h from '../browser/lib/harness.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const installScript = path.resolve(here, '..', '..', 'setup-tool', 'install-native-host');

const ID_A = 'abcdefghijklmnopabcdefghijklmnop';

function makeProgram(file, body) {
  fs.mkdirSync(path.dirname(file), {recursive: true});
  fs.writeFileSync(file, `#!/bin/sh\n${body}\n`, {mode: 0o755});
  return file;
}

// The browser reads the manifest the script wrote. A profile of its own (--user-data-dir)
// looks in PROFILE/NativeMessagingHosts, which is what --target-dir is for. The same session
// shows the browser's error texts for the usual mistakes, as the README's table lists them.
describe('Chromium with the installed manifest', () => {
  let browserHome;
  let profile;
  let context;
  let page;
  const extensionId = h.extensionIdOf();

  before(async () => {
    browserHome = h.makeTempDir('tintdock-install-browser-');
    profile = path.join(browserHome, 'profile');
    fs.mkdirSync(profile);
    context = await h.launchBrowser({home: browserHome, userDataDir: profile});
    page = await h.openExtensionPage(context, extensionId);
  });

  after(async () => {
    if (context) await context.close();
    h.removeDir(browserHome);
  });

  const hostsDir = () => path.join(profile, 'NativeMessagingHosts');
  const run = (args) => {
    const r = spawnSync(installScript, ['--target-dir', hostsDir(), ...args],
                        {env: {...process.env, HOME: browserHome}, encoding: 'utf8'});
    return {status: r.status, out: r.stdout, err: r.stderr};
  };
  const register = (args) => {
    const r = run(args);
    assert.equal(r.status, 0, r.err);
  };
  const ask = (name, message) =>
    page.evaluate(([n, m]) => window.sendOnce(n, m), [name, message]);

  test('starts the installed helper and gets its pong', async () => {
    register(['--extension-id', extensionId, '--program', h.programPath('TINTDOCK_HELPER')]);
    assert.deepEqual(await ask('com.tintdock.helper', {type: 'ping'}),
                     {reply: {type: 'pong', message: 'Hello from TintDockHelper!'}});
  });

  test('starts the installed legacy host and gets its pong', async () => {
    register(['--host', 'legacy', '--extension-id', extensionId,
              '--program', h.programPath('TINTDOCK_HOST')]);
    assert.deepEqual(await ask('com.tintdock.host', {type: 'ping'}),
                     {reply: {type: 'pong', message: 'Hello from Standalone Host!'}});
  });

  test('after --uninstall the host is not found', async () => {
    register(['--extension-id', extensionId, '--program', h.programPath('TINTDOCK_HELPER')]);
    const r = run(['--uninstall']);
    assert.equal(r.status, 0, r.err);
    assert.deepEqual(await ask('com.tintdock.helper', {type: 'ping'}),
                     {error: 'Specified native messaging host not found.'});
  });

  test('another extension\'s id is forbidden', async () => {
    register(['--extension-id', ID_A, '--program', h.programPath('TINTDOCK_HELPER')]);
    assert.deepEqual(await ask('com.tintdock.helper', {type: 'ping'}),
                     {error: 'Access to the specified native messaging host is forbidden.'});
  });

  test('a program that ends without replying: "Native host has exited."', async () => {
    // It reads the whole request first (4 + 15 bytes): a program that ends before the browser
    // has written may show up as the browser's write failing instead.
    const quits = makeProgram(path.join(browserHome, 'bin', 'quits'),
                              'head -c 19 >/dev/null; exit 0');
    register(['--name', 'com.tintdock.quits', '--extension-id', extensionId, '--program', quits]);
    assert.deepEqual(await ask('com.tintdock.quits', {type: 'ping'}),
                     {error: 'Native host has exited.'});
  });

  test('a program that writes text instead of frames: a communication error', async () => {
    const chatty = makeProgram(path.join(browserHome, 'bin', 'chatty'),
                               'echo "debug output on stdout"; sleep 2');
    register(['--name', 'com.tintdock.chatty', '--extension-id', extensionId,
              '--program', chatty]);
    assert.deepEqual(await ask('com.tintdock.chatty', {type: 'ping'}),
                     {error: 'Error when communicating with the native messaging host.'});
  });
});

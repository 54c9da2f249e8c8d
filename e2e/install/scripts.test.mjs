// The installation scripts run against a temporary home: the manifests they write, what they
// refuse, the installed layout, and Chromium finding a host through the written manifest.
import assert from 'node:assert/strict';
import {execFileSync, spawnSync} from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import {after, before, beforeEach, describe, test} from 'node:test';
import {fileURLToPath} from 'node:url';

import * as h from '../browser/lib/harness.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const scriptsDir = path.resolve(here, '..', '..', 'scripts');
const installScript = path.join(scriptsDir, 'install-native-host');
const mcpConfigScript = path.join(scriptsDir, 'mcp-config');

const ID_A = 'abcdefghijklmnopabcdefghijklmnop';
const ID_B = 'ponmlkjihgfedcbaponmlkjihgfedcba';

const LINUX_DIRS = {
  chromium: '.config/chromium',
  chrome: '.config/google-chrome',
  brave: '.config/BraveSoftware/Brave-Browser',
  edge: '.config/microsoft-edge',
  vivaldi: '.config/vivaldi',
};
const MAC_DIRS = {
  chromium: 'Library/Application Support/Chromium',
  chrome: 'Library/Application Support/Google/Chrome',
  brave: 'Library/Application Support/BraveSoftware/Brave-Browser',
  edge: 'Library/Application Support/Microsoft Edge',
  vivaldi: 'Library/Application Support/Vivaldi',
};

let work;   // everything of one test lives here
let home;   // the HOME the scripts see
let fakeHelper;

beforeEach(() => {
  h.removeDir(work);
  work = h.makeTempDir('tintdock-install-');
  home = path.join(work, 'home');
  fs.mkdirSync(home);
  fakeHelper = makeProgram(path.join(work, 'bin', 'TintDockHelper'));
});

after(() => h.removeDir(work));

function makeProgram(file, body = 'exit 0') {
  fs.mkdirSync(path.dirname(file), {recursive: true});
  fs.writeFileSync(file, `#!/bin/sh\n${body}\n`, {mode: 0o755});
  return file;
}

// Runs a script with HOME set to the temporary home; `pathPrefix` lets a test put a stand-in
// `uname` in front to see the macOS layout.
function run(script, args, {pathPrefix, cwd} = {}) {
  const env = {...process.env, HOME: home};
  if (pathPrefix) env.PATH = `${pathPrefix}:${env.PATH}`;
  const r = spawnSync(script, args, {env, cwd: cwd || work, encoding: 'utf8'});
  return {status: r.status, out: r.stdout, err: r.stderr};
}

const install = (args, options) => run(installScript, args, options);

function readManifest(file) {
  return JSON.parse(fs.readFileSync(file, 'utf8'));
}

// Every file below `dir`, relative, sorted: to show that a refused run wrote nothing.
function tree(dir) {
  if (!fs.existsSync(dir)) return [];
  return fs.readdirSync(dir, {recursive: true})
      .filter((f) => fs.statSync(path.join(dir, f)).isFile())
      .sort();
}

describe('install-native-host writes the manifest', () => {
  for (const [browser, rel] of Object.entries(LINUX_DIRS)) {
    test(`for ${browser} on Linux`, () => {
      const r = install(['--extension-id', ID_A, '--browser', browser, '--program', fakeHelper]);
      assert.equal(r.status, 0, r.err);
      const file = path.join(home, rel, 'NativeMessagingHosts', 'com.tintdock.helper.json');
      assert.deepEqual(readManifest(file), {
        name: 'com.tintdock.helper',
        description: 'Tintdock helper for the browser extension',
        path: fakeHelper,
        type: 'stdio',
        allowed_origins: [`chrome-extension://${ID_A}/`],
      });
      assert.equal(fs.statSync(file).mode & 0o777, 0o644);
      assert.match(r.out, new RegExp(`wrote ${file.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')}`));
      assert.deepEqual(tree(home), [path.join(rel, 'NativeMessagingHosts',
                                              'com.tintdock.helper.json')]);
    });
  }

  test('in the macOS folders when the system is Darwin', () => {
    const fakeBin = path.join(work, 'fake-uname');
    makeProgram(path.join(fakeBin, 'uname'), 'echo Darwin');
    const r = install(['--extension-id', ID_A, '--program', fakeHelper,
                       ...Object.keys(MAC_DIRS).flatMap((b) => ['--browser', b])],
                      {pathPrefix: fakeBin});
    assert.equal(r.status, 0, r.err);
    assert.deepEqual(tree(home), Object.values(MAC_DIRS).map(
        (rel) => path.join(rel, 'NativeMessagingHosts', 'com.tintdock.helper.json')).sort());
  });

  test('for "all": the browsers that have a settings folder, and no others', () => {
    fs.mkdirSync(path.join(home, LINUX_DIRS.chrome), {recursive: true});
    fs.mkdirSync(path.join(home, LINUX_DIRS.brave), {recursive: true});
    const r = install(['--extension-id', ID_A, '--program', fakeHelper, '--browser', 'all']);
    assert.equal(r.status, 0, r.err);
    assert.deepEqual(tree(home), [
      path.join(LINUX_DIRS.brave, 'NativeMessagingHosts', 'com.tintdock.helper.json'),
      path.join(LINUX_DIRS.chrome, 'NativeMessagingHosts', 'com.tintdock.helper.json'),
    ]);
  });

  test('for the legacy host under its own name, with several extensions', () => {
    const legacy = makeProgram(path.join(work, 'bin', 'TintdockHost'));
    const r = install(['--host', 'legacy', '--program', legacy, '--browser', 'chromium',
                       '--extension-id', ID_A, '--extension-id', ID_B, '--extension-id', ID_A]);
    assert.equal(r.status, 0, r.err);
    const m = readManifest(path.join(home, LINUX_DIRS.chromium, 'NativeMessagingHosts',
                                     'com.tintdock.host.json'));
    assert.equal(m.name, 'com.tintdock.host');
    assert.equal(m.path, legacy);
    assert.deepEqual(m.allowed_origins,
                     [`chrome-extension://${ID_A}/`, `chrome-extension://${ID_B}/`]);
  });

  test('under --name, into a relative --target-dir made absolute', () => {
    const r = install(['--extension-id', ID_A, '--program', fakeHelper, '--name', 'org.example_1.x',
                       '--target-dir', 'profile/NativeMessagingHosts']);
    assert.equal(r.status, 0, r.err);
    const file = path.join(work, 'profile', 'NativeMessagingHosts', 'org.example_1.x.json');
    assert.equal(readManifest(file).name, 'org.example_1.x');
    assert.deepEqual(tree(home), []);
  });

  test('replacing an earlier manifest whole', () => {
    const args = ['--browser', 'chrome', '--program', fakeHelper];
    assert.equal(install([...args, '--extension-id', ID_A, '--extension-id', ID_B]).status, 0);
    const r = install([...args, '--extension-id', ID_B]);
    assert.equal(r.status, 0, r.err);
    assert.match(r.out, /replaced /);
    const file = path.join(home, LINUX_DIRS.chrome, 'NativeMessagingHosts',
                           'com.tintdock.helper.json');
    assert.deepEqual(readManifest(file).allowed_origins, [`chrome-extension://${ID_B}/`]);
    assert.deepEqual(tree(path.dirname(file)), ['com.tintdock.helper.json'], 'no temporary left');
  });

  test('escaping a program path that holds a quote and a backslash', () => {
    const odd = makeProgram(path.join(work, 'we"ird\\dir', 'TintDockHelper'));
    const r = install(['--extension-id', ID_A, '--browser', 'chrome', '--program', odd]);
    assert.equal(r.status, 0, r.err);
    const m = readManifest(path.join(home, LINUX_DIRS.chrome, 'NativeMessagingHosts',
                                     'com.tintdock.helper.json'));
    assert.equal(m.path, odd);
  });

  test('with the program found beside the installed script', () => {
    // An installed layout: the script in bin/ beside the program, or in a sibling of bin/.
    const prefix = path.join(work, 'prefix');
    const program = makeProgram(path.join(prefix, 'bin', 'TintDockHelper'));
    for (const place of ['bin', 'libexec']) {
      const copy = path.join(prefix, place, 'install-native-host');
      fs.mkdirSync(path.dirname(copy), {recursive: true});
      fs.copyFileSync(installScript, copy);
      fs.chmodSync(copy, 0o755);
      const r = run(copy, ['--extension-id', ID_A, '--browser', 'chrome']);
      assert.equal(r.status, 0, r.err);
      const m = readManifest(path.join(home, LINUX_DIRS.chrome, 'NativeMessagingHosts',
                                       'com.tintdock.helper.json'));
      assert.equal(m.path, program, `script in ${place}/`);
    }
  });
});

describe('install-native-host refuses', () => {
  const notExecutable = () => {
    const f = path.join(work, 'bin', 'plain');
    fs.writeFileSync(f, 'data', {mode: 0o644});
    return f;
  };
  const cases = [
    {why: 'no extension id', args: () => ['--browser', 'chrome'], status: 2, text: /--extension-id/},
    {why: 'an id of 31 letters', args: () => ['--extension-id', ID_A.slice(1)], status: 2,
     text: /invalid extension id/},
    {why: 'an id with a letter after p', args: () => ['--extension-id', `q${ID_A.slice(1)}`],
     status: 2, text: /invalid extension id/},
    {why: 'an id in capitals', args: () => ['--extension-id', ID_A.toUpperCase()], status: 2,
     text: /invalid extension id/},
    {why: 'a name with capitals', args: () => ['--extension-id', ID_A, '--name', 'Com.x'],
     status: 2, text: /invalid host name/},
    {why: 'a name with a leading dot', args: () => ['--extension-id', ID_A, '--name', '.com'],
     status: 2, text: /invalid host name/},
    {why: 'a name with two dots in a row', args: () => ['--extension-id', ID_A, '--name', 'a..b'],
     status: 2, text: /invalid host name/},
    {why: 'a name with a slash', args: () => ['--extension-id', ID_A, '--name', '../evil'],
     status: 2, text: /invalid host name/},
    {why: 'an unknown host', args: () => ['--extension-id', ID_A, '--host', 'other'], status: 2,
     text: /--host/},
    {why: 'an unknown browser', args: () => ['--extension-id', ID_A, '--browser', 'firefox'],
     status: 2, text: /unknown browser/},
    {why: '--target-dir with --browser',
     args: () => ['--extension-id', ID_A, '--browser', 'chrome', '--target-dir', work], status: 2,
     text: /exclude/},
    {why: 'an unknown option', args: () => ['--extension-id', ID_A, '--force'], status: 2,
     text: /unknown argument/},
    {why: 'an option without its value', args: () => ['--extension-id'], status: 2,
     text: /needs a value/},
    {why: 'a relative program path',
     args: () => ['--extension-id', ID_A, '--browser', 'chrome', '--program', 'bin/TintDockHelper'],
     status: 1, text: /must be absolute/},
    {why: 'a program that is not executable',
     args: () => ['--extension-id', ID_A, '--browser', 'chrome', '--program', notExecutable()],
     status: 1, text: /not executable/},
    {why: 'a program that does not exist',
     args: () => ['--extension-id', ID_A, '--browser', 'chrome', '--program', `${work}/nothing`],
     status: 1, text: /no such file/},
    {why: 'a folder as the program',
     args: () => ['--extension-id', ID_A, '--browser', 'chrome', '--program', work], status: 1,
     text: /no such file/},
    {why: 'a program path with a line break',
     args: () => ['--extension-id', ID_A, '--browser', 'chrome', '--program',
                  makeProgram(path.join(work, 'a\nb', 'TintDockHelper'))],
     status: 1, text: /control character/},
    {why: '"all" when no browser has run', args: () => ['--extension-id', ID_A, '--program',
                                                        fakeHelper],
     status: 1, text: /no browser settings folder/},
  ];
  for (const c of cases) {
    test(c.why, () => {
      const r = install(c.args());
      assert.equal(r.status, c.status, `stdout: ${r.out}\nstderr: ${r.err}`);
      assert.match(r.err, c.text);
      assert.deepEqual(tree(home), [], 'nothing may be written');
    });
  }
});

describe('install-native-host --dry-run and --uninstall', () => {
  const file = () => path.join(home, LINUX_DIRS.chrome, 'NativeMessagingHosts',
                               'com.tintdock.helper.json');

  test('--dry-run prints the manifest path and writes nothing', () => {
    const r = install(['--extension-id', ID_A, '--browser', 'chrome', '--program', fakeHelper,
                       '--dry-run']);
    assert.equal(r.status, 0, r.err);
    assert.ok(r.out.includes(`(dry run) wrote ${file()}`), r.out);
    assert.deepEqual(tree(home), []);
  });

  test('--uninstall removes our manifest only; --dry-run keeps it', () => {
    assert.equal(install(['--extension-id', ID_A, '--browser', 'chrome',
                          '--program', fakeHelper]).status, 0);
    const other = path.join(path.dirname(file()), 'org.other.host.json');
    fs.writeFileSync(other, '{}');

    let r = install(['--uninstall', '--browser', 'chrome', '--dry-run']);
    assert.equal(r.status, 0, r.err);
    assert.ok(fs.existsSync(file()));

    r = install(['--uninstall']);  // "all" finds chrome's folder
    assert.equal(r.status, 0, r.err);
    assert.ok(r.out.includes(`removed ${file()}`), r.out);
    assert.ok(!fs.existsSync(file()));
    assert.ok(fs.existsSync(other));

    r = install(['--uninstall', '--browser', 'chrome']);
    assert.equal(r.status, 0, r.err);
    assert.match(r.out, /nothing removed/);
  });

  test('--help describes every option', () => {
    const r = install(['--help']);
    assert.equal(r.status, 0);
    for (const option of ['--host', '--extension-id', '--browser', '--target-dir', '--name',
                          '--program', '--uninstall', '--dry-run']) {
      assert.ok(r.out.includes(option), option);
    }
    assert.match(r.out, /^NAME\n/);
  });
});

describe('mcp-config', () => {
  test('prints an mcpServers entry that starts the server for the named client', () => {
    const mcp = h.programPath('TINTDOCK_MCP');
    const r = run(mcpConfigScript, ['--client', 'claude "desktop"', '--program', mcp]);
    assert.equal(r.status, 0, r.err);
    const config = JSON.parse(r.out);
    assert.deepEqual(config, {mcpServers: {tintdock: {
      command: mcp, args: ['--client', 'claude "desktop"']}}});
    // Started as the AI tool would start it, the server names that client.
    const {command, args} = config.mcpServers.tintdock;
    const started = spawnSync(command, args, {input: '', encoding: 'utf8', timeout: 5000,
                                              env: {...process.env, HOME: home}});
    assert.equal(started.status, 0);
    assert.match(started.stderr, /TintdockMCP started for client 'claude "desktop"'/);
  });

  test('takes the server key and defaults the client to "unknown"', () => {
    const r = run(mcpConfigScript, ['--server-name', 'palette', '--program', fakeHelper]);
    assert.equal(r.status, 0, r.err);
    assert.deepEqual(JSON.parse(r.out).mcpServers.palette.args, ['--client', 'unknown']);
  });

  const refusals = [
    {why: 'a relative program', args: ['--program', 'TintdockMCP'], status: 1},
    {why: 'a missing program', args: () => ['--program', `${work}/none`], status: 1},
    {why: 'an empty client', args: ['--client', ''], status: 2},
    {why: 'a client with a control character', args: () => ['--client', 'a\tb', '--program',
                                                             fakeHelper], status: 1},
    {why: 'an unknown option', args: ['--format', 'toml'], status: 2},
  ];
  for (const c of refusals) {
    test(`refuses ${c.why} and prints nothing`, () => {
      const args = typeof c.args === 'function' ? c.args() : c.args;
      const r = run(mcpConfigScript, args);
      assert.equal(r.status, c.status, r.err);
      assert.equal(r.out, '');
      assert.notEqual(r.err, '');
    });
  }

  test('--help', () => {
    const r = run(mcpConfigScript, ['--help']);
    assert.equal(r.status, 0);
    assert.match(r.out, /mcpServers/);
    assert.match(r.out, /--client/);
  });
});

describe('cmake --install', () => {
  test('puts the three programs and both scripts under the prefix; the scripts find them', () => {
    const buildDir = process.env.TINTDOCK_BUILD_DIR;
    assert.ok(buildDir, 'TINTDOCK_BUILD_DIR is not set (run the test through ctest)');
    const prefix = path.join(work, 'prefix');
    execFileSync(process.env.CMAKE_COMMAND || 'cmake', ['--install', buildDir, '--prefix', prefix],
                 {stdio: 'pipe'});
    const bin = path.join(prefix, 'bin');
    for (const name of ['TintDockHelper', 'TintdockHost', 'TintdockMCP',
                        'tintdock-install-native-host', 'tintdock-mcp-config']) {
      fs.accessSync(path.join(bin, name), fs.constants.X_OK);
    }
    let r = run(path.join(bin, 'tintdock-install-native-host'),
                ['--host', 'legacy', '--extension-id', ID_A, '--browser', 'vivaldi']);
    assert.equal(r.status, 0, r.err);
    assert.equal(readManifest(path.join(home, LINUX_DIRS.vivaldi, 'NativeMessagingHosts',
                                        'com.tintdock.host.json')).path,
                 path.join(bin, 'TintdockHost'));
    r = run(path.join(bin, 'tintdock-mcp-config'), ['--client', 'cursor']);
    assert.equal(r.status, 0, r.err);
    assert.equal(JSON.parse(r.out).mcpServers.tintdock.command, path.join(bin, 'TintdockMCP'));
  });
});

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
  const register = (args) => {
    const r = run(installScript, ['--target-dir', hostsDir(), ...args]);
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
    const r = run(installScript, ['--uninstall', '--target-dir', hostsDir()]);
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

// The installation scripts run against a temporary home: the manifests they write, what they
// refuse, the registration check, the AI-tool configurations read back by the parser of each
// format, and the installed layout. No browser here (browser.test.mjs has Chromium).
import assert from 'node:assert/strict';
import {execFileSync, spawnSync} from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import {after, beforeEach, describe, test} from 'node:test';
import {fileURLToPath} from 'node:url';

// The built programs, passed in by CTest.
function programPath(envName) {
  const value = process.env[envName];
  assert.ok(value, `${envName} is not set (run the test through ctest)`);
  fs.accessSync(value, fs.constants.X_OK);
  return value;
}
const makeTempDir = (prefix) => fs.mkdtempSync(path.join(os.tmpdir(), prefix));
const removeDir = (dir) => dir && fs.rmSync(dir, {recursive: true, force: true});

const here = path.dirname(fileURLToPath(import.meta.url));
const scriptsDir = path.resolve(here, '..', '..', 'scripts');
const setupDir = path.resolve(here, '..', '..', 'setup-tool');
const installScript = path.join(setupDir, 'install-native-host');
const mcpConfigScript = path.join(setupDir, 'mcp-config');

const ID_A = 'abcdefghijklmnopabcdefghijklmnop';
const ID_B = 'ponmlkjihgfedcbaponmlkjihgfedcba';

// Every browser the script knows, in the order of its table: its settings folder under the
// home folder in each layout (null: there is no build for that system) and, for Opera, the
// browser whose folder holds its manifests (Opera reads Google Chrome's).
const SUPPORT = 'Library/Application Support';
const BROWSERS = {
  'chrome': {macos: `${SUPPORT}/Google/Chrome`, linux: '.config/google-chrome'},
  'chrome-beta': {macos: `${SUPPORT}/Google/Chrome Beta`, linux: '.config/google-chrome-beta'},
  'chrome-dev': {macos: `${SUPPORT}/Google/Chrome Dev`, linux: '.config/google-chrome-unstable'},
  'chrome-canary': {macos: `${SUPPORT}/Google/Chrome Canary`,
                    linux: '.config/google-chrome-canary'},
  'chrome-for-testing': {macos: `${SUPPORT}/Google/Chrome for Testing`,
                         linux: '.config/google-chrome-for-testing'},
  'chromium': {macos: `${SUPPORT}/Chromium`, linux: '.config/chromium'},
  'arc': {macos: `${SUPPORT}/Arc/User Data`, linux: null},
  'opera': {macos: `${SUPPORT}/com.operasoftware.Opera`, linux: '.config/opera',
            hostsOf: 'chrome'},
  'edge': {macos: `${SUPPORT}/Microsoft Edge`, linux: '.config/microsoft-edge'},
  'edge-beta': {macos: `${SUPPORT}/Microsoft Edge Beta`, linux: '.config/microsoft-edge-beta'},
  'edge-dev': {macos: `${SUPPORT}/Microsoft Edge Dev`, linux: '.config/microsoft-edge-dev'},
  'edge-canary': {macos: `${SUPPORT}/Microsoft Edge Canary`, linux: null},
  'brave': {macos: `${SUPPORT}/BraveSoftware/Brave-Browser`,
            linux: '.config/BraveSoftware/Brave-Browser'},
  'brave-beta': {macos: `${SUPPORT}/BraveSoftware/Brave-Browser-Beta`,
                 linux: '.config/BraveSoftware/Brave-Browser-Beta'},
  'brave-nightly': {macos: `${SUPPORT}/BraveSoftware/Brave-Browser-Nightly`,
                    linux: '.config/BraveSoftware/Brave-Browser-Nightly'},
  'vivaldi': {macos: `${SUPPORT}/Vivaldi`, linux: '.config/vivaldi'},
  'thorium': {macos: `${SUPPORT}/Thorium`, linux: '.config/thorium'},
};
const LAYOUTS = ['macos', 'linux'];
const LINUX_DIRS = Object.fromEntries(Object.entries(BROWSERS).map(([b, d]) => [b, d.linux]));
const MAC_DIRS = Object.fromEntries(Object.entries(BROWSERS).map(([b, d]) => [b, d.macos]));
// The folder, relative to the home folder, that receives the manifests of `browser`.
const hostsDir = (browser, layout) =>
  path.join(BROWSERS[BROWSERS[browser].hostsOf || browser][layout], 'NativeMessagingHosts');
// The programs' own folder, where a registration from an unpacked release copies them.
const STABLE = {macos: `${SUPPORT}/TintDock/bin`, linux: '.local/share/tintdock/bin'};

let work;   // everything of one test lives here
let home;   // the HOME the scripts see
let fakeHelper;

beforeEach(() => {
  removeDir(work);
  work = makeTempDir('tintdock-install-');
  home = path.join(work, 'home');
  fs.mkdirSync(home);
  fakeHelper = makeProgram(path.join(work, 'bin', 'TintDockHelper'));
});

// The scripts see Linux unless a test says otherwise, so that the expected folders are the same
// on every system the tests run on.
const fakeLinux = makeTempDir('tintdock-uname-');
fs.writeFileSync(path.join(fakeLinux, 'uname'), '#!/bin/sh\necho Linux\n', {mode: 0o755});

after(() => {
  removeDir(work);
  removeDir(fakeLinux);
});

function makeProgram(file, body = 'exit 0') {
  fs.mkdirSync(path.dirname(file), {recursive: true});
  fs.writeFileSync(file, `#!/bin/sh\n${body}\n`, {mode: 0o755});
  return file;
}

// Runs a script with HOME set to the temporary home; `pathPrefix` lets a test put a stand-in
// `uname` in front; `layout` sets TINTDOCK_SETUP_PLATFORM (unset otherwise) and `env` sets
// variables (undefined: removes one).
function run(script, args, {pathPrefix, cwd, layout, env: extra} = {}) {
  const env = {...process.env, HOME: home};
  delete env.TINTDOCK_SETUP_PLATFORM;
  if (layout) env.TINTDOCK_SETUP_PLATFORM = layout;
  Object.assign(env, extra);
  for (const [name, value] of Object.entries(env)) {
    if (value === undefined) delete env[name];
  }
  env.PATH = [pathPrefix, fakeLinux, env.PATH].filter(Boolean).join(':');
  const r = spawnSync(script, args, {env, cwd: cwd || work, encoding: 'utf8'});
  return {status: r.status, out: r.stdout, err: r.stderr};
}

const install = (args, options) => run(installScript, args, options);

// Runs a command line as the user would paste it into a POSIX shell standing in `cwd`.
function runAsPrinted(line, cwd, {pathPrefix, layout} = {}) {
  const env = {...process.env, HOME: home};
  delete env.TINTDOCK_SETUP_PLATFORM;
  if (layout) env.TINTDOCK_SETUP_PLATFORM = layout;
  env.PATH = [pathPrefix, fakeLinux, process.env.PATH].filter(Boolean).join(':');
  return spawnSync('sh', ['-c', line], {env, cwd, encoding: 'utf8'});
}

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
  // One run per layout names every browser that has a build there; each manifest is then read
  // back from the folder the table gives, Opera's being Google Chrome's file.
  for (const layout of LAYOUTS) {
    test(`for every browser of the table in the ${layout} layout, in its own folder`, () => {
      const built = Object.keys(BROWSERS).filter((b) => BROWSERS[b][layout]);
      const r = install(['--extension-id', ID_A, '--program', fakeHelper,
                         ...built.flatMap((b) => ['--browser', b])], {layout});
      assert.equal(r.status, 0, r.err);
      const files = [...new Set(built.map((b) => path.join(hostsDir(b, layout),
                                                           'com.tintdock.helper.json')))];
      for (const browser of built) {
        const file = path.join(home, hostsDir(browser, layout), 'com.tintdock.helper.json');
        assert.deepEqual(readManifest(file), {
          name: 'com.tintdock.helper',
          description: 'Tintdock helper for the browser extension',
          path: fakeHelper,
          type: 'stdio',
          allowed_origins: [`chrome-extension://${ID_A}/`],
        }, browser);
        assert.equal(fs.statSync(file).mode & 0o777, 0o644, browser);
        assert.ok(r.out.includes(`wrote ${file}\n`), `${browser}\n${r.out}`);
      }
      assert.equal(r.out.match(/^wrote /gm).length, files.length, r.out);
      assert.deepEqual(tree(home), files.sort());
    });
    for (const browser of Object.keys(BROWSERS).filter((b) => !BROWSERS[b][layout])) {
      test(`refuses ${browser} in the ${layout} layout, where it has no build`, () => {
        const r = install(['--extension-id', ID_A, '--browser', browser, '--program', fakeHelper],
                          {layout});
        assert.equal(r.status, 2, r.out + r.err);
        assert.match(r.err, new RegExp(`there is no ${layout} build of `));
        assert.deepEqual(tree(home), []);
      });
    }
  }

  test('in the layout of the system (uname), unless TINTDOCK_SETUP_PLATFORM names another', () => {
    const fakeBin = path.join(work, 'fake-uname');
    makeProgram(path.join(fakeBin, 'uname'), 'echo Darwin');
    const args = ['--extension-id', ID_A, '--program', fakeHelper, '--browser', 'edge-beta'];
    const file = (layout) => path.join(hostsDir('edge-beta', layout), 'com.tintdock.helper.json');
    assert.equal(install(args, {pathPrefix: fakeBin}).status, 0);
    assert.deepEqual(tree(home), [file('macos')]);
    assert.equal(install(args, {pathPrefix: fakeBin, layout: 'linux'}).status, 0);
    assert.deepEqual(tree(home), [file('linux'), file('macos')].sort());
    const r = install(args, {layout: 'windows'});
    assert.equal(r.status, 2);
    assert.match(r.err, /TINTDOCK_SETUP_PLATFORM must be macos or linux, not 'windows'/);
  });

  // Some browsers have run (their settings folders exist), the rest not: "all" registers with
  // the first, says which, and names every other browser of the table as skipped.
  for (const layout of LAYOUTS) {
    test(`for "all" in the ${layout} layout: the browsers that have a folder, and no others`, () => {
      const present = ['chrome-beta', 'arc', 'opera', 'brave-nightly', 'thorium']
          .filter((b) => BROWSERS[b][layout]);
      for (const b of present) fs.mkdirSync(path.join(home, BROWSERS[b][layout]), {recursive: true});
      const r = install(['--extension-id', ID_A, '--program', fakeHelper, '--browser', 'all'],
                        {layout});
      assert.equal(r.status, 0, r.err);
      const names = Object.keys(BROWSERS);
      const absent = names.filter((b) => BROWSERS[b][layout] && !present.includes(b));
      const unbuilt = names.filter((b) => !BROWSERS[b][layout]);
      const lines = r.out.split('\n');
      assert.ok(lines.includes(`registered with: ${present.join(', ')}`), r.out);
      assert.ok(lines.includes(`skipped, no settings folder in your home: ${absent.join(', ')}`),
                r.out);
      if (unbuilt.length) {
        assert.ok(lines.includes(`skipped, no ${layout} build: ${unbuilt.join(', ')}`), r.out);
      } else {
        assert.doesNotMatch(r.out, /no macos build/);
      }
      // Opera's manifest is Google Chrome's file, written once.
      const written = [...new Set(present.map((b) => path.join(hostsDir(b, layout),
                                                               'com.tintdock.helper.json')))];
      assert.deepEqual(tree(home).filter((f) => f.endsWith('.json')), written.sort());
      assert.equal(r.out.match(/^wrote /gm).length, written.length, r.out);
    });
  }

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

  test('taking the id out of a pasted chrome-extension://ID/, with or without the slash', () => {
    const r = install(['--browser', 'chrome', '--program', fakeHelper,
                       '--extension-id', `chrome-extension://${ID_A}/`,
                       '--extension-id', `chrome-extension://${ID_B}`]);
    assert.equal(r.status, 0, r.err);
    const m = readManifest(path.join(home, LINUX_DIRS.chrome, 'NativeMessagingHosts',
                                     'com.tintdock.helper.json'));
    assert.deepEqual(m.allowed_origins,
                     [`chrome-extension://${ID_A}/`, `chrome-extension://${ID_B}/`]);
  });

  test('taking the id out of a pasted store address, new or old', () => {
    const r = install(['--browser', 'chrome', '--program', fakeHelper,
                       '--extension-id',
                       `https://chromewebstore.google.com/detail/some-name/${ID_A}`,
                       '--extension-id',
                       `https://chrome.google.com/webstore/detail/name/${ID_B}?hl=en`]);
    assert.equal(r.status, 0, r.err);
    const m = readManifest(path.join(home, LINUX_DIRS.chrome, 'NativeMessagingHosts',
                                     'com.tintdock.helper.json'));
    assert.deepEqual(m.allowed_origins,
                     [`chrome-extension://${ID_A}/`, `chrome-extension://${ID_B}/`]);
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
    assert.ok(!fs.existsSync(path.join(home, STABLE.linux)), 'an installed program is not copied');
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
     text: /invalid extension id '[a-p]{31}': it has 31 letters, an extension id has 32/},
    {why: 'an id of 33 letters', args: () => ['--extension-id', `${ID_A}a`], status: 2,
     text: /it has 33 letters/},
    {why: 'an id with a letter after p', args: () => ['--extension-id', `q${ID_A.slice(2)}z`],
     status: 2, text: /it holds 'qz', but an extension id has only the letters a to p/},
    {why: 'an id in capitals', args: () => ['--extension-id', ID_A.toUpperCase()], status: 2,
     text: new RegExp(`lower case: did you mean '${ID_A}'\\?`)},
    {why: 'a short id in capitals', args: () => ['--extension-id', ID_A.toUpperCase().slice(2)],
     status: 2, text: /lower case, and it has 30 letters/},
    {why: 'a pasted origin with a bad id',
     args: () => ['--extension-id', `chrome-extension://${ID_A.slice(1)}/`], status: 2,
     text: /it has 31 letters/},
    {why: 'a store address whose id is cut short',
     args: () => ['--extension-id',
                  `https://chromewebstore.google.com/detail/some-name/${ID_A.slice(1)}?hl=en`],
     status: 2,
     text: /no extension id in the address 'https:\/\/chromewebstore\S+': it is the part of 32/},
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
    {why: '--json without --check', args: () => ['--extension-id', ID_A, '--json'], status: 2,
     text: /--json goes with --check/},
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

  test('--dry-run says what it would write and writes nothing', () => {
    const args = ['--extension-id', ID_A, '--browser', 'chrome', '--program', fakeHelper];
    let r = install([...args, '--dry-run']);
    assert.equal(r.status, 0, r.err);
    assert.ok(r.out.includes(`would write ${file()}\n`), r.out);
    assert.doesNotMatch(r.out, /wrote/);
    assert.deepEqual(tree(home), []);

    assert.equal(install(args).status, 0);
    const before = fs.readFileSync(file(), 'utf8');
    r = install([...args.slice(0, -2), '--program', makeProgram(path.join(work, 'other', 'x')),
                 '--dry-run']);
    assert.equal(r.status, 0, r.err);
    assert.ok(r.out.includes(`would replace ${file()}\n`), r.out);
    assert.equal(fs.readFileSync(file(), 'utf8'), before);
  });

  test('--uninstall removes our manifest only; --dry-run keeps it', () => {
    assert.equal(install(['--extension-id', ID_A, '--browser', 'chrome',
                          '--program', fakeHelper]).status, 0);
    const other = path.join(path.dirname(file()), 'org.other.host.json');
    fs.writeFileSync(other, '{}');

    let r = install(['--uninstall', '--browser', 'chrome', '--dry-run']);
    assert.equal(r.status, 0, r.err);
    assert.ok(r.out.includes(`would remove ${file()}\n`), r.out);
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
                          '--program', '--uninstall', '--check', '--timeout', '--dry-run',
                          '--copy-only', 'TINTDOCK_SETUP_PLATFORM']) {
      assert.ok(r.out.includes(option), option);
    }
    assert.match(r.out, /^NAME\n/);
  });
});

describe('install-native-host --check', () => {
  const chromeFile = (name = 'com.tintdock.helper') =>
    path.join(home, LINUX_DIRS.chrome, 'NativeMessagingHosts', `${name}.json`);
  const check = (args) => install(['--check', ...args]);
  const register = (args) => {
    const r = install(['--browser', 'chrome', '--extension-id', ID_A, ...args]);
    assert.equal(r.status, 0, r.err);
  };

  // A host that notes what it was started with and what it read, then answers like ours.
  function recordingHost(file) {
    return makeProgram(file, `exec python3 -c '
import json, struct, sys
n = struct.unpack("=I", sys.stdin.buffer.read(4))[0]
body = sys.stdin.buffer.read(n)
open(sys.argv[1] + ".seen", "w").write(json.dumps({"argv": sys.argv[2:], "bytes": list(body), "n": n}))
reply = json.dumps({"type": "pong", "message": "recorded"}).encode()
sys.stdout.buffer.write(struct.pack("=I", len(reply)) + reply)
sys.stdout.flush()
sys.stdin.buffer.read()
' "$0" "$@"`);
  }

  const programs = [
    {host: 'helper', env: 'TINTDOCK_HELPER', pong: 'Hello from TintDockHelper!'},
    {host: 'legacy', env: 'TINTDOCK_HOST', pong: 'Hello from Standalone Host!'},
  ];
  for (const p of programs) {
    test(`a good registration of the ${p.host} host: the program's pong, exit 0`, () => {
      register(['--host', p.host, '--program', programPath(p.env)]);
      const r = check(['--host', p.host, '--browser', 'chrome', '--extension-id', ID_A]);
      assert.equal(r.status, 0, r.out + r.err);
      assert.ok(r.out.includes(JSON.stringify(p.pong)), r.out);
      assert.match(r.out, /registered and answers/);
      assert.doesNotMatch(r.out, /WRONG/);
    });
  }

  test('sends the ping as the browser does: the origin as argument, a native-order length', () => {
    const host = recordingHost(path.join(work, 'bin', 'recorder'));
    register(['--program', host, '--extension-id', ID_B]);
    const r = check(['--browser', 'chrome']);
    assert.equal(r.status, 0, r.out + r.err);
    const seen = JSON.parse(fs.readFileSync(`${host}.seen`, 'utf8'));
    assert.deepEqual(seen.argv, [`chrome-extension://${ID_A}/`]);
    assert.equal(Buffer.from(seen.bytes).toString(), '{"type":"ping"}');
    assert.equal(seen.n, 15);
    assert.match(r.out, /got \{"type":"pong","message":"recorded"\}/);
  });

  test('a program that does not answer: ended after the timeout, exit 1', () => {
    const pidFile = path.join(work, 'silent.pid');
    const silent = makeProgram(path.join(work, 'bin', 'silent'), `echo $$ > ${pidFile}; exec sleep 60`);
    register(['--program', silent]);
    const started = Date.now();
    const r = check(['--browser', 'chrome', '--timeout', '1']);
    assert.equal(r.status, 1, r.out + r.err);
    assert.match(r.out, /WRONG .*no reply within 1 s/);
    assert.ok(Date.now() - started < 30000, 'the check must not wait for the program');
    const pid = Number(fs.readFileSync(pidFile, 'utf8'));
    assert.throws(() => process.kill(pid, 0), /ESRCH/, 'the silent program is left running');
  });

  const faults = [
    {why: 'a manifest pointing at a program that no longer exists',
     setup: () => {
       const gone = makeProgram(path.join(work, 'moved', 'TintDockHelper'));
       register(['--program', gone]);
       fs.rmSync(gone);
     },
     text: /WRONG {2}program \S+moved\/TintDockHelper does not exist/},
    {why: 'a program that is no longer executable',
     setup: () => {
       register(['--program', fakeHelper]);
       fs.chmodSync(fakeHelper, 0o644);
     },
     text: /is not executable/},
    {why: 'no manifest in the browser\'s folder',
     setup: () => fs.mkdirSync(path.join(home, LINUX_DIRS.chrome), {recursive: true}),
     text: /WRONG {2}no manifest here/},
    {why: 'a manifest that is not JSON',
     setup: () => {
       register(['--program', fakeHelper]);
       fs.appendFileSync(chromeFile(), ',');
     },
     text: /not valid JSON/},
    {why: 'a manifest whose name is not its file name',
     setup: () => {
       register(['--program', recordingHost(path.join(work, 'bin', 'h'))]);
       const m = readManifest(chromeFile());
       fs.writeFileSync(chromeFile(), JSON.stringify({...m, name: 'com.other'}));
     },
     text: /name is "com.other", but the file is com.tintdock.helper.json/},
    {why: 'an extension that is not allowed', args: ['--extension-id', ID_B],
     setup: () => register(['--program', recordingHost(path.join(work, 'bin', 'h'))]),
     text: new RegExp(`chrome-extension://${ID_B}/ is not among the allowed origins`)},
    {why: 'a relative path in the manifest',
     setup: () => {
       register(['--program', fakeHelper]);
       const m = readManifest(chromeFile());
       fs.writeFileSync(chromeFile(), JSON.stringify({...m, path: 'bin/TintDockHelper'}));
     },
     text: /is not absolute/},
    {why: 'a program that writes text instead of frames',
     setup: () => register(['--program', makeProgram(path.join(work, 'bin', 'chatty'),
                                                     'echo "debug output"; sleep 5')]),
     text: /writes something other than frames \('debug output/},
    {why: 'a program that ends without a reply',
     setup: () => register(['--program', makeProgram(path.join(work, 'bin', 'quits'),
                                                     'head -c 19 >/dev/null; exit 3')]),
     text: /ended \(exit status 3\) without a whole reply/},
    {why: 'a program that answers something other than a pong',
     setup: () => register(['--program', makeProgram(path.join(work, 'bin', 'other'),
                                                     'printf \'\\014\\000\\000\\000{"type":"x"}\'')]),
     text: /got \{"type":"x"\}: not a pong/},
  ];
  for (const f of faults) {
    test(`finds ${f.why}: exit 1`, () => {
      f.setup();
      const r = check(['--browser', 'chrome', '--timeout', '3', ...(f.args || [])]);
      assert.equal(r.status, 1, r.out + r.err);
      assert.match(r.out, f.text);
      assert.match(r.out, /problems? found\n$/);
    });
  }

  test('checks every browser that has a settings folder, and fails when one is wrong', () => {
    fs.mkdirSync(path.join(home, LINUX_DIRS.chrome), {recursive: true});
    fs.mkdirSync(path.join(home, LINUX_DIRS.brave), {recursive: true});
    const host = recordingHost(path.join(work, 'bin', 'h'));
    let r = install(['--extension-id', ID_A, '--program', host]);
    assert.equal(r.status, 0, r.err);
    r = check([]);
    assert.equal(r.status, 0, r.out + r.err);
    assert.equal(r.out.match(/^checking /gm).length, 2, r.out);
    fs.rmSync(chromeFile());
    r = check([]);
    assert.equal(r.status, 1, r.out + r.err);
    assert.match(r.out, /1 problem found/);
  });

  // The hint printed after registering is run as the user would paste it: it must check what
  // was registered and nothing else (a bare --check tries every browser folder there is).
  const hints = [
    {why: 'one browser among several', args: () => ['--browser', 'chrome'], checked: 1},
    {why: 'two browsers', args: () => ['--browser', 'chrome', '--browser=vivaldi'], checked: 2},
    {why: 'the legacy host under its own name in a folder with a space',
     args: () => ['--host', 'legacy', '--name', 'org.example.legacy',
                  '--target-dir', path.join(work, 'my profile', 'NativeMessagingHosts')],
     checked: 1},
  ];
  for (const h of hints) {
    test(`the hint after registering checks just that: ${h.why}`, () => {
      fs.mkdirSync(path.join(home, LINUX_DIRS.brave), {recursive: true});
      const host = recordingHost(path.join(work, 'bin', 'h'));
      const r = install(['--extension-id', ID_A, '--program', host, ...h.args()]);
      assert.equal(r.status, 0, r.err);
      const hint = r.out.match(/^check it with: (.*)$/m);
      assert.ok(hint, r.out);
      assert.ok(hint[1].startsWith(`${installScript} --check`), hint[1]);
      const c = runAsPrinted(hint[1], work);
      assert.equal(c.status, 0, hint[1] + '\n' + c.stdout + c.stderr);
      assert.equal(c.stdout.match(/^checking /gm).length, h.checked, c.stdout);
    });
  }

  test('refuses --check with --uninstall', () => {
    const r = install(['--check', '--uninstall']);
    assert.equal(r.status, 2);
    assert.match(r.err, /exclude each other/);
  });
});

// An unpacked release archive as scripts/package makes it: the programs, the two scripts under
// their installed names and, unless `marker` is false, the file the scripts know it by.
const RELEASE_FILES = ['TintDockHelper', 'TintdockHost', 'TintdockMCP', 'tintdock-setup',
                       'tintdock-install-native-host', 'tintdock-mcp-config'];
function makeRelease(folder, {marker = true} = {}) {
  fs.mkdirSync(folder, {recursive: true});
  const copy = (from, name) => {
    fs.copyFileSync(from, path.join(folder, name));
    fs.chmodSync(path.join(folder, name), 0o755);
  };
  copy(programPath('TINTDOCK_HELPER'), 'TintDockHelper');
  copy(programPath('TINTDOCK_MCP'), 'TintdockMCP');
  makeProgram(path.join(folder, 'TintdockHost'), 'echo host 1');
  makeProgram(path.join(folder, 'tintdock-setup'), 'echo setup 1');
  copy(installScript, 'tintdock-install-native-host');
  copy(mcpConfigScript, 'tintdock-mcp-config');
  if (marker) fs.writeFileSync(path.join(folder, '.tintdock-release'), '1.0\n');
  return folder;
}

describe('install-native-host from an unpacked release archive', () => {
  let folder;
  beforeEach(() => {
    folder = makeRelease(path.join(work, 'Downloads', 'tintdock 1.0'));
  });
  const fromRelease = (args, layout = 'linux') =>
    run('./tintdock-install-native-host', args, {cwd: folder, layout});
  const manifestOf = (browser, layout = 'linux') =>
    path.join(home, hostsDir(browser, layout), 'com.tintdock.helper.json');

  for (const layout of LAYOUTS) {
    test(`copies the programs to ~/${STABLE[layout]}, registers the copy, which outlives the ` +
         'download folder', () => {
      const stable = path.join(home, STABLE[layout]);
      const r = fromRelease(['--extension-id', ID_A, '--browser', 'chrome'], layout);
      assert.equal(r.status, 0, r.err);
      assert.ok(r.out.includes(`copied ${RELEASE_FILES.join(' ')} to ${stable}\n`), r.out);
      assert.deepEqual(fs.readdirSync(stable).sort(), [...RELEASE_FILES].sort());
      for (const f of RELEASE_FILES) {
        assert.ok(fs.readFileSync(path.join(stable, f)).equals(
            fs.readFileSync(path.join(folder, f))), f);
        assert.equal(fs.statSync(path.join(stable, f)).mode & 0o777, 0o755, f);
      }
      assert.equal(readManifest(manifestOf('chrome', layout)).path,
                   path.join(stable, 'TintDockHelper'));
      // The hint, run as printed where the user stands, then again once the folder is gone.
      const hint = r.out.match(/^check it with: (.*)$/m)[1];
      assert.equal(hint, './tintdock-install-native-host --check --browser chrome');
      let c = runAsPrinted(hint, folder, {layout});
      assert.equal(c.status, 0, c.stdout + c.stderr);
      removeDir(folder);
      c = run(path.join(stable, 'tintdock-install-native-host'),
              ['--check', '--browser', 'chrome'], {layout});
      assert.equal(c.status, 0, c.out + c.err);
      assert.match(c.out, /the host is registered and answers/);
    });
  }

  test('running it again updates the copy, leaving no temporary file', () => {
    const stable = path.join(home, STABLE.linux);
    assert.equal(fromRelease(['--extension-id', ID_A, '--browser', 'chrome']).status, 0);
    makeProgram(path.join(folder, 'TintdockHost'), 'echo host 2');
    const r = fromRelease(['--extension-id', ID_B, '--browser', 'chrome', '--host', 'legacy']);
    assert.equal(r.status, 0, r.err);
    assert.match(fs.readFileSync(path.join(stable, 'TintdockHost'), 'utf8'), /host 2/);
    assert.deepEqual(fs.readdirSync(stable).sort(), [...RELEASE_FILES].sort());
  });

  test('--uninstall removes the manifests and, with the last one naming it, the copy', () => {
    const stable = path.join(home, STABLE.linux);
    let r = fromRelease(['--extension-id', ID_A, '--browser', 'chrome', '--browser', 'brave']);
    assert.equal(r.status, 0, r.err);
    const copied = path.join(stable, 'tintdock-install-native-host');
    r = run(copied, ['--uninstall', '--browser', 'chrome']);
    assert.equal(r.status, 0, r.err);
    assert.ok(r.out.includes(`kept ${stable}: ${manifestOf('brave')} still names a program in ` +
                             'it\n'), r.out);
    r = run(copied, ['--uninstall', '--browser', 'brave', '--dry-run']);
    assert.ok(r.out.includes(`would remove ${stable}\n`), r.out);
    assert.ok(fs.existsSync(copied));
    r = run(copied, ['--uninstall', '--browser', 'brave']);
    assert.equal(r.status, 0, r.err);
    assert.ok(r.out.includes(`removed ${stable}\n`), r.out);
    assert.ok(!fs.existsSync(path.join(home, '.local', 'share', 'tintdock')));
    assert.deepEqual(tree(home), []);
  });

  test('--program overrides the copy; --dry-run and --copy-only register nothing', () => {
    const stable = path.join(home, STABLE.linux);
    let r = fromRelease(['--extension-id', ID_A, '--browser', 'chrome', '--dry-run']);
    assert.equal(r.status, 0, r.err);
    assert.ok(r.out.includes(`would copy ${RELEASE_FILES.join(' ')} to ${stable}\n`), r.out);
    assert.deepEqual(tree(home), []);
    r = fromRelease(['--extension-id', ID_A, '--browser', 'chrome', '--program', fakeHelper]);
    assert.equal(r.status, 0, r.err);
    assert.equal(readManifest(manifestOf('chrome')).path, fakeHelper);
    assert.ok(!fs.existsSync(stable));
    fs.rmSync(manifestOf('chrome'));
    r = fromRelease(['--copy-only']);
    assert.equal(r.status, 0, r.err);
    assert.deepEqual(tree(home), RELEASE_FILES.map((f) => path.join(STABLE.linux, f)).sort());
    r = install(['--copy-only']);
    assert.equal(r.status, 1);
    assert.match(r.err, /is not an unpacked release folder \(it has no \.tintdock-release\)/);
  });

  test('without the archive\'s marker (an install, a checkout) the program stays where it is',
       () => {
         removeDir(folder);
         makeRelease(folder, {marker: false});
         const r = fromRelease(['--extension-id', ID_A, '--browser', 'chrome']);
         assert.equal(r.status, 0, r.err);
         assert.equal(readManifest(manifestOf('chrome')).path,
                      path.join(fs.realpathSync(folder), 'TintDockHelper'));
         assert.deepEqual(tree(home), [path.join(hostsDir('chrome', 'linux'),
                                                 'com.tintdock.helper.json')]);
       });

  test('mcp-config points the AI tool at the copy, which it makes or updates first', () => {
    const stable = path.join(home, STABLE.macos);
    const r = run('./tintdock-mcp-config', ['--client', 'cursor'], {cwd: folder, layout: 'macos'});
    assert.equal(r.status, 0, r.err);
    const entry = JSON.parse(r.out).mcpServers.tintdock;
    assert.deepEqual(entry, {command: path.join(stable, 'TintdockMCP'), args: ['--client', 'cursor']});
    assert.match(r.err, /^copied .* to /m);
    assert.equal(initialize(entry).reply.result.serverInfo.name, 'TintDock');
    removeDir(path.join(home, 'Library'));
    const given = run('./tintdock-mcp-config', ['--program', fakeHelper], {cwd: folder});
    assert.equal(JSON.parse(given.out).mcpServers.tintdock.command, fakeHelper);
    assert.deepEqual(tree(home), []);
  });
});

// Each hint printed after registering, pasted where the user stands, as a POSIX shell reads it.
describe('the hint printed after registering runs as printed', () => {
  const cases = [
    {why: 'from the script\'s own folder: ./NAME', folder: 'tools', invoke: './tintdock-install-native-host',
     inFolder: true, starts: './tintdock-install-native-host --check'},
    {why: 'found on the PATH: the bare name', folder: 'tools', invoke: 'tintdock-install-native-host',
     onPath: true, starts: 'tintdock-install-native-host --check'},
    {why: 'from elsewhere, in a folder with a space: the whole path, quoted', folder: 'my tools',
     full: true, starts: (dir) => `'${dir}/tintdock-install-native-host' --check`},
  ];
  for (const c of cases) {
    test(c.why, () => {
      const dir = path.join(work, c.folder);
      fs.mkdirSync(dir, {recursive: true});
      const script = path.join(dir, 'tintdock-install-native-host');
      fs.copyFileSync(installScript, script);
      fs.chmodSync(script, 0o755);
      const cwd = c.inFolder ? dir : work;
      const pathPrefix = c.onPath ? dir : undefined;
      // A profile's folder with a space, which the hint quotes as well.
      const r = run(c.full ? script : c.invoke,
                    ['--extension-id', ID_A, '--program', programPath('TINTDOCK_HELPER'),
                     '--target-dir', path.join(work, 'a profile', 'NativeMessagingHosts')],
                    {cwd, pathPrefix});
      assert.equal(r.status, 0, r.err);
      const hint = r.out.match(/^check it with: (.*)$/m)[1];
      const starts = typeof c.starts === 'function' ? c.starts(dir) : c.starts;
      assert.ok(hint.startsWith(starts), hint);
      const p = runAsPrinted(hint, cwd, {pathPrefix});
      assert.equal(p.status, 0, hint + '\n' + p.stdout + p.stderr);
      assert.equal(p.stdout.match(/^checking /gm).length, 1, p.stdout);
    });
  }
});

// ~ and ~/... stand for the home folder in every path option, in both forms, also where the
// shell would not expand them; ~USER is refused before anything is written.
describe('path options take ~ for the home folder', () => {
  const helperAtHome = () => makeProgram(path.join(home, 'bin', 'TintDockHelper'));
  const cases = [
    {script: 'install', args: () => ['--extension-id', ID_A, '--program', fakeHelper, '--target-dir',
                               '~/profile/NativeMessagingHosts'],
     file: 'profile/NativeMessagingHosts/com.tintdock.helper.json'},
    {script: 'install', args: () => ['--extension-id', ID_A, '--program', fakeHelper,
                               '--target-dir=~/profile/NativeMessagingHosts'],
     file: 'profile/NativeMessagingHosts/com.tintdock.helper.json'},
    {script: 'install', args: () => ['--extension-id', ID_A, '--browser', 'chrome', '--program',
                               '~/bin/TintDockHelper'],
     file: path.join(LINUX_DIRS.chrome, 'NativeMessagingHosts', 'com.tintdock.helper.json'),
     path: 'bin/TintDockHelper'},
    {script: 'install', args: () => ['--extension-id', ID_A, '--browser', 'chrome',
                               '--program=~/bin/TintDockHelper'],
     file: path.join(LINUX_DIRS.chrome, 'NativeMessagingHosts', 'com.tintdock.helper.json'),
     path: 'bin/TintDockHelper'},
    {script: 'mcp', args: () => ['--program', fakeHelper, '--merge', '~/.cursor/mcp.json'],
     file: '.cursor/mcp.json'},
    {script: 'mcp', args: () => ['--program', fakeHelper, '--merge=~/.cursor/mcp.json'],
     file: '.cursor/mcp.json'},
    {script: 'mcp', args: () => ['--program=~/bin/TintDockHelper'], command: 'bin/TintDockHelper'},
  ];
  const runCase = (c, args) => run(c.script === 'install' ? installScript : mcpConfigScript, args);
  for (const c of cases) {
    const shown = c.args().filter((a) => a && a.includes('~')).join(' ');
    test(`${c.script === 'install' ? 'install-native-host' : 'mcp-config'} ${shown}`, () => {
      helperAtHome();
      const r = runCase(c, c.args());
      assert.equal(r.status, 0, r.err);
      if (c.file) assert.ok(fs.existsSync(path.join(home, c.file)), tree(home).join('\n'));
      if (c.path) assert.equal(readManifest(path.join(home, c.file)).path, path.join(home, c.path));
      if (c.command) {
        assert.equal(JSON.parse(r.out).mcpServers.tintdock.command, path.join(home, c.command));
      }
      assert.ok(!fs.existsSync(path.join(work, '~')), 'no folder named ~');
    });
    test(`refuses ~alice in ${shown}: exit 2, nothing written`, () => {
      const refused = c.args().map((a) => a.replace('~', '~alice'));
      const r = runCase(c, refused);
      assert.equal(r.status, 2, r.out + r.err);
      assert.match(r.err, /: '~alice' \(another user's home\) is not expanded here; write the whole path/);
      assert.deepEqual(tree(home), []);
      assert.deepEqual(fs.readdirSync(work).sort(), ['bin', 'home']);
    });
  }
});

// A control character (bytes 1 to 31 and 127) never reaches a manifest or a configuration;
// every other text does, UTF-8 included.
describe('control characters are refused, other text is taken', () => {
  const texts = [
    {text: 'a\x01b', refused: true}, {text: 'a\x1fb', refused: true},
    {text: 'a\x7fb', refused: true}, {text: 'a\tb', refused: true},
    {text: 'a\nb', refused: true}, {text: 'ends with a line break\n', refused: true},
    {text: 'Büro — 色 🎨', refused: false}, {text: 'a b ~!#$%&*()[]{}', refused: false},
    {text: '\u00a0\u0085\u2028', refused: false},
  ];
  for (const t of texts) {
    const label = JSON.stringify(t.text);
    test(`mcp-config --client ${label}`, () => {
      const r = run(mcpConfigScript, ['--program', fakeHelper, '--client', t.text]);
      if (t.refused) {
        assert.equal(r.status, 1, r.out);
        assert.match(r.err, /refusing a value with a control character/);
        assert.equal(r.out, '');
      } else {
        assert.equal(r.status, 0, r.err);
        assert.deepEqual(JSON.parse(r.out).mcpServers.tintdock.args, ['--client', t.text]);
      }
    });
    test(`install-native-host --program in a folder named ${label}`, () => {
      const program = makeProgram(path.join(work, `dir ${t.text}`, 'TintDockHelper'));
      const r = install(['--extension-id', ID_A, '--browser', 'chrome', '--program', program]);
      const file = path.join(home, LINUX_DIRS.chrome, 'NativeMessagingHosts',
                             'com.tintdock.helper.json');
      if (t.refused) {
        assert.equal(r.status, 1, r.out);
        assert.match(r.err, /refusing a value with a control character/);
        assert.deepEqual(tree(home), []);
      } else {
        assert.equal(r.status, 0, r.err);
        assert.equal(readManifest(file).path, program);
      }
    });
  }
});

// Each --help shows the paths of the layout it runs in, and no other's.
describe('--help shows the paths of its layout', () => {
  const other = {macos: 'linux', linux: 'macos'};
  for (const layout of LAYOUTS) {
    test(`install-native-host --help in the ${layout} layout lists every browser's folder`, () => {
      const r = install(['--help'], {layout});
      assert.equal(r.status, 0, r.err);
      for (const [browser, dirs] of Object.entries(BROWSERS)) {
        const line = r.out.split('\n').find((l) => l.trim().split(/\s+/)[0] === browser);
        assert.ok(line, browser);
        if (dirs[layout]) {
          assert.ok(line.includes(`~/${dirs[layout]}`), line);
        } else {
          assert.match(line, new RegExp(`\\(no ${layout} build\\)`));
        }
        if (dirs.hostsOf) assert.match(line, new RegExp(`in the folder of ${dirs.hostsOf}\\b`));
      }
      assert.ok(r.out.includes(`~/${STABLE[layout]}\n`), r.out);
      assert.ok(!r.out.includes(STABLE[other[layout]]));
    });
    test(`mcp-config --help in the ${layout} layout shows that layout's VS Code folder`, () => {
      const vscode = {macos: `~/${SUPPORT}/Code/User/mcp.json`, linux: '~/.config/Code/User/mcp.json'};
      const r = run(mcpConfigScript, ['--help'], {layout});
      assert.equal(r.status, 0, r.err);
      assert.ok(r.out.includes(vscode[layout]), r.out);
      assert.ok(!r.out.includes(vscode[other[layout]]), r.out);
      assert.ok(r.out.includes(`~/${STABLE[layout]}/TintdockMCP`), r.out);
    });
  }

  test('the README\'s table of browsers is the script\'s', () => {
    const readme = fs.readFileSync(path.join(scriptsDir, '..', 'README.md'), 'utf8');
    const lines = readme.split('\n');
    const start = lines.indexOf('| `--browser` | Browser | macOS | Linux |');
    assert.ok(start >= 0, 'the README has the table of browsers');
    const end = lines.indexOf('', start);
    const rows = lines.slice(start + 2, end)
        .map((l) => l.split('|').slice(1, -1).map((cell) => cell.trim()));
    assert.deepEqual(rows.map((r) => r[0].replace(/`/g, '')), Object.keys(BROWSERS));
    for (const [name, , macos, linux] of rows) {
      const dirs = BROWSERS[name.replace(/`/g, '')];
      assert.ok(macos.startsWith(`\`~/${dirs.macos}\``), macos);
      if (dirs.linux) assert.ok(linux.startsWith(`\`~/${dirs.linux}\``), linux);
      else assert.match(linux, /^no Linux build/);
    }
  });
});

// Reads a configuration the way the AI tool would: the real parser of each format, Python's
// for TOML and for the shell's words.
function python(code, input) {
  const r = spawnSync('python3', ['-c', code], {input, encoding: 'utf8'});
  assert.equal(r.status, 0, r.stderr);
  return JSON.parse(r.stdout);
}
const parseToml = (text) =>
  python('import json, sys, tomllib; print(json.dumps(tomllib.loads(sys.stdin.read())))', text);
const shellWords = (text) =>
  python('import json, shlex, sys; print(json.dumps(shlex.split(sys.stdin.read())))', text);

// What a tool reads out of each format: the entry under `key`, as {command, args, rest}.
const FORMATS = [
  {format: 'mcpServers', client: 'claude-desktop',
   entry: (out, key) => {
     const config = JSON.parse(out);
     assert.deepEqual(Object.keys(config), ['mcpServers']);
     return config.mcpServers[key];
   }},
  {format: 'servers', client: 'vscode',
   entry: (out, key) => {
     const config = JSON.parse(out);
     assert.deepEqual(Object.keys(config), ['servers']);
     const {type, ...entry} = config.servers[key];
     assert.equal(type, 'stdio');
     return entry;
   }},
  {format: 'toml', client: 'codex',
   entry: (out, key) => {
     const config = parseToml(out);
     assert.deepEqual(Object.keys(config), ['mcp_servers']);
     return config.mcp_servers[key];
   }},
  {format: 'claude-command', client: 'claude-code',
   entry: (out, key) => {
     const words = shellWords(out);
     assert.deepEqual(words.slice(0, 7), ['claude', 'mcp', 'add', '--scope', 'user', key, '--']);
     return {command: words[7], args: words.slice(8)};
   }},
  {format: 'codex-command', client: 'codex',
   entry: (out, key) => {
     const words = shellWords(out);
     assert.deepEqual(words.slice(0, 5), ['codex', 'mcp', 'add', key, '--']);
     return {command: words[5], args: words.slice(6)};
   }},
];

// Starts the server as the AI tool would from the entry and sends it initialize.
function initialize({command, args}) {
  const request = {jsonrpc: '2.0', id: 1, method: 'initialize',
                   params: {protocolVersion: '2025-11-25', capabilities: {},
                            clientInfo: {name: 'test', version: '1'}}};
  const r = spawnSync(command, args, {input: `${JSON.stringify(request)}\n`, encoding: 'utf8',
                                      timeout: 10000, env: {...process.env, HOME: home}});
  assert.equal(r.status, 0, r.stderr);
  return {reply: JSON.parse(r.stdout.split('\n')[0]), stderr: r.stderr};
}

describe('mcp-config', () => {
  const odd = {key: 'tint dock\'s "palette"', client: 'my \\ "odd" tool\'s name'};
  for (const f of FORMATS) {
    test(`--format ${f.format}: read back by its parser, it starts the server`, () => {
      const mcp = programPath('TINTDOCK_MCP');
      // The defaults first, then a key and a client that need quoting in every format.
      for (const [args, key, client] of [
        [[], 'tintdock', f.client],
        [['--server-name', odd.key, '--client', odd.client], odd.key, odd.client]]) {
        const r = run(mcpConfigScript, ['--format', f.format, '--program', mcp, ...args]);
        assert.equal(r.status, 0, r.err);
        const entry = f.entry(r.out, key);
        assert.deepEqual(entry, {command: mcp, args: ['--client', client]}, r.out);
        const {reply, stderr} = initialize(entry);
        assert.equal(reply.result.protocolVersion, '2025-11-25');
        assert.equal(reply.result.serverInfo.name, 'TintDock');
        assert.ok(stderr.includes(`TintdockMCP started for client '${client}'`), stderr);
      }
    });
  }

  const refusals = [
    {why: 'a relative program', args: ['--program', 'TintdockMCP'], status: 1},
    {why: 'a missing program', args: () => ['--program', `${work}/none`], status: 1},
    {why: 'an empty client', args: ['--client', ''], status: 2},
    {why: 'a client with a control character', args: () => ['--client', 'a\tb', '--program',
                                                             fakeHelper], status: 1},
    {why: 'a key with a line break', args: () => ['--server-name', 'a\nb', '--program',
                                                  fakeHelper], status: 1},
    {why: 'an unknown format', args: ['--format', 'yaml'], status: 2},
    {why: 'an unknown option', args: ['--force'], status: 2},
    {why: '--merge with the TOML format',
     args: () => ['--format', 'toml', '--merge', path.join(work, 'config.toml')], status: 2},
  ];
  for (const c of refusals) {
    test(`refuses ${c.why} and prints nothing`, () => {
      const args = typeof c.args === 'function' ? c.args() : c.args;
      const r = run(mcpConfigScript, args);
      assert.equal(r.status, c.status, r.err);
      assert.equal(r.out, '');
      assert.notEqual(r.err, '');
      assert.deepEqual(fs.readdirSync(work).sort(), ['bin', 'home'], 'nothing may be written');
    });
  }

  test('--help names every format and option', () => {
    const r = run(mcpConfigScript, ['--help']);
    assert.equal(r.status, 0);
    for (const word of ['mcpServers', 'servers', 'toml', 'claude-command', 'codex-command',
                        '--client', '--server-name', '--program', '--merge', '--format']) {
      assert.ok(r.out.includes(word), word);
    }
  });
});

describe('mcp-config --merge', () => {
  let settings;
  beforeEach(() => {
    settings = path.join(work, 'tool', 'settings.json');
  });
  const merge = (args) =>
    run(mcpConfigScript, ['--program', fakeHelper, '--merge', settings, ...args]);
  const write = (text, mode = 0o640) => {
    fs.mkdirSync(path.dirname(settings), {recursive: true});
    fs.writeFileSync(settings, text, {mode});
  };
  const leftovers = () => fs.readdirSync(path.dirname(settings)).filter((f) => f.startsWith('.'));

  test('into a settings file with other entries: replaces ours, keeps everything else', () => {
    const other = {
      theme: 'dark',
      mcpServers: {
        other: {command: '/opt/other', args: ['-x'], env: {TOKEN: 'ü€'}},
        tintdock: {command: '/old/TintdockMCP', args: ['--client', 'old'], disabled: true},
        later: {command: '/opt/later'},
      },
      numbers: [1, 2.5, -0.25, 1e300, null, true],
    };
    write(JSON.stringify(other, null, 4));
    const r = merge(['--client', 'cursor']);
    assert.equal(r.status, 0, r.err);
    assert.match(r.out, /replaced "tintdock" in "mcpServers"/);
    const after = JSON.parse(fs.readFileSync(settings, 'utf8'));
    assert.deepEqual(after, {
      ...other,
      mcpServers: {...other.mcpServers,
                   tintdock: {command: fakeHelper, args: ['--client', 'cursor']}},
    });
    assert.deepEqual(Object.keys(after.mcpServers), ['other', 'tintdock', 'later'], 'order kept');
    assert.equal(fs.statSync(settings).mode & 0o777, 0o640, 'permission bits kept');
    assert.deepEqual(leftovers(), []);
  });

  test('into the servers object of an editor\'s file, beside its inputs', () => {
    write('{"inputs": [{"id": "key", "type": "promptString"}], "servers": {}}');
    const r = merge(['--format', 'servers']);
    assert.equal(r.status, 0, r.err);
    assert.match(r.out, /added "tintdock" in "servers"/);
    assert.deepEqual(JSON.parse(fs.readFileSync(settings, 'utf8')), {
      inputs: [{id: 'key', type: 'promptString'}],
      servers: {tintdock: {type: 'stdio', command: fakeHelper, args: ['--client', 'vscode']}},
    });
  });

  test('into a missing file in a missing folder: created with only our entry', () => {
    const r = merge([]);
    assert.equal(r.status, 0, r.err);
    assert.match(r.out, /\(new file\)/);
    assert.deepEqual(JSON.parse(fs.readFileSync(settings, 'utf8')), {
      mcpServers: {tintdock: {command: fakeHelper, args: ['--client', 'claude-desktop']}},
    });
    assert.deepEqual(leftovers(), []);
  });

  test('through a link: the link stays, the file it names gets the entry', () => {
    const real = path.join(work, 'dotfiles', 'settings.json');
    fs.mkdirSync(path.dirname(real));
    fs.writeFileSync(real, '{"keep": 1}');
    fs.mkdirSync(path.dirname(settings));
    fs.symlinkSync(real, settings);
    const r = merge([]);
    assert.equal(r.status, 0, r.err);
    assert.ok(fs.lstatSync(settings).isSymbolicLink());
    assert.equal(JSON.parse(fs.readFileSync(real, 'utf8')).keep, 1);
    assert.ok(JSON.parse(fs.readFileSync(real, 'utf8')).mcpServers.tintdock);
  });

  const damaged = [
    {why: 'a trailing comma', text: '{"mcpServers": {"other": {"command": "/x"}},}\n'},
    {why: 'a comment', text: '// mine\n{"mcpServers": {}}\n'},
    {why: 'half a file', text: '{"mcpServers": {"other": {"comm'},
    {why: 'a key given twice', text: '{"mcpServers": {"a": {}}, "mcpServers": {"b": {}}}'},
    {why: 'NaN', text: '{"x": NaN}'},
    {why: 'an array at the top', text: '[{"mcpServers": {}}]'},
    {why: 'mcpServers that is not an object', text: '{"mcpServers": ["tintdock"]}'},
    {why: 'text that is not UTF-8', text: Buffer.from([0x7b, 0x22, 0xff, 0x22, 0x3a, 0x31, 0x7d])},
  ];
  for (const d of damaged) {
    test(`refuses a settings file with ${d.why}: left unchanged, a clear error, exit 1`, () => {
      write(d.text);
      const before = fs.readFileSync(settings);
      const r = merge([]);
      assert.equal(r.status, 1, r.out);
      assert.match(r.err, /left unchanged/);
      assert.equal(r.out, '');
      assert.deepEqual(fs.readFileSync(settings), before);
      assert.deepEqual(leftovers(), []);
    });
  }
});

// A Mac as a user gets it, simulated: the macOS layout (a stand-in uname and
// TINTDOCK_SETUP_PLATFORM=macos), a PATH that holds only the tools the scripts use and
// stand-ins for macOS's xattr and codesign, and no python3 anywhere on it. The stand-ins keep
// a program's quarantine flag and a refused signature as files beside it (PROGRAM.quarantined,
// PROGRAM.unsigned), and the registered program kills itself with SIGKILL while either is
// there, as macOS kills such a program.
describe('the set-up on a Mac without python3', () => {
  const TOOLS = ['bash', 'basename', 'dirname', 'sed', 'tr', 'mktemp', 'mkdir', 'chmod', 'mv',
                 'rm', 'cat'];
  let macPath;
  let program;
  beforeEach(() => {
    const bin = path.join(work, 'mac-bin');
    fs.mkdirSync(bin);
    for (const tool of TOOLS) {
      const found = process.env.PATH.split(':').map((d) => path.join(d, tool))
          .find((f) => fs.existsSync(f));
      assert.ok(found, `${tool} is not on the PATH`);
      fs.symlinkSync(found, path.join(bin, tool));
    }
    makeProgram(path.join(bin, 'uname'), 'echo Darwin');
    makeProgram(path.join(bin, 'xattr'), `# xattr -p|-d com.apple.quarantine FILE
if [ "$2" = com.apple.quarantine ] && [ -e "$3.quarantined" ]; then
  case "$1" in
    -p) echo '0083;6759a1b2;Safari;'; exit 0 ;;
    -d) rm -f "$3.quarantined"; exit 0 ;;
  esac
fi
echo "xattr: $3: No such xattr: $2" >&2
exit 1`);
    makeProgram(path.join(bin, 'codesign'), `# codesign --verify ... FILE | --force --sign - FILE
for file; do :; done
case "$1" in
  --verify) if [ -e "$file.unsigned" ]; then
              echo "$file: invalid signature (code or signature have been modified)" >&2
              exit 1
            fi ;;
  --force) rm -f "$file.unsigned" ;;
esac`);
    macPath = bin;
    // In a folder with a space, as the Downloads of a user named in full may be.
    program = makeProgram(path.join(work, 'Down loads', 'tintdock', 'TintDockHelper'),
                          `if [ -e "$0.quarantined" ] || [ -e "$0.unsigned" ]; then kill -9 $$; fi
exec ${JSON.stringify(programPath('TINTDOCK_HELPER'))} "$@"`);
  });

  // A script run with only that PATH.
  const onMac = (script, args) => {
    const r = spawnSync(script, args, {
      env: {HOME: home, PATH: macPath, TINTDOCK_SETUP_PLATFORM: 'macos',
            TINTDOCK_SETUP: programPath('TINTDOCK_SETUP')},
      cwd: work, encoding: 'utf8'});
    return {status: r.status, out: r.stdout, err: r.stderr};
  };
  const register = () => {
    const r = onMac(installScript, ['--extension-id', ID_A, '--browser', 'chrome',
                                    '--program', program]);
    assert.equal(r.status, 0, r.out + r.err);
  };
  const check = (more = []) => onMac(installScript, ['--check', '--browser', 'chrome', ...more]);
  // Runs a line the check printed exactly as printed, as a user pastes it.
  const runAsPrinted = (line) => {
    const r = spawnSync(path.join(macPath, 'bash'), ['-c', line],
                        {env: {HOME: home, PATH: macPath}, cwd: work, encoding: 'utf8'});
    assert.equal(r.status, 0, `${line}\n${r.stdout}${r.stderr}`);
  };

  test('the PATH has no python3', () => {
    const r = spawnSync(path.join(macPath, 'bash'), ['-c', 'command -v python3 python'],
                        {env: {PATH: macPath}, encoding: 'utf8'});
    assert.equal(r.stdout, '');
  });

  test('registers, checks (flag and signature included) and merges', () => {
    register();
    assert.ok(fs.existsSync(path.join(home, MAC_DIRS.chrome, 'NativeMessagingHosts',
                                      'com.tintdock.helper.json')));
    let r = check(['--extension-id', ID_A]);
    assert.equal(r.status, 0, r.out + r.err);
    assert.match(r.out, /^ {2}ok {5}not quarantined$/m);
    assert.match(r.out, /^ {2}ok {5}code signature valid$/m);
    assert.match(r.out, /got \{.*"type":"pong".*\} in \d+ ms/);
    assert.match(r.out, /the host is registered and answers\n$/);

    const settings = path.join(home, '.cursor', 'mcp.json');
    r = onMac(mcpConfigScript, ['--program', fakeHelper, '--client', 'cursor',
                                '--merge', settings]);
    assert.equal(r.status, 0, r.err);
    assert.match(r.out, /added "tintdock" in "mcpServers" of .*\(new file\)/);
    assert.deepEqual(JSON.parse(fs.readFileSync(settings, 'utf8')),
                     {mcpServers: {tintdock: {command: fakeHelper, args: ['--client', 'cursor']}}});
  });

  const refusals = [
    {why: 'a quarantined program', mark: '.quarantined',
     wrong: /WRONG {2}program .*\/Down loads\/tintdock\/TintDockHelper carries the quarantine flag \(0083;6759a1b2;Safari;\)/,
     fix: () => `xattr -d com.apple.quarantine '${program}'`},
    {why: 'a program whose signature macOS refuses', mark: '.unsigned',
     wrong: /WRONG {2}the code signature of .*TintDockHelper is missing or invalid \(codesign: .*invalid signature/,
     fix: () => `codesign --force --sign - '${program}'`},
  ];
  for (const c of refusals) {
    test(`${c.why}: the cause, the SIGKILL, and a fix that works as printed`, () => {
      register();
      fs.writeFileSync(program + c.mark, '');
      let r = check();
      assert.equal(r.status, 1, r.out + r.err);
      assert.match(r.out, c.wrong);
      assert.match(r.out, /WRONG {2}sent \{"type":"ping"\}: it was killed by SIGKILL \(signal 9\) without a whole reply: macOS kills a program this way when it refuses to run it/);
      assert.match(r.out, /2 problems found\n$/);
      const fixes = [...r.out.matchAll(/^ {9}fix: (.*)$/gm)].map((m) => m[1]);
      assert.deepEqual(fixes, [c.fix()], r.out);

      runAsPrinted(fixes[0]);
      assert.ok(!fs.existsSync(program + c.mark), 'the fix did not reach the program');
      r = check();
      assert.equal(r.status, 0, r.out + r.err);
      assert.match(r.out, /the host is registered and answers/);
    });
  }

  test('scripts without tintdock-setup beside them say so, and write nothing', () => {
    register();
    const alone = path.join(work, 'alone');
    fs.mkdirSync(alone);
    const settings = path.join(work, 'tool', 'mcp.json');
    for (const [script, args] of [[installScript, ['--check', '--browser', 'chrome']],
                                  [mcpConfigScript, ['--program', fakeHelper,
                                                     '--merge', settings]]]) {
      const copy = path.join(alone, path.basename(script));
      fs.copyFileSync(script, copy);
      fs.chmodSync(copy, 0o755);
      const r = spawnSync(copy, args, {env: {HOME: home, PATH: macPath}, cwd: work,
                                       encoding: 'utf8'});
      assert.equal(r.status, 1, r.stdout + r.stderr);
      assert.match(r.stderr, /cannot find tintdock-setup, which --(check|merge) runs, beside /);
      assert.equal(r.stdout, '');
    }
    assert.ok(!fs.existsSync(settings));
  });

  test('--json: one object with every check, the fix and how the program ended', () => {
    register();
    fs.writeFileSync(`${program}.quarantined`, '');
    let r = check(['--json', '--extension-id', ID_B]);
    assert.equal(r.status, 1, r.out + r.err);
    let report = JSON.parse(r.out);
    assert.deepEqual({version: report.version, platform: report.platform, ok: report.ok,
                      problems: report.problems},
                     {version: 1, platform: 'macos', ok: false, problems: 3});
    assert.equal(report.manifests.length, 1);
    const [manifest] = report.manifests;
    assert.equal(manifest.file, path.join(home, MAC_DIRS.chrome, 'NativeMessagingHosts',
                                          'com.tintdock.helper.json'));
    assert.equal(manifest.name, 'com.tintdock.helper');
    assert.equal(manifest.program, program);
    assert.deepEqual(manifest.checks.map((c) => [c.check, c.status]), [
      ['name', 'ok'], ['allowed_origins', 'ok'], ['extension', 'wrong'], ['program', 'ok'],
      ['quarantine', 'wrong'], ['signature', 'ok'], ['ping', 'wrong']]);
    const byName = Object.fromEntries(manifest.checks.map((c) => [c.check, c]));
    assert.equal(byName.quarantine.fix,
                 `xattr -d com.apple.quarantine '${program}'`);
    assert.deepEqual(byName.ping.signal, {number: 9, name: 'SIGKILL'});
    assert.match(byName.ping.message, /killed by SIGKILL/);

    runAsPrinted(byName.quarantine.fix);
    r = check(['--json']);
    assert.equal(r.status, 0, r.out + r.err);
    report = JSON.parse(r.out);
    assert.equal(report.ok, true);
    const ping = report.manifests[0].checks.at(-1);
    assert.equal(ping.check, 'ping');
    assert.equal(ping.reply.type, 'pong');
    assert.equal(ping.reply.message, 'Hello from TintDockHelper!');
    assert.ok(Number.isInteger(ping.milliseconds), JSON.stringify(ping));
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
    for (const name of ['TintDockHelper', 'TintdockHost', 'TintdockMCP', 'tintdock-setup',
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
    assert.ok(!fs.existsSync(path.join(home, '.local')), 'an installed program is not copied');
    // --check and --merge run the tintdock-setup installed beside the scripts.
    const alone = {env: {TINTDOCK_SETUP: undefined}};
    r = run(path.join(bin, 'tintdock-install-native-host'),
            ['--check', '--host', 'legacy', '--browser', 'vivaldi'], alone);
    assert.equal(r.status, 0, r.out + r.err);
    assert.match(r.out, /the host is registered and answers/);
    const settings = path.join(work, 'settings.json');
    r = run(path.join(bin, 'tintdock-mcp-config'), ['--merge', settings], alone);
    assert.equal(r.status, 0, r.err);
    assert.equal(JSON.parse(fs.readFileSync(settings, 'utf8')).mcpServers.tintdock.command,
                 path.join(bin, 'TintdockMCP'));
  });
});

// The build scripts read their options before doing anything: a mistyped option is refused at
// once, never taken for a folder or passed on to CMake.
describe('scripts/build and scripts/demo refuse what they do not know', () => {
  const cases = [
    {script: 'build', args: ['--programs', '--prefx', 'out'], text: /unknown option '--prefx'/},
    {script: 'build', args: ['--program'], text: /unknown option '--program'/},
    {script: 'demo', args: ['--quick'], text: /unknown argument '--quick'/},
    {script: 'demo', args: ['build-programs'], text: /unknown argument 'build-programs'/},
  ];
  for (const c of cases) {
    test(`${c.script} ${c.args.join(' ')}: exit 2, a clear message, nothing made`, () => {
      const checkout = path.join(work, 'checkout');
      fs.mkdirSync(path.join(checkout, 'scripts'), {recursive: true});
      const copy = path.join(checkout, 'scripts', c.script);
      fs.copyFileSync(path.join(scriptsDir, c.script), copy);
      fs.chmodSync(copy, 0o755);
      const r = spawnSync(copy, c.args, {cwd: checkout, encoding: 'utf8'});
      assert.equal(r.status, 2, r.stdout + r.stderr);
      assert.match(r.stderr, c.text);
      assert.deepEqual(fs.readdirSync(checkout), ['scripts']);
    });
  }
});

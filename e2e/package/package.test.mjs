// The release files that scripts/package wrote in dist/, taken as a user takes them: the
// checksums checked, each archive unpacked into a temporary folder and its programs and
// scripts run from there, the MCP bundle unpacked with the official bundle tool and its server
// started from the manifest's own command line. Run after scripts/package:
//   node --test e2e/package/package.test.mjs
// TINTDOCK_DIST names another folder than dist/.
import assert from 'node:assert/strict';
import {execFileSync, spawn, spawnSync} from 'node:child_process';
import fs from 'node:fs';
import {createRequire} from 'node:module';
import os from 'node:os';
import path from 'node:path';
import {after, before, describe, test} from 'node:test';
import {fileURLToPath} from 'node:url';

import {checkSignature} from '../../scripts/lib/macho-signature.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
const dist = path.resolve(process.env.TINTDOCK_DIST || path.join(root, 'dist'));
const version = fs.readFileSync(path.join(root, 'CMakeLists.txt'), 'utf8')
    .match(/^project\(.*VERSION (\d+\.\d+\.\d+)/m)[1];
const mcpb = path.join(root, 'packaging', 'node_modules', '.bin', 'mcpb');
// The zip library the bundle tool itself packs with.
const {unzipSync} = createRequire(path.join(root, 'packaging', 'package.json'))('fflate');

const PROGRAMS = ['TintDockHelper', 'TintdockHost', 'TintdockMCP', 'tintdock-setup'];
const SCRIPTS = ['tintdock-install-native-host', 'tintdock-mcp-config'];
const ID = 'abcdefghijklmnopabcdefghijklmnop';
const BRAND_ID = '6F9619FF-8B86-D011-B42D-00C04FC964FF';

const linuxName = `tintdock-${version}-linux-x86_64`;
const macName = `tintdock-${version}-macos-universal`;
const bundleName = `tintdock-${version}.mcpb`;

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'tintdock-package-'));
after(() => fs.rmSync(work, {recursive: true, force: true}));

// A home with the main application's preference file holding two palettes.
function makeHome(name) {
  const home = path.join(work, name);
  const prefs = path.join(home, 'Library', 'Preferences');
  fs.mkdirSync(prefs, {recursive: true});
  const color = (id, colorName, hex) =>
    ({id, name: colorName, hex, isAutoNamed: false, isLocked: false});
  const templates = [
    {id: BRAND_ID, name: 'Brand',
     colors: [color('A1B2C3D4-0000-4000-8000-000000000001', 'Ink', '#1B1F3B'),
              color('A1B2C3D4-0000-4000-8000-000000000002', 'Paper', '#FAF7F0')]},
    {id: '0E984725-C51C-4BF4-9960-E1C80E27ABA0', name: 'Sunset',
     colors: [color('A1B2C3D4-0000-4000-8000-000000000003', 'Dusk', '#6C4AB6')]},
  ];
  const data = Buffer.from(JSON.stringify(templates)).toString('base64');
  const plist = path.join(prefs, 'com.tintdock.Tintdock.plist');
  fs.writeFileSync(plist, `<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0">
<dict>
  <key>colorTemplates</key>
  <data>${data}</data>
  <key>brandTemplateId</key>
  <string>${BRAND_ID}</string>
</dict>
</plist>
`);
  return home;
}

function unpack(archive, into) {
  fs.mkdirSync(into, {recursive: true});
  execFileSync('tar', ['-xzf', path.join(dist, archive), '-C', into]);
  return fs.readdirSync(into);
}

// Sends JSON-RPC lines to an MCP server and returns its replies by id, once it has ended.
function mcpExchange(command, args, home, requests) {
  return new Promise((resolve, reject) => {
    const child = spawn(command, args, {env: {...process.env, HOME: home},
                                        stdio: ['pipe', 'pipe', 'pipe']});
    let out = '';
    let err = '';
    child.stdout.on('data', (c) => { out += c; });
    child.stderr.on('data', (c) => { err += c; });
    const timer = setTimeout(() => child.kill('SIGKILL'), 30000);
    child.on('error', reject);
    child.on('close', (code) => {
      clearTimeout(timer);
      const replies = new Map();
      for (const line of out.split('\n').filter(Boolean)) {
        const m = JSON.parse(line);
        if (m.id !== undefined) replies.set(m.id, m);
      }
      resolve({code, replies, err});
    });
    child.stdin.end(requests.map((r) => JSON.stringify(r) + '\n').join(''));
  });
}

const INITIALIZE = {jsonrpc: '2.0', id: 1, method: 'initialize',
                    params: {protocolVersion: '2025-06-18', capabilities: {},
                             clientInfo: {name: 'package-test', version: '1'}}};
const INITIALIZED = {jsonrpc: '2.0', method: 'notifications/initialized'};

async function toolsList(server) {
  const list = {jsonrpc: '2.0', id: 2, method: 'tools/list'};
  const r = await mcpExchange(server, ['--client', 'package-test'], makeHome('tools-home'),
                              [INITIALIZE, INITIALIZED, list]);
  assert.equal(r.code, 0, r.err);
  const tools = r.replies.get(2).result.tools;
  assert.ok(tools.length > 0, 'the server lists no tools');
  return tools.map((t) => ({name: t.name, description: t.description}));
}

// One native-messaging request, as the browser sends it: a 4-byte length in the machine's byte
// order, then the JSON text; the reply comes back in the same frame.
function nativeRequest(program, request, home) {
  const body = Buffer.from(JSON.stringify(request));
  const length = Buffer.alloc(4);
  length.writeUInt32LE(body.length);  // x86_64 and arm64 are little-endian
  const r = spawnSync(program, [`chrome-extension://${ID}/`],
                      {input: Buffer.concat([length, body]), env: {...process.env, HOME: home},
                       timeout: 30000});
  assert.equal(r.status, 0, String(r.stderr));
  const n = r.stdout.readUInt32LE(0);
  return JSON.parse(r.stdout.subarray(4, 4 + n).toString('utf8'));
}

// One of LLVM's tools under its plain name or Debian's versioned one (llvm-lipo-14).
function llvmTool(name) {
  for (const dir of (process.env.PATH || '').split(':')) {
    const f = path.join(dir, name);
    if (fs.existsSync(f)) return f;
  }
  const versioned = fs.readdirSync('/usr/bin')
      .filter((f) => new RegExp(`^${name}-\\d+$`).test(f)).sort();
  assert.ok(versioned.length, `${name} is missing (Debian package llvm)`);
  return path.join('/usr/bin', versioned.at(-1));
}
const lipo = () => llvmTool('llvm-lipo');

// The folders of the machine that made the release: none may appear in a program's bytes.
const machinePaths = [...new Set([root, os.homedir(), process.env.HOME]
    .filter((p) => p && p.length > 1))];
function assertNoMachinePath(file) {
  const bytes = fs.readFileSync(file);
  for (const p of machinePaths) {
    assert.equal(bytes.indexOf(p), -1, `${file} holds the path ${p}`);
  }
}

// The archive's folder: the programs, the two scripts, INSTALL.md and the marker by which the
// scripts know an unpacked release, and nothing else.
function checkLayout(folder) {
  assert.deepEqual(fs.readdirSync(folder).sort(),
                   [...PROGRAMS, 'INSTALL.md', '.tintdock-release', ...SCRIPTS].sort());
  assert.equal(fs.readFileSync(path.join(folder, '.tintdock-release'), 'utf8'), `${version}\n`);
  for (const f of [...PROGRAMS, ...SCRIPTS]) {
    assert.equal(fs.statSync(path.join(folder, f)).mode & 0o777, 0o755, f);
  }
  assert.equal(fs.statSync(path.join(folder, 'INSTALL.md')).mode & 0o777, 0o644);
  const install = fs.readFileSync(path.join(folder, 'INSTALL.md'), 'utf8');
  assert.ok(install.includes(version), 'INSTALL.md names the version');
  // Every ./program that INSTALL.md tells the user to run is in the folder.
  for (const [, name] of install.matchAll(/\.\/([\w.-]+)/g)) {
    assert.ok(fs.existsSync(path.join(folder, name)), `INSTALL.md runs ./${name}`);
  }
  for (const [script, source] of [['tintdock-install-native-host', 'install-native-host'],
                                  ['tintdock-mcp-config', 'mcp-config']]) {
    assert.ok(fs.readFileSync(path.join(folder, script))
                  .equals(fs.readFileSync(path.join(root, 'setup-tool', source))), script);
  }
  return install;
}

describe('dist/', () => {
  test('holds the two archives, the bundle and SHA256SUMS, which sha256sum -c accepts', () => {
    assert.deepEqual(fs.readdirSync(dist).sort(),
                     ['SHA256SUMS', bundleName, linuxName + '.tar.gz', macName + '.tar.gz'].sort());
    const sums = fs.readFileSync(path.join(dist, 'SHA256SUMS'), 'utf8');
    assert.deepEqual(sums.trim().split('\n').map((l) => l.split(/\s+\*?/)[1]).sort(),
                     [bundleName, linuxName + '.tar.gz', macName + '.tar.gz'].sort());
    const r = spawnSync('sha256sum', ['-c', '--strict', 'SHA256SUMS'],
                        {cwd: dist, encoding: 'utf8'});
    assert.equal(r.status, 0, r.stdout + r.stderr);
  });
});

describe('the Linux archive, unpacked', () => {
  let folder;
  before(() => {
    assert.deepEqual(unpack(`${linuxName}.tar.gz`, path.join(work, 'linux')), [linuxName]);
    folder = path.join(work, 'linux', linuxName);
  });

  test('one folder with the programs, the scripts under their installed names, INSTALL.md', () => {
    checkLayout(folder);
    for (const p of PROGRAMS) {
      const kind = execFileSync('file', ['-b', path.join(folder, p)], {encoding: 'utf8'});
      assert.match(kind, /^ELF 64-bit .*x86-64.*static(-pie|ally) linked.*, stripped$/m,
                   `${p}: ${kind}`);
    }
  });

  for (const p of PROGRAMS) {
    test(`${p} has no symbol table, no debug information and no path of the build machine`, () => {
      const file = path.join(folder, p);
      const sections = execFileSync(llvmTool('llvm-objdump'), ['--section-headers', file],
                                    {encoding: 'utf8'});
      const names = [...sections.matchAll(/^\s*\d+\s+(\S+)/gm)].map((m) => m[1]);
      assert.ok(names.includes('.text'), sections);
      assert.deepEqual(names.filter((n) => n === '.symtab' || n.startsWith('.debug')), []);
      assertNoMachinePath(file);
    });
  }

  const hosts = [
    {program: 'TintDockHelper', pong: 'Hello from TintDockHelper!'},
    {program: 'TintdockHost', pong: 'Hello from Standalone Host!'},
  ];
  for (const h of hosts) {
    test(`${h.program} answers a ping in the browser's frame`, () => {
      const reply = nativeRequest(path.join(folder, h.program), {type: 'ping'}, makeHome('ping'));
      assert.equal(reply.type, 'pong');
      assert.equal(reply.message, h.pong);
    });
  }

  test('TintDockHelper reads the palettes of the home it runs in', () => {
    const reply = nativeRequest(path.join(folder, 'TintDockHelper'), {type: 'getColors'},
                                makeHome('colors'));
    assert.deepEqual(reply.templates.map((t) => t.name), ['Brand', 'Sunset'],
                     JSON.stringify(reply));
  });

  test('TintdockMCP lists its tools', async () => {
    const tools = await toolsList(path.join(folder, 'TintdockMCP'));
    assert.ok(tools.some((t) => t.name === 'list_palettes'), JSON.stringify(tools));
  });

  test('its install script copies the programs to their own folder and registers them there; ' +
       'the check it prints passes, also once the download folder is gone', () => {
    const home = makeHome('register');
    const env = {...process.env, HOME: home, TINTDOCK_SETUP_PLATFORM: 'linux'};
    // A download folder of its own, which this test removes.
    const downloads = path.join(work, 'Downloads');
    fs.cpSync(folder, path.join(downloads, linuxName), {recursive: true});
    const r = spawnSync(`./${linuxName}/tintdock-install-native-host`,
                        ['--extension-id', ID, '--browser', 'chrome'],
                        {env, cwd: downloads, encoding: 'utf8'});
    assert.equal(r.status, 0, r.stdout + r.stderr);
    const stable = path.join(home, '.local', 'share', 'tintdock', 'bin');
    assert.deepEqual(fs.readdirSync(stable).sort(), [...PROGRAMS, ...SCRIPTS].sort());
    const written = path.join(home, '.config', 'google-chrome', 'NativeMessagingHosts',
                              'com.tintdock.helper.json');
    const manifest = JSON.parse(fs.readFileSync(written, 'utf8'));
    assert.equal(manifest.path, path.join(stable, 'TintDockHelper'));
    const hint = r.stdout.match(/^check it with: (.*)$/m);
    assert.ok(hint, r.stdout);
    for (const cwd of [downloads, null]) {
      if (!cwd) fs.rmSync(downloads, {recursive: true});
      const c = cwd ? spawnSync('sh', ['-c', hint[1]], {env, cwd, encoding: 'utf8'})
                    : spawnSync(path.join(stable, 'tintdock-install-native-host'),
                                ['--check', '--browser', 'chrome'], {env, cwd: work, encoding: 'utf8'});
      assert.equal(c.status, 0, hint[1] + '\n' + c.stdout + c.stderr);
      assert.match(c.stdout, /ok {5}sent \{"type":"ping"\}, got \{.*"type":"pong"/);
      assert.match(c.stdout, /the host is registered and answers/);
    }
  });

  test('its install script registers into a --target-dir and checks it there', () => {
    const home = makeHome('register-dir');
    const env = {...process.env, HOME: home};
    const script = path.join(folder, 'tintdock-install-native-host');
    const target = path.join(work, 'profile', 'NativeMessagingHosts');
    for (const args of [['--extension-id', ID, '--host', 'legacy', '--target-dir', target],
                        ['--check', '--host', 'legacy', '--target-dir', target]]) {
      const r = spawnSync(script, args, {env, cwd: work, encoding: 'utf8'});
      assert.equal(r.status, 0, args.join(' ') + '\n' + r.stdout + r.stderr);
    }
    assert.deepEqual(fs.readdirSync(target), ['com.tintdock.host.json']);
  });

  test('its mcp-config script names the copy of TintdockMCP in the programs\' own folder', () => {
    const home = makeHome('mcp-config');
    const r = spawnSync(path.join(folder, 'tintdock-mcp-config'), ['--client', 'cursor'],
                        {env: {...process.env, HOME: home, TINTDOCK_SETUP_PLATFORM: 'linux'},
                         cwd: work, encoding: 'utf8'});
    assert.equal(r.status, 0, r.stderr);
    const command = path.join(home, '.local', 'share', 'tintdock', 'bin', 'TintdockMCP');
    assert.deepEqual(JSON.parse(r.stdout).mcpServers.tintdock,
                     {command, args: ['--client', 'cursor']});
    assert.ok(fs.readFileSync(command).equals(fs.readFileSync(path.join(folder, 'TintdockMCP'))));
  });
});

describe('the macOS archive, unpacked', () => {
  let folder;
  before(() => {
    assert.deepEqual(unpack(`${macName}.tar.gz`, path.join(work, 'macos')), [macName]);
    folder = path.join(work, 'macos', macName);
  });

  test('one folder with the same scripts and INSTALL.md telling about quarantine', () => {
    const install = checkLayout(folder);
    assert.match(install, /not notarized/);
    assert.match(install, /xattr -dr com\.apple\.quarantine tintdock-/);
    assert.match(install, /SHA256SUMS/);
  });

  for (const p of PROGRAMS) {
    test(`${p} is a universal Mach-O executable for x86_64 and arm64`, () => {
      const file = path.join(folder, p);
      const archs = execFileSync(lipo(), ['-archs', file], {encoding: 'utf8'});
      assert.deepEqual(archs.trim().split(/\s+/).sort(), ['arm64', 'x86_64']);
      const kind = execFileSync('file', ['-b', file], {encoding: 'utf8'});
      assert.match(kind, /^Mach-O universal binary with 2 architectures/);
      assert.match(kind, /Mach-O 64-bit x86_64 executable/);
      assert.match(kind, /Mach-O 64-bit arm64 executable/);
    });

    test(`${p}: each slice without a debug map or machine path, arm64's signature valid`, () => {
      const file = path.join(folder, p);
      for (const arch of ['arm64', 'x86_64']) {
        const slice = path.join(work, `${p}-${arch}`);
        execFileSync(lipo(), ['-thin', arch, file, '-output', slice]);
        // llvm-nm -a shows the debug map's entries (stabs) with the type '-'.
        const stabs = execFileSync(llvmTool('llvm-nm'), ['-a', slice], {encoding: 'utf8'})
            .split('\n').filter((l) => l.slice(17).startsWith('- '));
        assert.deepEqual(stabs.slice(0, 5), [], `${p} (${arch}) keeps its debug map`);
        assertNoMachinePath(slice);
        if (arch === 'arm64') {
          assert.equal(checkSignature(fs.readFileSync(slice)).identifier, p);
        }
      }
    });
  }
});

describe('the MCP bundle, unpacked with the bundle tool', () => {
  let folder;
  let manifest;
  before(() => {
    folder = path.join(work, 'bundle');
    execFileSync(mcpb, ['unpack', path.join(dist, bundleName), folder], {stdio: 'pipe'});
    manifest = JSON.parse(fs.readFileSync(path.join(folder, 'manifest.json'), 'utf8'));
  });

  test('its manifest passes mcpb validate', () => {
    const r = spawnSync(mcpb, ['validate', path.join(folder, 'manifest.json')], {encoding: 'utf8'});
    assert.equal(r.status, 0, r.stdout + r.stderr);
  });

  // The program a manifest command line starts: /bin/sh runs the start script with the program
  // and its arguments after it.
  const programOf = (line, into = folder) => {
    assert.equal(line.command, '/bin/sh');
    assert.equal(line.args[0], '${__dirname}/server/start-server.sh');
    return line.args[1].replace('${__dirname}', into);
  };
  const linuxLine = () => manifest.server.mcp_config.platform_overrides.linux;
  // The manifest's Linux command line with ${__dirname} replaced by the folder it was unpacked to.
  const commandLine = (into) => ({
    command: linuxLine().command,
    args: linuxLine().args.map((a) => a.replaceAll('${__dirname}', into)),
  });

  test('a binary server for macOS by default and Linux by override, started through sh', () => {
    assert.equal(manifest.version, version);
    assert.equal(manifest.server.type, 'binary');
    assert.deepEqual(manifest.compatibility.platforms.sort(), ['darwin', 'linux']);
    const config = manifest.server.mcp_config;
    assert.equal(manifest.server.entry_point, 'server/start-server.sh');
    const programs = [
      [config, 'server/darwin/TintdockMCP', path.join(work, 'macos', macName, 'TintdockMCP')],
      [linuxLine(), 'server/linux-x86_64/TintdockMCP',
       path.join(work, 'linux', linuxName, 'TintdockMCP')],
    ];
    for (const [line, program, archived] of programs) {
      assert.deepEqual(line.args.slice(1),
                       [`\${__dirname}/${program}`, '--client', 'claude-desktop']);
      const file = programOf(line);
      assert.equal(fs.statSync(file).mode & 0o111, 0o111, `${file} is executable`);
      assert.ok(fs.readFileSync(file).equals(fs.readFileSync(archived)),
                `${program} is the program of the archive`);
    }
    assert.ok(fs.readFileSync(path.join(folder, 'server', 'start-server.sh'))
                  .equals(fs.readFileSync(path.join(root, 'packaging', 'start-server.sh'))));
  });

  test('its tools are those the server lists, names and descriptions alike', async () => {
    const listed = await toolsList(programOf(linuxLine()));
    assert.deepEqual(manifest.tools, listed);
  });

  test('started from the manifest\'s Linux command line, the server lists palettes', async () => {
    const {command, args} = commandLine(folder);
    const home = makeHome('bundle-home');
    const r = await mcpExchange(command, args, home, [
      INITIALIZE, INITIALIZED,
      {jsonrpc: '2.0', id: 2, method: 'tools/call', params: {name: 'list_palettes', arguments: {}}},
    ]);
    assert.equal(r.code, 0, r.err);
    const result = r.replies.get(2).result;
    assert.notEqual(result.isError, true, JSON.stringify(result));
    const text = result.content.map((c) => c.text).join('\n');
    assert.match(text, /Brand/);
    assert.match(text, /Sunset/);
    // The call is recorded under the client name the manifest gives.
    const usage = JSON.parse(fs.readFileSync(path.join(
        home, 'Library', 'Application Support', 'TintDock', 'ai-tool-last-used.json'), 'utf8'));
    assert.deepEqual(Object.keys(usage), ['claude-desktop']);
  });

  test('unpacked with every file at mode 0600, as some apps do, it still starts', async () => {
    // The zip's entries written as plain files, their stored modes ignored.
    const into = path.join(work, 'bundle-0600');
    const entries = unzipSync(fs.readFileSync(path.join(dist, bundleName)));
    for (const [name, data] of Object.entries(entries)) {
      if (name.endsWith('/')) continue;
      fs.mkdirSync(path.dirname(path.join(into, name)), {recursive: true, mode: 0o700});
      fs.writeFileSync(path.join(into, name), data, {mode: 0o600});
    }
    const program = programOf(linuxLine(), into);
    assert.equal(fs.statSync(program).mode & 0o777, 0o600);
    const {command, args} = commandLine(into);
    const r = await mcpExchange(command, args, makeHome('bundle-0600-home'), [
      INITIALIZE, INITIALIZED, {jsonrpc: '2.0', id: 2, method: 'tools/list'},
    ]);
    assert.equal(r.code, 0, r.err);
    assert.ok(r.replies.get(1)?.result?.serverInfo, `initialize: ${JSON.stringify(r.replies)}`);
    assert.deepEqual(r.replies.get(2).result.tools.map((t) => t.name),
                     manifest.tools.map((t) => t.name));
    assert.equal(fs.statSync(program).mode & 0o777, 0o700, 'the owner\'s run bit is back');
  });

  // What the start script does when it cannot start the program: a reason on standard error,
  // nothing on standard output (the application reads only protocol there), status 0.
  const refusals = [
    {why: 'no program named', args: () => [], text: /no program to start/},
    {why: 'a program that is missing',
     args: () => [path.join(folder, 'server', 'gone', 'TintdockMCP'), '--client', 'x'],
     text: /gone\/TintdockMCP is missing: install the bundle again/},
  ];
  for (const c of refusals) {
    test(`its start script, given ${c.why}: a reason on stderr, nothing on stdout, exit 0`, () => {
      const r = spawnSync('/bin/sh', [path.join(folder, 'server', 'start-server.sh'), ...c.args()],
                          {encoding: 'utf8', input: ''});
      assert.equal(r.status, 0, r.stderr);
      assert.equal(r.stdout, '');
      assert.match(r.stderr, c.text);
    });
  }
});

describe('scripts/package refuses', () => {
  const packageScript = path.join(root, 'scripts', 'package');
  // dist/ and the checkout's folders as they were: a refused run leaves no trace.
  const snapshot = () => ({
    sums: fs.existsSync(path.join(root, 'dist', 'SHA256SUMS')) &&
          fs.readFileSync(path.join(root, 'dist', 'SHA256SUMS'), 'utf8'),
    temporaries: fs.readdirSync(root).filter((f) => f.startsWith('.package-')),
  });
  const cases = [
    {why: 'Linux programs given as the macOS ones', status: 1,
     args: (dir) => {
       for (const p of PROGRAMS) {
         fs.copyFileSync(path.join(work, 'linux', linuxName, p), path.join(dir, p));
       }
       return ['--macos-from', dir];
     },
     text: /TintDockHelper: not a universal \(fat\) Mach-O file: ELF 64-bit/},
    {why: 'a folder without TintdockHost', status: 1,
     args: (dir) => {
       for (const p of ['TintDockHelper', 'TintdockMCP']) {
         fs.copyFileSync(path.join(work, 'macos', macName, p), path.join(dir, p));
       }
       return ['--macos-from', dir];
     },
     text: /TintdockHost: missing/},
    {why: 'an unknown option', status: 2, args: () => ['--macos'],
     text: /unknown argument '--macos'/},
  ];
  for (const c of cases) {
    test(`${c.why}: exit ${c.status}, a clear message, dist/ unchanged`, () => {
      // The archives' programs, unpacked by the tests above.
      assert.ok(fs.existsSync(path.join(work, 'linux', linuxName)), 'run with the tests above');
      const dir = fs.mkdtempSync(path.join(work, 'macos-from-'));
      const before = snapshot();
      const r = spawnSync(packageScript, c.args(dir), {cwd: work, encoding: 'utf8'});
      assert.equal(r.status, c.status, r.stdout + r.stderr);
      assert.match(r.stderr, c.text);
      assert.deepEqual(snapshot(), before);
    });
  }
});

// Shared pieces of the browser tests: a temporary home, the sample preference file, host
// manifests, and a Chromium profile that loads the test extension.
import {execFileSync, spawn} from 'node:child_process';
import {createHash} from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import {fileURLToPath} from 'node:url';

import {chromium} from 'playwright-core';

const here = path.dirname(fileURLToPath(import.meta.url));
export const extensionDir = path.resolve(here, '..', 'extension');

export const appDomain = process.env.TINTDOCK_APP_DOMAIN || 'com.tintdock.Tintdock';
export const mainAppName = process.env.TINTDOCK_MAIN_APP_PROCESS_NAME || 'Tintdock';
export const chromiumPath = process.env.TINTDOCK_CHROMIUM || '/usr/bin/chromium';

// The built programs, passed in by CTest.
export function programPath(envName) {
  const value = process.env[envName];
  if (!value) throw new Error(`${envName} is not set (run the test through ctest)`);
  if (!path.isAbsolute(value)) throw new Error(`${envName} must be an absolute path`);
  fs.accessSync(value, fs.constants.X_OK);
  return value;
}

// Chromium derives an unpacked extension's id from the manifest's public key: the first 128
// bits of the SHA-256 of the DER key, each hex digit 0-f written as a letter a-p.
export function extensionIdOf(dir = extensionDir) {
  const manifest = JSON.parse(fs.readFileSync(path.join(dir, 'manifest.json'), 'utf8'));
  const der = Buffer.from(manifest.key, 'base64');
  const hex = createHash('sha256').update(der).digest('hex').slice(0, 32);
  return [...hex].map((c) => String.fromCharCode(97 + parseInt(c, 16))).join('');
}

export function makeTempDir(prefix) {
  return fs.mkdtempSync(path.join(os.tmpdir(), prefix));
}

export function removeDir(dir) {
  if (dir) fs.rmSync(dir, {recursive: true, force: true});
}

export function preferenceFile(home) {
  return path.join(home, 'Library', 'Preferences', `${appDomain}.plist`);
}

// Writes the main application's preference file with Python's plistlib, an implementation
// independent of ours. `templates` is the stored JSON form; it goes in as DATA.
export function writePreferences(home, {templates, activeTemplateId, lastModified, extra = {}}) {
  const file = preferenceFile(home);
  fs.mkdirSync(path.dirname(file), {recursive: true});
  const fixture = {templates: JSON.stringify(templates), activeTemplateId, lastModified, extra};
  const script = `
import json, plistlib, sys
fixture = json.loads(sys.stdin.read())
d = dict(fixture['extra'])
d['colorTemplates'] = fixture['templates'].encode('utf-8')
if fixture.get('activeTemplateId') is not None:
    d['activeTemplateId'] = fixture['activeTemplateId']
if fixture.get('lastModified') is not None:
    d['colorLastModified'] = float(fixture['lastModified'])
with open(sys.argv[1], 'wb') as f:
    plistlib.dump(d, f, fmt=plistlib.FMT_BINARY)
`;
  execFileSync('python3', ['-c', script, file], {input: JSON.stringify(fixture)});
}

// Reads the preference file back with plistlib; DATA values come back as parsed JSON when they
// hold JSON (colorTemplates), otherwise as base64 text.
export function readPreferences(home) {
  const script = `
import base64, json, plistlib, sys
with open(sys.argv[1], 'rb') as f:
    d = plistlib.load(f)
out = {}
for k, v in d.items():
    if isinstance(v, bytes):
        try:
            out[k] = json.loads(v.decode('utf-8'))
        except Exception:
            out[k] = base64.b64encode(v).decode()
    else:
        out[k] = v
print(json.dumps(out))
`;
  return JSON.parse(execFileSync('python3', ['-c', script, preferenceFile(home)], {encoding: 'utf8'}));
}

// Registers a host in the profile. The manifest does not point at the program itself but at a
// small wrapper that runs it and then records its exit status (and its pid, for clean-up),
// because the browser reports only "Native host has exited." and never the status.
export function registerHost(userDataDir, {name, program, statusDir, origins}) {
  const hostsDir = path.join(userDataDir, 'NativeMessagingHosts');
  fs.mkdirSync(hostsDir, {recursive: true});
  fs.mkdirSync(statusDir, {recursive: true});
  const wrapper = path.join(statusDir, `${name}.sh`);
  const q = (s) => `'${s.replace(/'/g, `'\\''`)}'`;
  // Each run writes <dir>/<run>.pid when the host has started and <dir>/<run>.status when it
  // has ended. The status is written through a temporary name so that a reader never
  // sees half of it.
  fs.writeFileSync(wrapper, `#!/bin/sh
dir=${q(statusDir)}
run=$$
# The host runs as a child so that its status can be kept; descriptor 3 hands it the
# browser's pipe as standard input (a background command would otherwise get /dev/null).
exec 3<&0
${q(program)} "$@" <&3 3<&- &
host=$!
exec 3<&-
echo "$host" > "$dir/$run.pid"
wait "$host"
status=$?
echo "$status" > "$dir/$run.status.tmp" && mv "$dir/$run.status.tmp" "$dir/$run.status"
exit "$status"
`, {mode: 0o755});
  const manifest = {
    name,
    description: `Tintdock test host ${name}`,
    path: wrapper,
    type: 'stdio',
    allowed_origins: origins,
  };
  fs.writeFileSync(path.join(hostsDir, `${name}.json`), JSON.stringify(manifest, null, 2));
  return wrapper;
}

// Launches Chromium (new headless mode) with the test extension, a profile of its own and HOME
// set to `home`: the hosts it starts inherit that HOME, and the browser writes into it too.
export async function launchBrowser({home, userDataDir, extensions = [extensionDir]}) {
  const list = extensions.join(',');
  const args = [
    `--disable-extensions-except=${list}`,
    `--load-extension=${list}`,
    '--disable-background-networking',
    '--disable-component-update',
    '--disable-sync',
    '--no-first-run',
    '--disable-gpu',
  ];
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
  const env = {...process.env, HOME: home};
  delete env.DISPLAY;
  delete env.WAYLAND_DISPLAY;
  return chromium.launchPersistentContext(userDataDir, {
    executablePath: chromiumPath,
    headless: true,
    args,
    ignoreDefaultArgs: ['--disable-extensions'],
    env,
    timeout: 30000,
  });
}

// Opens the extension's own page, where chrome.runtime with native messaging is available.
export async function openExtensionPage(context, id = extensionIdOf()) {
  const page = await context.newPage();
  await page.goto(`chrome-extension://${id}/page.html`);
  await page.waitForFunction(() => typeof window.sendOnce === 'function');
  return page;
}

export function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

// The runs of one registered host, as its wrapper recorded them: run id -> {pid, status}.
// `status` is undefined while the host still runs.
export function hostRuns(statusDir) {
  const runs = new Map();
  for (const file of fs.readdirSync(statusDir)) {
    const m = /^(\d+)\.(pid|status)$/.exec(file);
    if (!m) continue;
    const entry = runs.get(m[1]) || {};
    const value = Number(fs.readFileSync(path.join(statusDir, file), 'utf8').trim());
    if (m[2] === 'pid') entry.pid = value;
    else entry.status = value;
    runs.set(m[1], entry);
  }
  return runs;
}

// Waits for the one run that is not in `before` to end and returns it ({pid, status}); status
// stays undefined when the host was still running at the deadline.
export async function waitForNewRun(statusDir, before, timeoutMs = 10000) {
  const deadline = Date.now() + timeoutMs;
  let fresh = [];
  for (;;) {
    fresh = [...hostRuns(statusDir)].filter(([run]) => !before.has(run));
    if (fresh.length > 0 && fresh.every(([, r]) => r.status !== undefined)) break;
    if (Date.now() > deadline) break;
    await sleep(25);
  }
  if (fresh.length !== 1) {
    throw new Error(`expected one new run of the host, found ${fresh.length}`);
  }
  return fresh[0][1];
}

// Stops every host process the wrappers started that has not ended (a hung host must not
// outlive its test).
export function stopLeftoverHosts(statusDir) {
  if (!fs.existsSync(statusDir)) return;
  for (const [, r] of hostRuns(statusDir)) {
    if (r.pid && r.status === undefined) {
      try { process.kill(r.pid, 'SIGKILL'); } catch { /* already gone */ }
    }
  }
}

// A stand-in main application: a copy of sleep named as the main application's process, which
// is all that pgrep -x looks at.
export class StandInMainApp {
  constructor(dir) {
    this.exe = path.join(dir, mainAppName);
    fs.copyFileSync('/bin/sleep', this.exe);
    fs.chmodSync(this.exe, 0o755);
    this.child = spawn(this.exe, ['600'], {stdio: 'ignore'});
    this.exited = new Promise((resolve) => this.child.once('exit', resolve));
  }

  // Resolves once pgrep can see the process (spawn returns before the exec is done).
  async running() {
    for (let i = 0; i < 200 && !mainAppVisible(); i++) await sleep(10);
    if (!mainAppVisible()) throw new Error('the stand-in main application did not start');
  }

  async stop() {
    if (this.child.exitCode === null && this.child.signalCode === null) {
      this.child.kill('SIGTERM');
    }
    await this.exited;
  }
}

// True when pgrep -x sees a process of the main application's name (a test that needs it
// absent or present checks first, so that a stray process shows up as a clear failure).
export function mainAppVisible() {
  try {
    execFileSync('/usr/bin/pgrep', ['-x', mainAppName], {stdio: 'ignore'});
    return true;
  } catch {
    return false;
  }
}

// Why the browser tests cannot run here, or null: a process named as the main application that
// no test started (one that a test is just stopping gets two seconds to go). The text carries
// the marker CTest's skip rule looks for.
export async function foreignMainAppReason() {
  for (let i = 0; i < 20 && mainAppVisible(); i++) await sleep(100);
  if (!mainAppVisible()) return null;
  return `${foreignAppMarker}: a process named ${mainAppName} that this suite did not start ` +
         'is running, so whether the main application runs cannot be controlled; quit it to ' +
         'run these tests';
}

export const foreignAppMarker = 'skipped (main application running)';

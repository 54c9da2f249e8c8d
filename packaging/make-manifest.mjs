// Writes the manifest.json of the MCP bundle. The tools it lists are what the server itself
// answers to tools/list, asked at packaging time, so that the bundle's list and the server's
// cannot differ.
//
// Usage: node make-manifest.mjs --server PATH --version VERSION --out FILE
//   PATH is a TintdockMCP that runs on this machine; it is started in an empty temporary home.
import {spawn} from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import {fileURLToPath} from 'node:url';
import {parseArgs} from 'node:util';

// The AI tool that opens .mcpb bundles; the server records its calls under this name.
export const CLIENT = 'claude-desktop';
// Where the bundle keeps each platform's program, relative to the unpacked bundle.
export const PROGRAMS = {
  darwin: 'server/darwin/TintdockMCP',
  linux: 'server/linux-x86_64/TintdockMCP',
};
// The shell script (packaging/start-server.sh) that the application runs with /bin/sh: it gives
// the program back the run bit that an unpacking at mode 0600 takes away, then becomes it.
export const START = 'server/start-server.sh';
// What the application runs: /bin/sh, the script and the program with its arguments, each path
// under ${__dirname}, which the application replaces with the folder it unpacked the bundle into.
export function commandLine(program) {
  return {
    command: '/bin/sh',
    args: [`\${__dirname}/${START}`, `\${__dirname}/${program}`, '--client', CLIENT],
  };
}

// Starts the server in an empty home, asks for its tools and returns [{name, description}].
export async function listTools(server, {timeoutMs = 20000} = {}) {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'tintdock-tools-'));
  try {
    const child = spawn(server, ['--client', 'packaging'], {
      env: {...process.env, HOME: home},
      stdio: ['pipe', 'pipe', 'inherit'],
    });
    const requests = [
      {jsonrpc: '2.0', id: 1, method: 'initialize',
       params: {protocolVersion: '2025-06-18', capabilities: {},
                clientInfo: {name: 'tintdock-packaging', version: '1'}}},
      {jsonrpc: '2.0', method: 'notifications/initialized'},
      {jsonrpc: '2.0', id: 2, method: 'tools/list'},
    ];
    child.stdin.end(requests.map((r) => JSON.stringify(r) + '\n').join(''));
    let out = '';
    child.stdout.setEncoding('utf8');
    child.stdout.on('data', (chunk) => { out += chunk; });
    const status = await new Promise((resolve, reject) => {
      const timer = setTimeout(() => {
        child.kill('SIGKILL');
        reject(new Error(`${server} did not answer tools/list within ${timeoutMs / 1000} s`));
      }, timeoutMs);
      child.on('error', (e) => { clearTimeout(timer); reject(e); });
      child.on('close', (code) => { clearTimeout(timer); resolve(code); });
    });
    const reply = out.split('\n').filter(Boolean).map((line) => JSON.parse(line))
        .find((m) => m.id === 2);
    if (!reply || !reply.result || !Array.isArray(reply.result.tools)) {
      throw new Error(`${server} (exit status ${status}) gave no tools/list result: ${out}`);
    }
    return reply.result.tools.map((t) => ({name: t.name, description: t.description}));
  } finally {
    fs.rmSync(home, {recursive: true, force: true});
  }
}

export function manifest(version, tools) {
  return {
    manifest_version: '0.3',
    name: 'tintdock',
    display_name: 'Tintdock',
    version,
    description: 'Your Tintdock palettes for the AI tool: the brand palette with hex and RGB ' +
        'values and readable text pairs, the saved palettes, one palette by id or name.',
    long_description: 'Reads the palettes that the Tintdock application saved for this user ' +
        'and offers them as read-only tools. Nothing is changed and nothing leaves the ' +
        'machine. The programs are built from source on Linux; the macOS one is a universal ' +
        'binary (Intel and Apple silicon), ad-hoc signed and not notarized.',
    author: {name: 'Tintdock'},
    server: {
      type: 'binary',
      entry_point: START,
      mcp_config: {
        ...commandLine(PROGRAMS.darwin),
        platform_overrides: {linux: commandLine(PROGRAMS.linux)},
      },
    },
    tools,
    tools_generated: false,
    keywords: ['colour', 'color', 'palette', 'design', 'brand'],
    compatibility: {platforms: ['darwin', 'linux']},
  };
}

async function main() {
  const {values} = parseArgs({options: {
    server: {type: 'string'}, version: {type: 'string'}, out: {type: 'string'},
  }});
  if (!values.server || !values.version || !values.out) {
    console.error('usage: node make-manifest.mjs --server PATH --version VERSION --out FILE');
    process.exit(2);
  }
  const tools = await listTools(values.server);
  if (tools.length === 0) throw new Error(`${values.server} lists no tools`);
  const text = JSON.stringify(manifest(values.version, tools), null, 2) + '\n';
  fs.writeFileSync(values.out, text);
}

if (process.argv[1] && fileURLToPath(import.meta.url) === path.resolve(process.argv[1])) {
  main().catch((e) => {
    console.error(`make-manifest: ${e.message}`);
    process.exit(1);
  });
}

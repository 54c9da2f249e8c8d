// Drives the built TintdockMCP through the stdio client of each official MCP SDK, the way an
// AI tool does: connect, list the tools, and call each of the three against a sample
// preference file in a temporary HOME. The 2.x client runs in each of its version-negotiation
// modes: the plain `initialize` handshake (2025-11-25), and the 2026-07-28 revision reached by
// probing with `server/discover` or pinned.
//
// usage: node mcp_sdk_test.mjs /path/to/TintdockMCP [app-domain]
// Every peer runs; exits non-zero when any of them failed.
import assert from 'node:assert/strict';
import { existsSync, readFileSync, rmSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { BRAND_ID, makeHome, OTHER_ID } from './fixture.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const serverPath = process.argv[2];
const appDomain = process.argv[3] ?? 'com.tintdock.Tintdock';

if (!serverPath || !existsSync(serverPath)) {
  console.error(`mcp_sdk_test: no server binary at '${serverPath}'`);
  process.exit(1);
}
if (!existsSync(path.join(here, 'node_modules', '@modelcontextprotocol'))) {
  console.error(
    'mcp_sdk_test: the MCP SDK packages are not installed in e2e/mcp/node_modules; ' +
      'run scripts/setup --tests');
  process.exit(1);
}

const EXPECTED_TOOLS = [
  {
    name: 'get_brand_palette',
    description: "The user's brand color palette: the colors they chose as theirs, with " +
      'hex/RGB values and guidance on which color pairs are readable as text.',
    inputSchema: { type: 'object', properties: {} },
  },
  {
    name: 'list_palettes',
    description: 'All color palettes the user has saved, as id/name summaries. Use ' +
      'get_palette for the colors.',
    inputSchema: { type: 'object', properties: {} },
  },
  {
    name: 'get_palette',
    description: 'One saved palette by id or name (id wins when both are given; first stored ' +
      'match wins for duplicate names).',
    inputSchema: {
      type: 'object',
      properties: {
        id: { type: 'string', description: 'Palette id from list_palettes' },
        name: { type: 'string', description: 'Palette name' },
      },
    },
  },
];

const BRAND_REPORT = {
  id: BRAND_ID,
  name: 'Brand',
  source: 'local',
  isBrand: true,
  colors: [
    { id: 'C-2', name: 'Ink', hex: '#112233', rgb: [17, 34, 51],
      readableAsTextOn: ['#FFFFFF', '#ABC123'], hardToReadOn: ['#000000'] },
    { id: 'C-3', name: 'Paper', hex: '#FFFFFF', rgb: [255, 255, 255],
      readableAsTextOn: ['#112233', '#000000'], hardToReadOn: ['#ABC123'] },
    { id: 'C-4', name: 'Lime', hex: '#ABC123', rgb: [171, 193, 35],
      readableAsTextOn: ['#112233', '#000000'], hardToReadOn: ['#FFFFFF'] },
  ],
};

// The payload of a text result: one text item holding pretty-printed JSON.
function payloadOf(result) {
  assert.equal(result.isError, undefined, `unexpected tool error: ${JSON.stringify(result)}`);
  assert.equal(result.content.length, 1);
  assert.equal(result.content[0].type, 'text');
  const text = result.content[0].text;
  assert.match(text, /\n/, 'the payload is pretty-printed');
  return JSON.parse(text);
}

// The peers: each official SDK's stdio client, the 2.x one in each negotiation mode, with the
// revision and era (2.x only) it must reach and the preference file format it reads.
const PEERS = [
  { label: 'sdk-1.x', sdk: 'v1', format: 'binary', revision: '2025-11-25' },
  { label: 'client-2.x-legacy', sdk: 'v2', format: 'xml', revision: '2025-11-25', era: 'legacy',
    negotiation: { mode: 'legacy' } },
  { label: 'client-2.x-auto', sdk: 'v2', format: 'binary', revision: '2026-07-28', era: 'modern',
    negotiation: { mode: 'auto' } },
  { label: 'client-2.x-pin', sdk: 'v2', format: 'xml', revision: '2026-07-28', era: 'modern',
    negotiation: { mode: { pin: '2026-07-28' } } },
];

async function loadSdk(sdk) {
  if (sdk === 'v1') {
    const { Client } = await import('@modelcontextprotocol/sdk/client/index.js');
    const { StdioClientTransport } = await import('@modelcontextprotocol/sdk/client/stdio.js');
    return { Client, StdioClientTransport };
  }
  const { Client } = await import('@modelcontextprotocol/client');
  const { StdioClientTransport } = await import('@modelcontextprotocol/client/stdio');
  return { Client, StdioClientTransport };
}

// Lists the tools and calls each of the three, as found and as missing.
async function useTools(client) {
  const { tools } = await client.listTools();
  assert.deepEqual(tools, EXPECTED_TOOLS);

  const list = payloadOf(await client.callTool({ name: 'list_palettes', arguments: {} }));
  assert.deepEqual(list, {
    source: 'local',
    palettes: [
      { id: OTHER_ID, name: 'Sketch', colorCount: 1, isBrand: false },
      { id: BRAND_ID, name: 'Brand', colorCount: 3, isBrand: true },
    ],
  });

  const brand = payloadOf(await client.callTool({ name: 'get_brand_palette', arguments: {} }));
  assert.deepEqual(brand, BRAND_REPORT);

  const other = payloadOf(
    await client.callTool({ name: 'get_palette', arguments: { id: list.palettes[0].id } }));
  assert.deepEqual(other, {
    id: OTHER_ID, name: 'Sketch', source: 'local', isBrand: false,
    colors: [{ id: 'C-1', name: 'Grey', hex: '#777777', rgb: [119, 119, 119],
               readableAsTextOn: ['#000000'], hardToReadOn: [] }],
  });
  const byName = payloadOf(
    await client.callTool({ name: 'get_palette', arguments: { name: 'Brand' } }));
  assert.deepEqual(byName, BRAND_REPORT);

  const missing = await client.callTool({ name: 'get_palette', arguments: { name: 'brand' } });
  assert.equal(missing.isError, true);
  assert.deepEqual(missing.content,
    [{ type: 'text', text: 'No palette matched. Call list_palettes to see what exists.' }]);
}

// What the client learnt at connect: the server's identity and capabilities, the revision.
function checkConnection(peer, client, negotiated) {
  assert.deepEqual(client.getServerVersion(), { name: 'TintDock', version: '6.2' });
  assert.deepEqual(client.getServerCapabilities(), { tools: {} });
  assert.equal(client.getNegotiatedProtocolVersion?.() ?? negotiated, peer.revision);
  if (peer.era) assert.equal(client.getProtocolEra(), peer.era);
  if (peer.era === 'modern') {
    assert.deepEqual(client.getDiscoverResult().supportedVersions, ['2026-07-28', '2025-11-25']);
  }
}

async function exercise(peer) {
  const { label } = peer;
  const { Client, StdioClientTransport } = await loadSdk(peer.sdk);
  const home = makeHome(appDomain, peer.format);
  try {
    const transport = new StdioClientTransport({
      command: serverPath,
      args: ['--client', `e2e-${label}`],
      env: { ...process.env, HOME: home },
      stderr: 'pipe',
    });
    let stderr = '';
    transport.stderr?.on('data', (chunk) => { stderr += chunk; });
    let negotiated;
    transport.setProtocolVersion = (version) => { negotiated = version; };

    const options = peer.negotiation ? { versionNegotiation: peer.negotiation } : undefined;
    const client = new Client({ name: `tintdock-e2e-${label}`, version: '1.0.0' }, options);
    await client.connect(transport);
    try {
      checkConnection(peer, client, negotiated);
      await useTools(client);
      if (peer.era !== 'modern') await client.ping();  // 2026-07-28 has no ping
    } finally {
      await client.close();
    }

    const record = JSON.parse(readFileSync(
      path.join(home, 'Library', 'Application Support', 'TintDock', 'ai-tool-last-used.json'),
      'utf8'));
    assert.deepEqual(Object.keys(record), [`e2e-${label}`]);
    assert.ok(Math.abs(record[`e2e-${label}`] - Date.now()) < 60_000, 'a current time in ms');
    assert.match(stderr, new RegExp(`started for client 'e2e-${label}'`));
  } finally {
    rmSync(home, { recursive: true, force: true });
  }
}

const watchdog = setTimeout(() => {
  console.error('mcp_sdk_test: timed out');
  process.exit(1);
}, 60_000);

// Every peer runs, so that one report shows each mode's verdict.
let failed = 0;
for (const peer of PEERS) {
  const started = Date.now();
  try {
    await exercise(peer);
    console.log(`${peer.label}: ok (${peer.revision}, ${Date.now() - started} ms)`);
  } catch (error) {
    failed += 1;
    console.error(`${peer.label}: FAILED:`, error);
  }
}
clearTimeout(watchdog);
console.log(`mcp_sdk_test: ${PEERS.length - failed} passed, ${failed} failed`);
process.exit(failed === 0 ? 0 : 1);

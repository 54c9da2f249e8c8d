// Drives the built TintdockMCP through the stdio client of each official MCP SDK, the way an
// AI tool does: connect (initialize with the SDK's default revision), list the tools, and
// call each of the three against a sample preference file in a temporary HOME.
//
// usage: node mcp_sdk_test.mjs /path/to/TintdockMCP [app-domain]
// Exits non-zero on the first failure.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync, mkdtempSync, mkdirSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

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

const BRAND_ID = 'A1B2C3D4-0000-4000-8000-000000000001';
const OTHER_ID = 'a1b2c3d4-0000-4000-8000-000000000002';  // stored in lower case, kept as is
const templates = [
  {
    id: OTHER_ID,
    name: 'Sketch',
    colors: [{ id: 'C-1', name: 'Grey', hex: '#777777', isAutoNamed: false, isLocked: false }],
  },
  {
    id: BRAND_ID,
    name: 'Brand',
    colors: [
      { id: 'C-2', name: 'Ink', hex: '#112233', isAutoNamed: false, isLocked: true },
      { id: 'C-3', name: 'Paper', hex: '#ffffff', isAutoNamed: true, isLocked: false },
      { id: 'C-4', name: 'Lime', hex: '#abc123' },
    ],
  },
];

// The preference file, written by Python's plistlib in the given format.
function writePreferences(home, format) {
  const file = path.join(home, 'Library', 'Preferences', `${appDomain}.plist`);
  mkdirSync(path.dirname(file), { recursive: true });
  const script = `
import json, plistlib, sys
prefs = {"colorTemplates": sys.argv[2].encode("utf-8"), "brandTemplateId": sys.argv[3],
         "activeTemplateId": sys.argv[4]}
fmt = plistlib.FMT_BINARY if sys.argv[5] == "binary" else plistlib.FMT_XML
with open(sys.argv[1], "wb") as f:
    plistlib.dump(prefs, f, fmt=fmt)
`;
  const run = spawnSync('python3', ['-c', script, file, JSON.stringify(templates), BRAND_ID,
                                    OTHER_ID, format], { encoding: 'utf8' });
  assert.equal(run.status, 0, `python3 failed: ${run.stderr}`);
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

async function exercise(label, Client, StdioClientTransport, format) {
  const home = mkdtempSync(path.join(tmpdir(), 'tintdock-e2e-mcp-'));
  try {
    writePreferences(home, format);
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

    const client = new Client({ name: `tintdock-e2e-${label}`, version: '1.0.0' });
    await client.connect(transport);
    try {
      assert.deepEqual(client.getServerVersion(), { name: 'TintDock', version: '6.2' });
      assert.deepEqual(client.getServerCapabilities(), { tools: {} });
      const version = client.getNegotiatedProtocolVersion?.() ?? negotiated;
      console.log(`${label}: connected, negotiated protocol revision ${version}`);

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

      await client.ping();
    } finally {
      await client.close();
    }

    const record = JSON.parse(readFileSync(
      path.join(home, 'Library', 'Application Support', 'TintDock', 'ai-tool-last-used.json'),
      'utf8'));
    assert.deepEqual(Object.keys(record), [`e2e-${label}`]);
    assert.ok(Math.abs(record[`e2e-${label}`] - Date.now()) < 60_000, 'a current time in ms');
    assert.match(stderr, new RegExp(`started for client 'e2e-${label}'`));
    console.log(`${label}: ok`);
  } finally {
    rmSync(home, { recursive: true, force: true });
  }
}

const watchdog = setTimeout(() => {
  console.error('mcp_sdk_test: timed out');
  process.exit(1);
}, 60_000);

try {
  const v1 = await import('@modelcontextprotocol/sdk/client/index.js');
  const v1stdio = await import('@modelcontextprotocol/sdk/client/stdio.js');
  await exercise('sdk-1.x', v1.Client, v1stdio.StdioClientTransport, 'binary');

  const v2 = await import('@modelcontextprotocol/client');
  const v2stdio = await import('@modelcontextprotocol/client/stdio');
  await exercise('client-2.x', v2.Client, v2stdio.StdioClientTransport, 'xml');
} catch (error) {
  console.error('mcp_sdk_test: FAILED:', error);
  process.exit(1);
}
clearTimeout(watchdog);
console.log('mcp_sdk_test: all passed');

// The peer TintdockMCP is measured against: the same three palette tools over the same
// preference file, written the way an MCP server is ordinarily written with the official
// TypeScript SDK (McpServer over stdio, zod input schemas). Like TintdockMCP it reads the
// preference file afresh on every call and records the calling tool in the usage record before
// each call, so both do the same work per request.
//
// The preference file is a binary property list (the form the main application and
// TintDockHelper write); bplist-parser, pinned in package.json, reads it.
//
// Usage: node reference_server.mjs [--client NAME]     (HOME decides which files are read)

import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { parseBuffer } from 'bplist-parser';
import { McpServer } from '@modelcontextprotocol/sdk/server/mcp.js';
import { StdioServerTransport } from '@modelcontextprotocol/sdk/server/stdio.js';
import { z } from 'zod';

const APP_DOMAIN = process.env.TINTDOCK_BENCH_APP_DOMAIN || 'com.tintdock.Tintdock';
const home = os.homedir();
const plistPath = path.join(home, 'Library', 'Preferences', `${APP_DOMAIN}.plist`);
const lastUsedPath = path.join(home, 'Library', 'Application Support', 'TintDock',
                               'ai-tool-last-used.json');
const clientIndex = process.argv.indexOf('--client');
const clientId = clientIndex >= 0 && clientIndex + 1 < process.argv.length
  ? process.argv[clientIndex + 1] : 'unknown';

const NO_BRAND = 'No palettes are saved in TintDock yet, so there is no brand palette to report. ' +
  'This is a real empty state, not an error to work around — do not invent colors.';
const NO_MATCH = 'No palette matched. Call list_palettes to see what exists.';

function readPreferences() {
  try {
    const [root] = parseBuffer(fs.readFileSync(plistPath));
    return root && typeof root === 'object' && !Array.isArray(root) ? root : null;
  } catch {
    return null;
  }
}

function isString(v) { return typeof v === 'string'; }

function readPalettes() {
  const prefs = readPreferences();
  const data = prefs?.colorTemplates;
  if (!Buffer.isBuffer(data)) return [];
  let list;
  try { list = JSON.parse(data.toString('utf8')); } catch { return []; }
  if (!Array.isArray(list)) return [];
  const palettes = [];
  for (const t of list) {
    if (!t || typeof t !== 'object' || !isString(t.id) || !isString(t.name) ||
        !Array.isArray(t.colors)) return [];
    const colors = [];
    for (const c of t.colors) {
      if (!c || typeof c !== 'object' || !isString(c.id) || !isString(c.name) ||
          !isString(c.hex)) return [];
      colors.push({ id: c.id, name: c.name, hex: c.hex });
    }
    palettes.push({ id: t.id, name: t.name, colors });
  }
  return palettes;
}

function brandPalette() {
  const palettes = readPalettes();
  if (palettes.length === 0) return null;
  const prefs = readPreferences();
  if (!prefs) return palettes[0];
  for (const key of ['brandTemplateId', 'activeTemplateId']) {
    if (isString(prefs[key])) {
      const hit = palettes.find(p => p.id === prefs[key]);
      if (hit) return hit;
    }
  }
  return palettes[0];
}

function hexChannels(text) {
  const body = text.startsWith('#') ? text.slice(1) : text;
  if (!/^[0-9A-Fa-f]{6}$/.test(body)) return null;
  return [0, 2, 4].map(i => parseInt(body.slice(i, i + 2), 16));
}

function relativeLuminance(hex) {
  const rgb = hexChannels(hex.trim());
  if (!rgb) return null;
  const [r, g, b] = rgb.map(v => {
    const c = v / 255;
    return c <= 0.03928 ? c / 12.92 : Math.pow((c + 0.055) / 1.055, 2.4);
  });
  return 0.2126 * r + 0.7152 * g + 0.0722 * b;
}

function contrastRatio(a, b) {
  return (Math.max(a, b) + 0.05) / (Math.min(a, b) + 0.05);
}

function rgbValues(hex) {
  return hexChannels(hex.replace(/^[\p{Zs}\t]+|[\p{Zs}\t]+$/gu, ''));
}

function colorReport(color, paletteHexes) {
  const own = color.hex.toUpperCase();
  const seen = new Set();
  const candidates = [];
  for (const h of [...paletteHexes.filter(h => h !== own), '#FFFFFF', '#000000']) {
    if (h === own || seen.has(h)) continue;
    seen.add(h);
    candidates.push(h);
  }
  const readable = [];
  const hard = [];
  const lum = relativeLuminance(own);
  for (const c of candidates) {
    const other = relativeLuminance(c);
    if (lum === null || other === null) { hard.push(c); continue; }
    const ratio = contrastRatio(lum, other);
    if (ratio >= 4.5) readable.push(c);
    else if (ratio < 3.0) hard.push(c);
  }
  const entry = { id: color.id, name: color.name, hex: own, readableAsTextOn: readable,
                  hardToReadOn: hard };
  const rgb = rgbValues(color.hex);
  if (rgb) entry.rgb = rgb;
  return entry;
}

function paletteReport(palette, isBrand) {
  const hexes = palette.colors.map(c => c.hex.toUpperCase());
  return { id: palette.id, name: palette.name, source: 'local', isBrand,
           colors: palette.colors.map(c => colorReport(c, hexes)) };
}

function sortKeys(value) {
  if (Array.isArray(value)) return value.map(sortKeys);
  if (value && typeof value === 'object') {
    return Object.fromEntries(Object.keys(value).sort().map(k => [k, sortKeys(value[k])]));
  }
  return value;
}

function textResult(payload) {
  return { content: [{ type: 'text', text: JSON.stringify(sortKeys(payload), null, 2) }] };
}

function errorResult(message) {
  return { content: [{ type: 'text', text: message }], isError: true };
}

function recordUsage() {
  let map = {};
  try {
    const parsed = JSON.parse(fs.readFileSync(lastUsedPath, 'utf8'));
    if (parsed && typeof parsed === 'object' && !Array.isArray(parsed) &&
        Object.values(parsed).every(v => typeof v === 'number')) map = parsed;
  } catch { /* a missing or damaged record starts afresh */ }
  map[clientId] = Date.now();
  try {
    fs.mkdirSync(path.dirname(lastUsedPath), { recursive: true });
    const tmp = `${lastUsedPath}.${process.pid}.tmp`;
    fs.writeFileSync(tmp, JSON.stringify(map));
    fs.renameSync(tmp, lastUsedPath);
  } catch { /* the record never fails a call */ }
}

const server = new McpServer({ name: 'TintDock', version: '6.2' });

server.registerTool('get_brand_palette', {
  description: "The user's brand color palette: the colors they chose as theirs, with hex/RGB " +
    'values and guidance on which color pairs are readable as text.',
  inputSchema: {},
}, async () => {
  recordUsage();
  const brand = brandPalette();
  return brand ? textResult(paletteReport(brand, true)) : errorResult(NO_BRAND);
});

server.registerTool('list_palettes', {
  description: 'All color palettes the user has saved, as id/name summaries. Use get_palette ' +
    'for the colors.',
  inputSchema: {},
}, async () => {
  recordUsage();
  const brand = brandPalette();
  const palettes = readPalettes().map(p => ({
    id: p.id, name: p.name, colorCount: p.colors.length, isBrand: !!brand && p.id === brand.id,
  }));
  return textResult({ palettes, source: 'local' });
});

server.registerTool('get_palette', {
  description: 'One saved palette by id or name (id wins when both are given; first stored ' +
    'match wins for duplicate names).',
  inputSchema: {
    id: z.string().optional().describe('Palette id from list_palettes'),
    name: z.string().optional().describe('Palette name'),
  },
}, async ({ id, name }) => {
  recordUsage();
  const palettes = readPalettes();
  const match = id !== undefined ? palettes.find(p => p.id === id)
                                 : name !== undefined ? palettes.find(p => p.name === name)
                                                      : undefined;
  if (!match) return errorResult(NO_MATCH);
  const brand = brandPalette();
  return textResult(paletteReport(match, !!brand && brand.id === match.id));
});

process.stderr.write(`reference server started for client '${clientId}'\n`);
await server.connect(new StdioServerTransport());

// The sandbox the MCP end-to-end tests run TintdockMCP in: a temporary HOME holding a sample
// preference file with two palettes, one of them the brand palette.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { copyFileSync, mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';

export const BRAND_ID = 'A1B2C3D4-0000-4000-8000-000000000001';
export const OTHER_ID = 'a1b2c3d4-0000-4000-8000-000000000002';  // stored in lower case, kept as is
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

// The preference file in each format, written once by Python's plistlib (a writer of its own,
// not ours) into a folder kept for the process's life.
let samples;
function sampleFiles() {
  if (samples) return samples;
  const dir = mkdtempSync(path.join(tmpdir(), 'tintdock-e2e-mcp-samples-'));
  process.on('exit', () => rmSync(dir, { recursive: true, force: true }));
  samples = { binary: path.join(dir, 'binary.plist'), xml: path.join(dir, 'xml.plist') };
  const script = `
import plistlib, sys
prefs = {"colorTemplates": sys.argv[1].encode("utf-8"), "brandTemplateId": sys.argv[2],
         "activeTemplateId": sys.argv[3]}
for name, fmt in ((sys.argv[4], plistlib.FMT_BINARY), (sys.argv[5], plistlib.FMT_XML)):
    with open(name, "wb") as f:
        plistlib.dump(prefs, f, fmt=fmt)
`;
  const run = spawnSync('python3', ['-c', script, JSON.stringify(templates), BRAND_ID, OTHER_ID,
                                    samples.binary, samples.xml], { encoding: 'utf8' });
  assert.equal(run.status, 0, `python3 failed: ${run.stderr}`);
  return samples;
}

// A new temporary HOME holding the preference file of `appDomain` in `format` ('binary' or
// 'xml'). The caller removes it.
export function makeHome(appDomain, format) {
  const home = mkdtempSync(path.join(tmpdir(), 'tintdock-e2e-mcp-'));
  const file = path.join(home, 'Library', 'Preferences', `${appDomain}.plist`);
  mkdirSync(path.dirname(file), { recursive: true });
  copyFileSync(sampleFiles()[format], file);
  return home;
}

// Read-only view of the colour templates that the main application keeps in its preference
// file. Every call reads the regular preference file afresh, so every answer is current; the
// decoded palettes are kept only to be reused while the file's bytes stay exactly the same.
// Nothing is ever written, and no failure is reported: whatever cannot be read counts as no
// palettes. One thread per reader.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tintdock::mcp {

struct PaletteColor {
  std::string id;  // as stored, never parsed or case-folded
  std::string name;
  std::string hex;  // as stored; interpreted only by the colour analysis
};

struct Palette {
  std::string id;  // as stored: plain text, not necessarily UUID text
  std::string name;
  std::vector<PaletteColor> colors;
};

// The palettes and the brand choice taken from one read of the file, so the two always agree
// and a tool call decodes the file once.
struct PaletteSnapshot {
  // All stored palettes in stored order; empty when the file is missing, unreadable, not a
  // property list, has no data under colorTemplates, or that data does not decode.
  std::vector<Palette> palettes;
  std::optional<size_t> brandIndex;  // index into palettes of the brand palette

  // The user's brand palette: the first palette whose id equals brandTemplateId, else the
  // first whose id equals activeTemplateId, else the first palette. Nothing when no palettes
  // are stored.
  const Palette* brandPalette() const { return brandIndex ? &palettes[*brandIndex] : nullptr; }
};

// The last file decoded: its bytes and what they decode to. The snapshot is a function of the
// bytes alone, so while the file holds the same bytes it is the answer without decoding again.
// Holds one copy of the file and its records at most.
struct PaletteCache {
  bool filled = false;
  std::string fileBytes;
  PaletteSnapshot snapshot;
  size_t decodes = 0;  // how often the bytes differed and were decoded (for tests)
};

struct PaletteReader {
  std::string plistPath;  // home + "/Library/Preferences/" + app domain + ".plist"
  // Not part of the reader's value: a cache that every read refreshes or reuses.
  mutable PaletteCache cache = {};
};

// Decodes the stored JSON form of the templates. All or nothing: one element of a wrong shape
// anywhere yields nothing. The two colour flags and unknown keys are not looked at.
// `readableAfter` as for json::Document::parse (padding after the text spares a copy).
std::optional<std::vector<Palette>> decodePalettes(std::string_view json, size_t readableAfter = 0);

// The snapshot of a preference file's bytes: no palettes when they are not a property list,
// have no data under colorTemplates, or that data does not decode.
PaletteSnapshot decodeSnapshot(std::string_view fileBytes);

// Reads the file and returns its snapshot, decoding only when the bytes differ from the last
// ones decoded. The reference stays valid until the reader's next read.
const PaletteSnapshot& readPaletteSnapshot(const PaletteReader& reader);

}  // namespace tintdock::mcp

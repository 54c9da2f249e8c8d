// Property-list reader, binary and XML: whatever parses must write back as binary and read
// back to an equal value.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "plist.h"

// A binary file with a dictionary on top, rewritten with its first key set, a key added and
// its last key removed, reads back as decoding, changing and writing the whole file gives.
static void expectRewriteKeepsValue(std::string_view bytes,
                                    const tintdock::plist::ParseResult& whole,
                                    const tintdock::plist::Limits& limits) {
  using namespace tintdock::plist;
  const Dictionary* dict = whole.root->dictionary();
  if (whole.format != Format::Binary || !dict) return;
  const std::string first = dict->empty() ? "first" : dict->front().first.text;
  const std::string last = dict->empty() ? "none" : dict->back().first.text;
  const std::vector<KeyChange> changes = {
      {first, makeReal(1.5)}, {"added", makeString("\u00e9t\u00e9")}, {last, nullptr}};
  Dictionary entries = *dict;
  applyChanges(entries, changes);
  const std::optional<std::string> decoded = writeBinary(Value{std::move(entries)}, limits);
  const std::optional<std::string> copied = rewriteBinary(bytes, changes);
  if (!decoded) return;
  if (!copied) abort();
  const ParseResult expected = parse(*decoded, limits);
  const ParseResult got = parse(*copied, limits);
  if (!expected.root) return;
  if (!got.root || !equal(*expected.root, *got.root)) abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tintdock::plist;
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  Limits limits;
  limits.maxObjects = 100'000;  // keeps one input's work small; the bounds are what is tested
  ParseResult first = parse(bytes, limits);
  if (!first.root) return 0;
  expectRewriteKeepsValue(bytes, first, limits);
  std::optional<std::string> written = writeBinary(*first.root, limits);
  if (!written) return 0;  // e.g. deeper than the writer allows: refused, not crashed
  ParseResult second = parse(*written, limits);
  if (!second.root || !equal(*first.root, *second.root)) abort();
  return 0;
}

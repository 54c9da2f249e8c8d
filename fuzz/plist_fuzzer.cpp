// Property-list reader, binary and XML: whatever parses must write back as binary and read
// back to an equal value; reading only some top-level keys must refuse exactly what the whole
// read refuses and otherwise give the whole read's entries of those keys.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "plist.h"

namespace {

using namespace tintdock::plist;

// The whole read's dictionary cut down to `keys` (the whole value when it is no dictionary).
ValuePtr onlyKeys(const ValuePtr& whole, const std::vector<std::string_view>& keys) {
  const Dictionary* dict = whole->dictionary();
  if (!dict) return whole;
  Dictionary kept;
  for (const auto& entry : *dict) {
    if (std::find(keys.begin(), keys.end(), entry.first.text) != keys.end()) kept.push_back(entry);
  }
  return makeDictionary(std::move(kept));
}

void expectKeysReadAsWhole(std::string_view bytes, const ParseResult& whole,
                           const std::vector<std::string_view>& keys, const Limits& limits) {
  for (const bool owned : {false, true}) {
    const ParseResult some =
        owned ? parseKeysOwned(std::string(bytes), keys, limits) : parseKeys(bytes, keys, limits);
    if (!some.root != !whole.root) abort();
    if (whole.root && !equal(*some.root, *onlyKeys(whole.root, keys))) abort();
  }
}

}  // namespace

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
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  Limits limits;
  limits.maxObjects = 100'000;  // keeps one input's work small; the bounds are what is tested
  ParseResult first = parse(bytes, limits);

  // Key sets: none, the programs' own, and (from the whole read) the first key and every
  // other key of the file.
  std::vector<std::string_view> firstKey, alternate;
  if (const Dictionary* dict = first.root ? first.root->dictionary() : nullptr) {
    for (size_t i = 0; i < dict->size(); ++i) {
      if (i == 0) firstKey.push_back((*dict)[i].first.text);
      if (i % 2 == 0) alternate.push_back((*dict)[i].first.text);
    }
  }
  for (const auto& keys :
       {std::vector<std::string_view>{},
        std::vector<std::string_view>{"colorTemplates", "activeTemplateId", "colorLastModified"},
        firstKey, alternate}) {
    expectKeysReadAsWhole(bytes, first, keys, limits);
  }

  if (!first.root) return 0;
  expectRewriteKeepsValue(bytes, first, limits);
  std::optional<std::string> written = writeBinary(*first.root, limits);
  if (!written) return 0;  // e.g. deeper than the writer allows: refused, not crashed
  ParseResult second = parse(*written, limits);
  if (!second.root || !equal(*first.root, *second.root)) abort();
  return 0;
}

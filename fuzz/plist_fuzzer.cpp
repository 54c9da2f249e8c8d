// Property-list reader, binary and XML: whatever parses must write back as binary and read
// back to an equal value; reading only some top-level keys must accept whatever the whole read
// accepts, giving its entries of those keys, and refuse as damaged only what the whole read
// refuses. A refusal names its kind: raising the bounds never makes a damaged file read, and a
// file read under the bounds is read under larger ones (it is only ever beyond them).
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "plist/plist.h"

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

// A failure and its kind go together.
void expectKindMatches(const ParseResult& r) {
  if (!r.root != (r.failure != Failure::None)) abort();
}

// Key text is charged only for the dictionaries built, so a read of some keys may take a file
// whose whole read is beyond the bounds; in every other way it refuses what the whole read
// refuses.
void expectKeysReadAsWhole(std::string_view bytes, const ParseResult& whole,
                           const std::vector<std::string_view>& keys, const Limits& limits) {
  for (const bool owned : {false, true}) {
    const ParseResult some =
        owned ? parseKeysOwned(std::string(bytes), keys, limits) : parseKeys(bytes, keys, limits);
    expectKindMatches(some);
    if (whole.root) {
      if (!some.root || !equal(*some.root, *onlyKeys(whole.root, keys))) abort();
    } else if (some.root && whole.failure != Failure::BeyondReader) {
      abort();
    }
    if (!whole.root && whole.failure == Failure::NotPropertyList && some.root) abort();
  }
}

// The same bytes under much smaller bounds: a file the larger bounds read is read or beyond
// the smaller ones, never damaged; a file damaged under the smaller ones never reads.
void expectBoundsOnlyMakeBeyond(std::string_view bytes, const ParseResult& roomy) {
  Limits small;
  small.maxDepth = 6;
  small.maxObjects = 40;
  small.maxBytes = std::max<size_t>(64, bytes.size() / 2);
  const ParseResult tight = parse(bytes, small);
  expectKindMatches(tight);
  if (roomy.root && tight.failure == Failure::NotPropertyList) abort();
  if (tight.root && !roomy.root) abort();
  if (tight.failure == Failure::NotPropertyList && roomy.root) abort();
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
  expectKindMatches(first);
  expectBoundsOnlyMakeBeyond(bytes, first);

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

// Property-list reader, binary and XML: whatever parses must write back as binary and read
// back to an equal value.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "plist.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tintdock::plist;
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  Limits limits;
  limits.maxObjects = 100'000;  // keeps one input's work small; the bounds are what is tested
  ParseResult first = parse(bytes, limits);
  if (!first.root) return 0;
  std::optional<std::string> written = writeBinary(*first.root, limits);
  if (!written) return 0;  // e.g. deeper than the writer allows: refused, not crashed
  ParseResult second = parse(*written, limits);
  if (!second.root || !equal(*first.root, *second.root)) abort();
  return 0;
}

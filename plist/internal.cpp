// The text conversions and key merging that the readers and writers share.
#include "plist/internal.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <unordered_map>
#include <unordered_set>

#include "unicode/utf8_decoder.h"

namespace tintdock::plist {

namespace detail {

bool isAscii(std::string_view text) {
  // Eight bytes at a time: any byte with its top bit set.
  size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    uint64_t word;
    std::memcpy(&word, text.data() + i, 8);
    if (word & 0x8080808080808080ull) return false;
  }
  for (; i < text.size(); ++i) {
    if (static_cast<unsigned char>(text[i]) >= 0x80) return false;
  }
  return true;
}

std::u16string utf8ToUtf16(std::string_view text) {
  // At most one code unit per byte (four bytes make a surrogate pair).
  std::u16string out(text.size(), u'\0');
  size_t used = 0;
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    const unicode::utf8::Decoded d = unicode::utf8::decode(text, i);
    char32_t cp = d.codePoint;
    size_t len = d.length;
    if (cp == unicode::utf8::kInvalid) {
      // A malformed sequence: replace its lead byte and resynchronise on the next byte that is
      // not a continuation byte (at most as many as the lead byte announces).
      cp = 0xFFFD;
      const size_t most = std::max<size_t>(unicode::utf8::sequenceLength(p[i]), 1) - 1;
      len = 1;
      while (len <= most && i + len < n && unicode::utf8::isContinuation(p[i + len])) ++len;
    }
    if (cp >= 0x10000) {
      out[used++] = static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
      out[used++] = static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      out[used++] = static_cast<char16_t>(cp);
    }
    i += len;
  }
  out.resize(used);
  return out;
}

bool utf16Spells(std::u16string_view units, std::string_view text) {
  char buf[unicode::utf8::kMaxSequence];
  size_t at = 0;
  for (size_t i = 0; i < units.size(); ++i) {
    char32_t cp = units[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
        units[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (units[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = 0xFFFD;
    }
    if (cp < 0x80) {
      if (at >= text.size() || text[at] != static_cast<char>(cp)) return false;
      ++at;
      continue;
    }
    const size_t n = static_cast<size_t>(unicode::utf8::put(buf, cp) - buf);
    if (text.substr(at, n) != std::string_view(buf, n)) return false;
    at += n;
  }
  return at == text.size();
}

bool sameKey(const String& a, const String& b) {
  if (a.text != b.text) return false;
  if (a.utf16 && b.utf16) return *a.utf16 == *b.utf16;
  return true;
}

void mergeRepeatedKeys(Dictionary& dict) {
  if (dict.size() < 2) return;
  bool repeated = false;
  if (dict.size() <= 16) {
    for (size_t i = 1; i < dict.size() && !repeated; ++i) {
      for (size_t j = 0; j < i; ++j) {
        if (sameKey(dict[i].first, dict[j].first)) {
          repeated = true;
          break;
        }
      }
    }
  } else {
    IndexTable seen(dict.size());
    for (size_t i = 0; i < dict.size() && !repeated; ++i) {
      const std::string_view text = dict[i].first.text;
      repeated = seen.findOrInsert(i, std::hash<std::string_view>()(text),
                                   [&](uint64_t j) { return dict[j].first.text == text; }) != i;
    }
  }
  if (!repeated) return;

  // Rare path: rebuild, remembering where each key text first went.
  Dictionary merged;
  merged.reserve(dict.size());
  std::unordered_multimap<std::string, size_t> positions;
  for (auto& entry : dict) {
    bool found = false;
    auto range = positions.equal_range(entry.first.text);
    for (auto it = range.first; it != range.second; ++it) {
      if (sameKey(merged[it->second].first, entry.first)) {
        merged[it->second].second = std::move(entry.second);
        found = true;
        break;
      }
    }
    if (!found) {
      positions.emplace(entry.first.text, merged.size());
      merged.push_back(std::move(entry));
    }
  }
  dict = std::move(merged);
}

}  // namespace detail

}  // namespace tintdock::plist

// Pieces shared by the property-list reader and writer sources; not part of the public API.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "plist.h"

namespace tintdock::plist::detail {

ParseResult parseBinary(std::string_view bytes, const Limits& limits);
ParseResult parseXml(std::string_view bytes, const Limits& limits);

// UTF-16 code units to UTF-8; a lone surrogate becomes U+FFFD.
std::string utf16ToUtf8(std::u16string_view units);
// UTF-8 to UTF-16 code units; a malformed sequence becomes U+FFFD.
std::u16string utf8ToUtf16(std::string_view text);
bool isAscii(std::string_view text);
// Whether the code units, read as UTF-16 (lone surrogates as U+FFFD), spell exactly `text`.
bool utf16Spells(std::u16string_view units, std::string_view text);

// An open-addressing set of object numbers whose equality and hash the caller supplies; used
// to unique strings and scalars without a heap node per entry.
class IndexTable {
 public:
  static constexpr uint64_t kEmpty = ~uint64_t{0};

  explicit IndexTable(size_t expected = 16) {
    size_t n = 16;
    while (n < expected * 2) n *= 2;
    slots_.assign(n, Slot{0, kEmpty});
  }

  // The stored number that `same` finds equal to `candidate` (of hash `hash`), or else
  // `candidate`, which is then stored.
  template <class Same>
  uint64_t findOrInsert(uint64_t candidate, size_t hash, Same&& same) {
    if ((size_ + 1) * 2 > slots_.size()) grow();
    const size_t mask = slots_.size() - 1;
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
      Slot& slot = slots_[i];
      if (slot.index == kEmpty) {
        slot = Slot{hash, candidate};
        ++size_;
        return candidate;
      }
      if (slot.hash == hash && same(slot.index)) return slot.index;
    }
  }

 private:
  struct Slot {
    size_t hash;
    uint64_t index;
  };

  void grow() {
    std::vector<Slot> old(slots_.size() * 2, Slot{0, kEmpty});
    old.swap(slots_);
    const size_t mask = slots_.size() - 1;
    for (const Slot& s : old) {
      if (s.index == kEmpty) continue;
      size_t i = s.hash & mask;
      while (slots_[i].index != kEmpty) i = (i + 1) & mask;
      slots_[i] = s;
    }
  }

  std::vector<Slot> slots_;
  size_t size_ = 0;
};

// Two keys are the same key when their text is equal and, if both came from UTF-16 objects,
// their code units are equal too (lone surrogates all read as U+FFFD in the text).
bool sameKey(const String& a, const String& b);

// A dictionary that names one key twice keeps one entry for it, at the first position, with
// the last value, as other readers of these files do; lookups and rewrites then agree with them.
void mergeRepeatedKeys(Dictionary& dict);

template <class T>
ValuePtr makeValue(T&& payload) {
  auto value = std::make_shared<Value>();
  value->v = std::forward<T>(payload);
  return value;
}

}  // namespace tintdock::plist::detail

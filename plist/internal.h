// Pieces shared by the property-list reader and writer sources; not part of the public API.
#pragma once

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "plist/plist.h"

namespace tintdock::plist::detail {

// A big-endian number of `n` bytes at `p`.
inline __attribute__((always_inline)) uint64_t readBigEndian(const unsigned char* p, size_t n) {
  // References and offsets are 1 to 8 bytes wide; the usual widths take one load each.
  uint16_t v16;
  uint32_t v32;
  uint64_t v64;
  switch (n) {
    case 1:
      return p[0];
    case 2:
      std::memcpy(&v16, p, 2);
      return __builtin_bswap16(v16);
    case 4:
      std::memcpy(&v32, p, 4);
      return __builtin_bswap32(v32);
    case 8:
      std::memcpy(&v64, p, 8);
      return __builtin_bswap64(v64);
    default:
      break;
  }
  uint64_t v = 0;
  for (size_t i = 0; i < n; ++i) v = (v << 8) | p[i];
  return v;
}

// Bytes needed for numbers up to `max` (1, 2, 4 or 8).
inline unsigned bytesFor(uint64_t max) {
  if (max < (uint64_t{1} << 8)) return 1;
  if (max < (uint64_t{1} << 16)) return 2;
  if (max < (uint64_t{1} << 32)) return 4;
  return 8;
}

// Writes `v` as `n` big-endian bytes at `at` and returns the end.
inline char* putBigEndian(char* at, uint64_t v, unsigned n) {
  switch (n) {
    case 1:
      *at = static_cast<char>(v);
      return at + 1;
    case 2: {
      const uint16_t b = __builtin_bswap16(static_cast<uint16_t>(v));
      std::memcpy(at, &b, 2);
      return at + 2;
    }
    case 4: {
      const uint32_t b = __builtin_bswap32(static_cast<uint32_t>(v));
      std::memcpy(at, &b, 4);
      return at + 4;
    }
    default: {
      const uint64_t b = __builtin_bswap64(v);
      std::memcpy(at, &b, 8);
      return at + 8;
    }
  }
}

// The binary format's frame: an 8-byte header, the objects, a table of object offsets and a
// 32-byte trailer that locates the table and the top object.
constexpr std::string_view kMagic = "bplist00";
constexpr size_t kTrailerSize = 32;

// Widths the format allows for references and offsets: any from 1 to 8 bytes (writers use
// 1, 2, 4 or 8; some older ones wrote 3).
inline bool isIntSize(uint64_t n) { return n >= 1 && n <= 8; }

// The size of a counted marker (putCountedMarker) for `count`.
inline uint64_t countedMarkerSize(uint64_t count) { return count < 15 ? 1 : 2 + bytesFor(count); }

// A marker of `kind` (its high nibble) and `count`: in the low nibble below 15, else 0xF and
// an integer object. Returns the end.
inline char* putCountedMarker(char* at, unsigned char kind, uint64_t count) {
  if (count < 15) {
    *at++ = static_cast<char>(kind | count);
    return at;
  }
  *at++ = static_cast<char>(kind | 0x0F);
  const unsigned n = bytesFor(count);
  *at++ = static_cast<char>(0x10 | std::countr_zero(n));
  return putBigEndian(at, count, n);
}

struct Trailer {
  unsigned offsetSize = 0;  // width of each entry of the offset table
  unsigned refSize = 0;     // width of each reference inside a container
  uint64_t numObjects = 0;
  uint64_t top = 0;
  uint64_t tableOffset = 0;
};

// The trailer of `bytes` as stored, or nothing when they are too short to hold the header,
// one object and the trailer, or lack the header. Its fields are left for the caller to check.
inline std::optional<Trailer> readTrailer(std::string_view bytes) {
  if (bytes.size() < kMagic.size() + 1 + 1 + kTrailerSize ||
      bytes.substr(0, kMagic.size()) != kMagic) {
    return std::nullopt;
  }
  const auto* t =
      reinterpret_cast<const unsigned char*>(bytes.data()) + bytes.size() - kTrailerSize;
  return Trailer{t[6], t[7], readBigEndian(t + 8, 8), readBigEndian(t + 16, 8),
                 readBigEndian(t + 24, 8)};
}

// Writes `trailer` as the format's last 32 bytes at `at`.
inline void writeTrailer(char* at, const Trailer& trailer) {
  std::memset(at, 0, 6);
  at[6] = static_cast<char>(trailer.offsetSize);
  at[7] = static_cast<char>(trailer.refSize);
  at = putBigEndian(at + 8, trailer.numObjects, 8);
  at = putBigEndian(at, trailer.top, 8);
  putBigEndian(at, trailer.tableOffset, 8);
}

// `owned`, when given, holds `bytes` and may be taken over by the largest data value.
ParseResult parseBinary(std::string_view bytes, const Limits& limits, std::string* owned = nullptr);
// The same, building only the top-level dictionary's entries of `keys` (parseKeys).
ParseResult parseBinaryKeys(std::string_view bytes, std::span<const std::string_view> keys,
                            const Limits& limits, std::string* owned = nullptr);
ParseResult parseXml(std::string_view bytes, const Limits& limits);

// `count` big-endian UTF-16 code units at `p` as a string. The code units are kept beside the
// UTF-8 text only where the text alone would not give them back when written: a lone
// surrogate (read as U+FFFD), or a text of ASCII only (written in the one-byte form).
String readUtf16(const unsigned char* p, uint64_t count);
// UTF-8 to UTF-16 code units; a malformed sequence becomes U+FFFD.
std::u16string utf8ToUtf16(std::string_view text);
bool isAscii(std::string_view text);
// Whether the code units, read as UTF-16 (lone surrogates as U+FFFD), spell exactly `text`.
bool utf16Spells(std::u16string_view units, std::string_view text);

// An open-addressing set of object numbers (below 2^32 - 1) whose equality and hash the caller
// supplies; used to unique strings and scalars without a heap node per entry. A slot is eight
// bytes, so a table for a large file stays small.
class IndexTable {
 public:
  static constexpr uint32_t kEmpty = ~uint32_t{0};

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
        slot = Slot{static_cast<uint32_t>(hash), static_cast<uint32_t>(candidate)};
        ++size_;
        return candidate;
      }
      if (slot.hash == static_cast<uint32_t>(hash) && same(slot.index)) return slot.index;
    }
  }

 private:
  struct Slot {
    uint32_t hash;
    uint32_t index;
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

// The nodes of one parsed file, allocated in blocks by bumping a pointer instead of one heap
// allocation each. Every node still has its own reference count (use_count() keeps telling
// shared nodes from unshared ones); the arena counts the nodes it holds and frees its blocks
// when the last of them and its creator have let go. Only the parsing thread allocates; nodes
// may be released on any thread.
class ValueArena {
 public:
  // A new arena holding one reference, its creator's, given up with release().
  static ValueArena* create() { return new ValueArena; }

  void* allocate(size_t bytes, size_t align) {
    live_.fetch_add(1, std::memory_order_relaxed);
    size_t pad = (align - reinterpret_cast<uintptr_t>(next_) % align) % align;
    if (left_ < pad + bytes) {
      const size_t size = std::max(kBlock, bytes + align);
      blocks_.push_back(::operator new(size));
      next_ = static_cast<char*>(blocks_.back());
      left_ = size;
      pad = (align - reinterpret_cast<uintptr_t>(next_) % align) % align;
    }
    void* at = next_ + pad;
    next_ += pad + bytes;
    left_ -= pad + bytes;
    return at;
  }

  void release() noexcept {
    if (live_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  }

 private:
  // Blocks stay under the allocator's threshold for mapping memory of its own (128 KiB), so a
  // process that parses again reuses the freed blocks instead of faulting in fresh pages.
  static constexpr size_t kBlock = 64u << 10;

  ValueArena() = default;
  ~ValueArena() {
    for (void* block : blocks_) ::operator delete(block);
  }

  std::vector<void*> blocks_;
  char* next_ = nullptr;
  size_t left_ = 0;
  std::atomic<size_t> live_{1};
};

// The allocator that std::allocate_shared uses to place a node in a ValueArena.
template <class T>
struct ArenaAllocator {
  using value_type = T;
  ValueArena* arena;

  explicit ArenaAllocator(ValueArena* a) : arena(a) {}
  template <class U>
  ArenaAllocator(const ArenaAllocator<U>& other) : arena(other.arena) {}
  T* allocate(size_t n) { return static_cast<T*>(arena->allocate(n * sizeof(T), alignof(T))); }
  void deallocate(T*, size_t) noexcept { arena->release(); }
  template <class U>
  bool operator==(const ArenaAllocator<U>& other) const {
    return arena == other.arena;
  }
};

// Holds an arena's creator reference for the length of one parse.
class ArenaScope {
 public:
  ArenaScope() : arena_(ValueArena::create()) {}
  ~ArenaScope() { arena_->release(); }
  ArenaScope(const ArenaScope&) = delete;
  ArenaScope& operator=(const ArenaScope&) = delete;

  template <class T>
  ValuePtr make(T&& payload) const {
    auto value = std::allocate_shared<Value>(ArenaAllocator<Value>(arena_));
    value->v = std::forward<T>(payload);
    return value;
  }

  // A node whose payload the parser sets later, before anyone else sees the node.
  std::shared_ptr<Value> makeMutable() const {
    return std::allocate_shared<Value>(ArenaAllocator<Value>(arena_));
  }

 private:
  ValueArena* arena_;
};

template <class T>
ValuePtr makeValue(T&& payload) {
  auto value = std::make_shared<Value>();
  value->v = std::forward<T>(payload);
  return value;
}

}  // namespace tintdock::plist::detail

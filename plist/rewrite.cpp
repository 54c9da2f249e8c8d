// Rewriting a few top-level keys of a binary property list without decoding the rest. A
// preference file is mostly values that a write does not touch (the stored templates, the
// colour history); decoding tens of thousands of objects into nodes and encoding them again
// costs far more than moving their bytes. So the objects that the kept values reach are copied
// as they are stored: a scalar byte for byte (every integer width, float32 reals, UTF-16
// strings and UIDs keep their exact form), a container with its marker and count bytes as they
// were and its references renumbered. Objects that nothing kept reaches any more are left out,
// so the file does not grow from write to write. The top-level keys and the new values are
// encoded by the writer as one small dictionary whose objects are then copied the same way.
#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <span>

#include "plist/internal.h"
#include "plist/plist.h"

namespace tintdock::plist {

namespace {

constexpr uint32_t kUnnumbered = std::numeric_limits<uint32_t>::max();

using detail::bytesFor;
using detail::countedMarkerSize;
using detail::isIntSize;
using detail::kMagic;
using detail::kTrailerSize;
using detail::putBigEndian;
using detail::putCountedMarker;
using detail::readBigEndian;
using detail::Trailer;
using detail::writeTrailer;

// Where one stored object lies: `head` bytes of marker (and count), then `count` references
// of each of `refsPer` kinds (a container), or `head` bytes in all (a scalar).
struct Shape {
  uint64_t head = 0;
  uint64_t count = 0;
  unsigned refsPer = 0;  // 0 for a scalar, 1 for an array or set, 2 for a dictionary
};

// One binary property list whose objects are read where they lie. The file must have been
// checked: only references and offsets are bounded here, enough that a misuse cannot read
// outside the buffer; object contents are trusted to be well formed.
class Stored {
 public:
  bool open(std::string_view bytes) {
    p_ = reinterpret_cast<const unsigned char*>(bytes.data());
    size_ = bytes.size();
    const std::optional<Trailer> trailer = detail::readTrailer(bytes);
    if (!trailer) return false;
    offsetSize_ = trailer->offsetSize;
    refSize_ = trailer->refSize;
    numObjects_ = trailer->numObjects;
    top_ = trailer->top;
    tableOffset_ = trailer->tableOffset;
    return isIntSize(offsetSize_) && isIntSize(refSize_) && top_ < numObjects_ &&
           numObjects_ < kUnnumbered && tableOffset_ <= size_ - kTrailerSize &&
           numObjects_ <= (size_ - kTrailerSize - tableOffset_) / offsetSize_;
  }

  uint64_t numObjects() const { return numObjects_; }
  uint64_t top() const { return top_; }
  unsigned refSize() const { return refSize_; }

  // The offset of `object`, or nothing when it lies outside the objects.
  std::optional<uint64_t> offset(uint64_t object) const {
    if (object >= numObjects_) return std::nullopt;
    const uint64_t at = readBigEndian(p_ + tableOffset_ + object * offsetSize_, offsetSize_);
    if (at < kMagic.size() || at >= tableOffset_) return std::nullopt;
    return at;
  }

  const unsigned char* at(uint64_t offset) const { return p_ + offset; }

  std::optional<Shape> shape(uint64_t offset) const {
    const unsigned char marker = p_[offset];
    const unsigned char high = marker & 0xF0;
    const unsigned char low = marker & 0x0F;
    Shape s;
    switch (high) {
      case 0x00:
        s.head = 1;
        break;
      case 0x10:
        s.head = 1 + (uint64_t{1} << std::min<unsigned>(low, 4));
        break;
      case 0x20:
        s.head = low == 2 ? 5 : 9;
        break;
      case 0x30:
        s.head = 9;
        break;
      case 0x80:
        s.head = 2 + low;
        break;
      case 0x40:
      case 0x50:
      case 0x60:
      case 0xA0:
      case 0xC0:
      case 0xD0: {
        uint64_t count = low;
        s.head = 1;
        if (low == 0x0F) {
          if (offset + 2 > tableOffset_) return std::nullopt;
          const unsigned n = 1u << std::min<unsigned>(p_[offset + 1] & 0x0F, 3);
          s.head = 2 + n;
          if (offset + s.head > tableOffset_) return std::nullopt;
          count = readBigEndian(p_ + offset + 2, n);
        }
        if (high == 0x40 || high == 0x50 || high == 0x60) {
          const uint64_t unit = high == 0x60 ? 2 : 1;
          if (count > (tableOffset_ - offset - s.head) / unit) return std::nullopt;
          s.head += count * unit;
        } else {
          s.refsPer = high == 0xD0 ? 2 : 1;
          s.count = count;
          if (count > (tableOffset_ - offset - s.head) / refSize_ / s.refsPer) return std::nullopt;
        }
        break;
      }
      default:
        return std::nullopt;
    }
    if (s.refsPer == 0 && s.head > tableOffset_ - offset) return std::nullopt;
    return s;
  }

  // The `i`th reference of the container at `offset` of shape `s`.
  uint64_t ref(uint64_t offset, const Shape& s, uint64_t i) const {
    return readBigEndian(p_ + offset + s.head + i * refSize_, refSize_);
  }

 private:
  const unsigned char* p_ = nullptr;
  uint64_t size_ = 0;
  unsigned offsetSize_ = 0, refSize_ = 0;
  uint64_t numObjects_ = 0, top_ = 0, tableOffset_ = 0;
};

// The objects of one source that the new file keeps. They are numbered one after another in
// the order they are met, which is the order they are written.
struct Kept {
  const Stored* source;
  std::vector<uint32_t> number;  // new object number by old, or kUnnumbered
  std::vector<uint64_t> order;   // offsets of the kept objects, in the order they are written
  uint64_t first = 0;            // the number of the first kept object
  uint64_t scalarBytes = 0;      // bytes of the kept objects, references apart
  uint64_t refs = 0;             // references held by the kept containers

  explicit Kept(const Stored& s) : source(&s), number(s.numObjects(), kUnnumbered) {}

  // Numbers `root` and every object it reaches (from `next` on, which no other source may
  // take until this one is done). False on a reference or an object out of range.
  bool keep(uint64_t root, uint64_t& next, std::vector<uint64_t>& stack) {
    if (order.empty()) first = next;
    stack.assign(1, root);
    while (!stack.empty()) {
      const uint64_t object = stack.back();
      stack.pop_back();
      if (object >= number.size()) return false;
      if (number[object] != kUnnumbered) continue;
      number[object] = static_cast<uint32_t>(next++);
      const std::optional<uint64_t> offset = source->offset(object);
      if (!offset) return false;
      order.push_back(*offset);
      const std::optional<Shape> s = source->shape(*offset);
      if (!s) return false;
      scalarBytes += s->head;
      const uint64_t n = s->count * s->refsPer;
      refs += n;
      for (uint64_t i = n; i-- > 0;) {
        const uint64_t child = source->ref(*offset, *s, i);
        if (child >= number.size() || number[child] == kUnnumbered) stack.push_back(child);
      }
    }
    return true;
  }

  // Writes the kept objects at `at` (references `refSize` wide), recording each offset in the
  // table at `table` (`offsetSize` wide).
  char* write(char* at, char* base, char* table, unsigned refSize, unsigned offsetSize) const {
    char* entry = table + first * offsetSize;
    const unsigned oldRefSize = source->refSize();
    for (const uint64_t offset : order) {
      entry = putBigEndian(entry, at - base, offsetSize);
      const Shape s = *source->shape(offset);
      const unsigned char* from = source->at(offset);
      std::memcpy(at, from, s.head);
      at += s.head;
      from += s.head;
      const uint64_t n = s.count * s.refsPer;
      for (uint64_t i = 0; i < n; ++i, from += oldRefSize) {
        at = putBigEndian(at, number[readBigEndian(from, oldRefSize)], refSize);
      }
    }
    return at;
  }
};

// A key as the reader makes it of an ASCII or UTF-16 string object: the UTF-16 code units kept
// only when the text cannot give them back (a lone surrogate, or ASCII only).
std::optional<String> readKey(const Stored& file, uint64_t object) {
  const std::optional<uint64_t> offset = file.offset(object);
  if (!offset) return std::nullopt;
  const std::optional<Shape> s = file.shape(*offset);
  if (!s) return std::nullopt;
  const unsigned char* p = file.at(*offset);
  const unsigned char high = p[0] & 0xF0;
  const uint64_t countBytes =
      (p[0] & 0x0F) == 0x0F ? 1 + (uint64_t{1} << std::min<unsigned>(p[1] & 0x0F, 3)) : 0;
  const unsigned char* content = p + 1 + countBytes;
  const uint64_t length = s->head - 1 - countBytes;
  if (high == 0x50)
    return String{std::string(reinterpret_cast<const char*>(content), length), std::nullopt};
  if (high != 0x60) return std::nullopt;
  return detail::readUtf16(content, length / 2);
}

// The top dictionary on its way to the rewritten file: the stored file's top entries (repeated
// keys merged) with the changes applied, and the same entries encoded by the writer. Each
// value that the changes leave stands for the stored value it came from: the stand-ins are
// nulls told apart by address, which the writer writes as one null object that is never copied.
struct TopEntries {
  Stored file;
  uint64_t topOffset = 0;
  Shape top;
  std::shared_ptr<std::vector<Value>> standIns;
  Dictionary entries;
  std::string fresh;  // the keys and new values, encoded by the writer
  Stored added;       // over `fresh`
  uint64_t addedTopOffset = 0;
  Shape addedTop;

  // The stored entry that `value` stands for; nothing for a new value.
  std::optional<uint64_t> storedEntry(const ValuePtr& value) const {
    const Value* first = standIns->data();
    const Value* v = value.get();
    if (v < first || v >= first + top.count) return std::nullopt;
    return static_cast<uint64_t>(v - first);
  }
  // The stored value of stored entry `e`.
  uint64_t storedValue(uint64_t e) const { return file.ref(topOffset, top, top.count + e); }
  // The key and the value of entry `i` as the writer encoded them.
  uint64_t addedKey(uint64_t i) const { return added.ref(addedTopOffset, addedTop, i); }
  uint64_t addedValue(uint64_t i) const {
    return added.ref(addedTopOffset, addedTop, entries.size() + i);
  }
};

// Reads the stored top dictionary's keys into `t.entries` (repeated keys merged), each value a
// stand-in. False when the file's top object is not a dictionary or a key cannot be read.
bool readTop(std::string_view checked, TopEntries& t) {
  if (!t.file.open(checked)) return false;
  const std::optional<uint64_t> topOffset = t.file.offset(t.file.top());
  if (!topOffset) return false;
  const std::optional<Shape> top = t.file.shape(*topOffset);
  if (!top || top->refsPer != 2) return false;
  t.topOffset = *topOffset;
  t.top = *top;
  const uint64_t entryCount = top->count;
  t.standIns = std::make_shared<std::vector<Value>>(entryCount);
  t.entries.reserve(entryCount);
  for (uint64_t i = 0; i < entryCount; ++i) {
    std::optional<String> key = readKey(t.file, t.file.ref(*topOffset, *top, i));
    if (!key) return false;
    t.entries.emplace_back(std::move(*key), ValuePtr(t.standIns, &(*t.standIns)[i]));
  }
  detail::mergeRepeatedKeys(t.entries);
  return true;
}

// Encodes the keys and new values with the writer, into `t.fresh` and `t.added`.
bool encodeTop(TopEntries& t) {
  std::optional<std::string> fresh = writeBinary(Value{t.entries});
  if (!fresh) return false;
  t.fresh = std::move(*fresh);
  if (!t.added.open(t.fresh)) return false;
  t.addedTopOffset = t.added.offset(t.added.top()).value_or(0);
  const std::optional<Shape> addedTop = t.added.shape(t.addedTopOffset);
  if (!addedTop || addedTop->refsPer != 2 || addedTop->count != t.entries.size()) return false;
  t.addedTop = *addedTop;
  return true;
}

// Numbers what is kept: the new top dictionary is object 0, then the stored objects that the
// kept values reach, then the new keys and values. `next` receives the number of objects.
bool numberObjects(const TopEntries& t, Kept& kept, Kept& fromWriter, uint64_t& next) {
  const uint64_t n = t.entries.size();
  next = 1;
  std::vector<uint64_t> stack;
  for (uint64_t i = 0; i < n; ++i) {
    if (const std::optional<uint64_t> e = t.storedEntry(t.entries[i].second)) {
      if (!kept.keep(t.storedValue(*e), next, stack)) return false;
    }
  }
  for (uint64_t i = 0; i < n; ++i) {
    if (!fromWriter.keep(t.addedKey(i), next, stack)) return false;
    if (!t.storedEntry(t.entries[i].second) && !fromWriter.keep(t.addedValue(i), next, stack)) {
      return false;
    }
  }
  return true;
}

// Lays out the new file: the top dictionary, the kept stored objects, the writer's objects,
// the offset table and the trailer. Nothing when the layout does not add up.
std::optional<std::string> writeRewritten(const TopEntries& t, const Kept& kept,
                                          const Kept& fromWriter, uint64_t numObjects) {
  const uint64_t n = t.entries.size();
  const unsigned refSize = bytesFor(numObjects);
  const uint64_t topBytes = countedMarkerSize(n) + 2 * n * refSize;
  const uint64_t tableOffset = kMagic.size() + topBytes + kept.scalarBytes +
                               fromWriter.scalarBytes + (kept.refs + fromWriter.refs) * refSize;
  const unsigned offsetSize = bytesFor(tableOffset);

  std::string out(tableOffset + numObjects * offsetSize + kTrailerSize, '\0');
  char* base = out.data();
  char* table = base + tableOffset;
  char* at = std::copy(kMagic.begin(), kMagic.end(), base);
  putBigEndian(table, at - base, offsetSize);
  at = putCountedMarker(at, 0xD0, n);
  for (uint64_t i = 0; i < n; ++i) {
    at = putBigEndian(at, fromWriter.number[t.addedKey(i)], refSize);
  }
  for (uint64_t i = 0; i < n; ++i) {
    const std::optional<uint64_t> e = t.storedEntry(t.entries[i].second);
    const uint32_t value = e ? kept.number[t.storedValue(*e)] : fromWriter.number[t.addedValue(i)];
    at = putBigEndian(at, value, refSize);
  }
  at = kept.write(at, base, table, refSize, offsetSize);
  at = fromWriter.write(at, base, table, refSize, offsetSize);
  if (at != table) return std::nullopt;

  writeTrailer(table + numObjects * offsetSize,
               Trailer{offsetSize, refSize, numObjects, 0, tableOffset});
  return out;
}

}  // namespace

void applyChanges(Dictionary& dict, std::span<const KeyChange> changes) {
  for (const KeyChange& change : changes) {
    if (change.value) {
      setValue(dict, change.key, change.value);
    } else {
      // A null value removes the key, as setting a preference to nothing does.
      std::erase_if(dict, [&](const auto& entry) { return entry.first.text == change.key; });
    }
  }
}

std::optional<std::string> rewriteBinary(std::string_view checked,
                                         std::span<const KeyChange> changes) {
  TopEntries t;
  if (!readTop(checked, t)) return std::nullopt;
  applyChanges(t.entries, changes);
  if (!encodeTop(t)) return std::nullopt;
  Kept kept(t.file);
  Kept fromWriter(t.added);
  uint64_t numObjects = 0;
  if (!numberObjects(t, kept, fromWriter, numObjects)) return std::nullopt;
  return writeRewritten(t, kept, fromWriter, numObjects);
}

}  // namespace tintdock::plist

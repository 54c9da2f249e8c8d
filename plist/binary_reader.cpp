// The binary property-list format: an 8-byte header, the objects, a table of object offsets and
// a 32-byte trailer that locates the table and the top object. Containers hold references
// (object numbers) instead of their children, so one object can appear in many places, and a
// damaged or hostile file can make an object contain itself.
// The reader walks the references with an explicit stack and decodes each object number once.
#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <span>
#include <unordered_map>
#include <unordered_set>

#include "plist/internal.h"
#include "plist/plist.h"
#include "unicode/utf8_decoder.h"

namespace tintdock::plist::detail {

String readUtf16(const unsigned char* p, uint64_t count) {
  std::string text(count * 3, '\0');
  char* at = text.data();
  bool lossy = false;
  bool ascii = true;
  for (uint64_t i = 0; i < count; ++i) {
    char32_t cp = static_cast<char32_t>((p[2 * i] << 8) | p[2 * i + 1]);
    if (cp >= 0xD800 && cp <= 0xDFFF) {
      const char32_t next =
          i + 1 < count ? static_cast<char32_t>((p[2 * i + 2] << 8) | p[2 * i + 3]) : 0;
      if (cp <= 0xDBFF && next >= 0xDC00 && next <= 0xDFFF) {
        cp = 0x10000 + ((cp - 0xD800) << 10) + (next - 0xDC00);
        ++i;
      } else {
        cp = 0xFFFD;
        lossy = true;
      }
    }
    ascii = ascii && cp < 0x80;
    at = unicode::utf8::put(at, cp);
  }
  text.resize(static_cast<size_t>(at - text.data()));
  if (!lossy && !ascii) return String{std::move(text), std::nullopt};
  std::u16string units(count, u'\0');
  for (uint64_t i = 0; i < count; ++i) {
    units[i] = static_cast<char16_t>((p[2 * i] << 8) | p[2 * i + 1]);
  }
  return String{std::move(text), std::move(units)};
}

namespace {

// The length of the UTF-8 text that readUtf16 makes of `count` code units at `p`.
uint64_t utf16TextLength(const unsigned char* p, uint64_t count) {
  uint64_t length = 0;
  for (uint64_t i = 0; i < count; ++i) {
    const unsigned unit = (p[2 * i] << 8) | p[2 * i + 1];
    if (unit < 0x80) {
      length += 1;
    } else if (unit < 0x800) {
      length += 2;
    } else if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < count &&
               ((p[2 * i + 2] << 8) | p[2 * i + 3]) >= 0xDC00 &&
               ((p[2 * i + 2] << 8) | p[2 * i + 3]) <= 0xDFFF) {
      length += 4;
      ++i;
    } else {
      length += 3;  // other code units, and a lone surrogate read as U+FFFD
    }
  }
  return length;
}

class BinaryReader {
 public:
  // With `keys`, only the top-level dictionary's entries of those keys are built; every other
  // object is checked as it would be read, but no node is made for it.
  BinaryReader(std::string_view bytes, const Limits& limits, std::string* owned,
               const std::span<const std::string_view>* keys = nullptr)
      : p_(reinterpret_cast<const unsigned char*>(bytes.data())),
        size_(bytes.size()),
        limits_(limits),
        owned_(owned),
        keys_(keys) {}

  ParseResult run() {
    ParseResult result;
    result.format = Format::Binary;
    if (readTrailer()) result.root = decodeGraph();
    if (!result.root) {
      result.error = error_.empty() ? "damaged binary property list" : error_;
      result.failure = failure_;
    } else if (largest_.node) {
      // Every other object has been read from the buffer: its largest data value may now
      // take it over.
      std::memmove(owned_->data(), owned_->data() + largest_.start, largest_.count);
      owned_->resize(largest_.count);
      largest_.node->v = Data{std::move(*owned_)};
    }
    return result;
  }

 private:
  enum class State : uint8_t { New, InProgress, Done };

  struct Frame {
    uint64_t object;
    const unsigned char* refs;  // key refs then value refs for a dictionary
    uint64_t count;             // elements, or entries of a dictionary
    uint64_t next = 0;          // next ref to visit
    uint32_t height = 0;        // greatest height among the children seen so far
    bool isDictionary;
    bool build;  // whether a node is made for it (else it is only checked)
  };

  // textLength_ of an object that is not a string.
  static constexpr uint32_t kNotString = ~uint32_t{0};
  bool isString(uint64_t object) const { return textLength_[object] != kNotString; }

  bool fail(std::string message) {
    if (error_.empty()) error_ = std::move(message);
    return false;
  }
  // A bound of Limits reached: the file may be valid, only past what this reader takes.
  bool beyond(std::string message) {
    if (error_.empty()) failure_ = Failure::BeyondReader;
    return fail(std::move(message));
  }

  bool readTrailer() {
    const std::optional<Trailer> trailer =
        detail::readTrailer(std::string_view(reinterpret_cast<const char*>(p_), size_));
    if (!trailer) return fail("not a binary property list or truncated");
    offsetIntSize_ = trailer->offsetSize;
    refSize_ = trailer->refSize;
    numObjects_ = trailer->numObjects;
    topObject_ = trailer->top;
    tableOffset_ = trailer->tableOffset;
    if (!isIntSize(offsetIntSize_) || !isIntSize(refSize_)) return fail("bad trailer int sizes");
    if (numObjects_ == 0 || topObject_ >= numObjects_) return fail("bad trailer object count");
    const uint64_t tableSpace = size_ - kTrailerSize;
    // The table lies after at least one object and ends at or before the trailer; dividing
    // first keeps the size check free of overflow.
    if (tableOffset_ < kMagic.size() + 1 || tableOffset_ > tableSpace ||
        numObjects_ > (tableSpace - tableOffset_) / offsetIntSize_) {
      return fail("offset table out of range");
    }
    // Only a table that the file really holds counts against the bound.
    if (numObjects_ > limits_.maxObjects) return beyond("too many objects");
    return true;
  }

  bool objectOffset(uint64_t object, uint64_t& offset) {
    offset = readBigEndian(p_ + tableOffset_ + object * offsetIntSize_, offsetIntSize_);
    if (offset < kMagic.size() || offset >= tableOffset_) return fail("object offset out of range");
    return true;
  }

  // Bytes left for an object's content that starts at `at` (objects end where the table starts).
  uint64_t room(uint64_t at) const { return at <= tableOffset_ ? tableOffset_ - at : 0; }

  // The element count of a data, string or container object whose marker is at `offset`:
  // the low nibble, or when that is 0xF an integer object that follows. `start` receives the
  // offset of the content.
  bool readCount(uint64_t offset, uint64_t& count, uint64_t& start) {
    const unsigned char low = p_[offset] & 0x0F;
    start = offset + 1;
    if (low != 0x0F) {
      count = low;
      return true;
    }
    if (room(start) < 1) return fail("truncated object");
    const unsigned char marker = p_[start];
    if ((marker & 0xF0) != 0x10 || (marker & 0x0F) > 3) return fail("bad object length");
    const uint64_t n = uint64_t{1} << (marker & 0x0F);
    if (room(start + 1) < n) return fail("truncated object");
    count = readBigEndian(p_ + start + 1, n);
    start += 1 + n;
    return true;
  }

  bool isContainerMarker(unsigned char marker) const {
    const unsigned char high = marker & 0xF0;
    return high == 0xA0 || high == 0xC0 || high == 0xD0;
  }

  uint64_t refAt(const unsigned char* refs, uint64_t i) const {
    return readBigEndian(refs + i * refSize_, refSize_);
  }

  template <class T>
  ValuePtr make(T&& payload) {
    return arena_.make(std::forward<T>(payload));
  }

  // Decodes a non-container object into objects_ (when `build`) and records whether it is a
  // string, and its text's length, in textLength_. Checked alike whether built or not.
  bool decodeScalar(uint64_t object, uint64_t offset, bool build) {
    const unsigned char marker = p_[offset];
    // Where the node goes; null when the object is only checked.
    ValuePtr* out = build ? &objects_[object] : nullptr;
    switch (marker & 0xF0) {
      case 0x00:
        return decodeSingleton(marker, out);
      case 0x10:
        return decodeInteger(offset, out);
      case 0x20:
      case 0x30:
        return decodeRealOrDate(offset, out);
      case 0x40:
      case 0x50:
      case 0x60:
        return decodeBytes(object, offset, out);
      case 0x80:
        return decodeUid(offset, out);
      default:
        return unknownType();
    }
  }

  bool unknownType() { return fail("unknown object type"); }

  // False, true, null, and fill (padding, never a real value), which reads as null.
  bool decodeSingleton(unsigned char marker, ValuePtr* out) {
    if (marker == 0x08 || marker == 0x09) {
      if (out) *out = make(marker == 0x09);
      return true;
    }
    if (marker == 0x00 || marker == 0x0F) {
      if (out) *out = make(Null{});
      return true;
    }
    return unknownType();
  }

  // An integer of 1, 2, 4, 8 or 16 bytes; up to 4 bytes unsigned, 8 signed, 16 as 128 bits.
  bool decodeInteger(uint64_t offset, ValuePtr* out) {
    const unsigned char low = p_[offset] & 0x0F;
    if (low > 4) return unknownType();
    const unsigned char* body = p_ + offset + 1;
    const uint64_t n = uint64_t{1} << low;
    if (room(offset + 1) < n) return fail("truncated object");
    if (!out) return true;
    Integer i;
    if (n <= 4) {
      i.value = readBigEndian(body, n);
    } else if (n == 8) {
      i.value = static_cast<int64_t>(readBigEndian(body, 8));
    } else {
      const unsigned __int128 hi = readBigEndian(body, 8);
      const unsigned __int128 lo = readBigEndian(body + 8, 8);
      i.value = static_cast<__int128>((hi << 64) | lo);
    }
    *out = make(i);
    return true;
  }

  // A 4-byte or 8-byte real (0x22, 0x23), or a date: an 8-byte real (0x33).
  bool decodeRealOrDate(uint64_t offset, ValuePtr* out) {
    const unsigned char marker = p_[offset];
    const unsigned char* body = p_ + offset + 1;
    const uint64_t avail = room(offset + 1);
    if (marker == 0x22) {
      if (avail < 4) return fail("truncated object");
      const auto bits = static_cast<uint32_t>(readBigEndian(body, 4));
      if (out) *out = make(Real{std::bit_cast<float>(bits), true});
      return true;
    }
    if (marker != 0x23 && marker != 0x33) return unknownType();
    if (avail < 8) return fail("truncated object");
    const double value = std::bit_cast<double>(readBigEndian(body, 8));
    if (out) *out = marker == 0x23 ? make(Real{value, false}) : make(Date{value});
    return true;
  }

  // Data (0x4_), an ASCII string (0x5_) or a UTF-16 string (0x6_, two bytes a unit).
  bool decodeBytes(uint64_t object, uint64_t offset, ValuePtr* out) {
    const unsigned char high = p_[offset] & 0xF0;
    uint64_t count = 0, start = 0;
    if (!readCount(offset, count, start)) return false;
    const uint64_t unit = high == 0x60 ? 2 : 1;
    if (count > room(start) / unit) return fail("truncated object");
    const char* content = reinterpret_cast<const char*>(p_ + start);
    if (high == 0x40) {
      if (out) *out = makeData(start, count);
      return true;
    }
    if (high == 0x50) {
      std::string_view text(content, count);
      if (!isAscii(text)) return fail("non-ASCII byte in an ASCII string");
      textLength_[object] = static_cast<uint32_t>(std::min<uint64_t>(count, kNotString - 1));
      if (out) *out = make(String{std::string(text), std::nullopt});
      return true;
    }
    textLength_[object] = static_cast<uint32_t>(
        std::min<uint64_t>(utf16TextLength(p_ + start, count), kNotString - 1));
    if (out) *out = make(readUtf16(p_ + start, count));
    return true;
  }

  // A UID of 1 to 16 bytes; one wider than 8 bytes is accepted when the value still fits.
  bool decodeUid(uint64_t offset, ValuePtr* out) {
    const unsigned char* body = p_ + offset + 1;
    const uint64_t n = uint64_t{p_[offset] & 0x0Fu} + 1;
    if (room(offset + 1) < n) return fail("truncated object");
    for (uint64_t i = 0; i + 8 < n; ++i) {
      if (body[i] != 0) return fail("UID too large");
    }
    const uint64_t skip = n > 8 ? n - 8 : 0;
    if (out) *out = make(Uid{readBigEndian(body + skip, n - skip)});
    return true;
  }

  // Data values of at least this size may take over the buffer of a file the caller gave up.
  static constexpr uint64_t kTakeOverBytes = 64u << 10;

  // A data value's node. When the caller gave up the file's buffer, the largest such value
  // (if large) gets its bytes only once the whole file is read (run()); a larger one met later
  // takes its place, and the one it displaces gets a copy of its bytes.
  ValuePtr makeData(uint64_t start, uint64_t count) {
    const char* content = reinterpret_cast<const char*>(p_ + start);
    if (owned_ == nullptr || count < kTakeOverBytes || count <= largest_.count) {
      return make(Data{std::string(content, count)});
    }
    if (largest_.node) {
      const char* displaced = reinterpret_cast<const char*>(p_ + largest_.start);
      largest_.node->v = Data{std::string(displaced, largest_.count)};
    }
    largest_ = {arena_.makeMutable(), start, count};
    return largest_.node;
  }

  // Starts decoding `object`: a scalar is finished at once, a container gets a frame.
  bool enter(uint64_t object, bool mustBeString, bool build) {
    uint64_t offset = 0;
    if (!objectOffset(object, offset)) return false;
    const unsigned char marker = p_[offset];
    if (!isContainerMarker(marker)) {
      if (!decodeScalar(object, offset, build)) return false;
      if (mustBeString && !isString(object)) return fail("dictionary key is not a string");
      state_[object] = State::Done;
      return true;
    }
    if (mustBeString) return fail("dictionary key is not a string");
    if (stack_.size() >= limits_.maxDepth) return beyond("nesting too deep");
    uint64_t count = 0, start = 0;
    if (!readCount(offset, count, start)) return false;
    const bool isDictionary = (marker & 0xF0) == 0xD0;
    const uint64_t refsPer = isDictionary ? 2 : 1;
    if (count > room(start) / refSize_ / refsPer) return fail("container out of range");
    state_[object] = State::InProgress;
    stack_.push_back(Frame{object, p_ + start, count, 0, 0, isDictionary, build});
    return true;
  }

  // Charges a dictionary's key texts to the budget for copies of keys.
  bool chargeKeys(const Frame& f) {
    for (uint64_t i = 0; i < f.count; ++i) {
      const uint32_t length = textLength_[refAt(f.refs, i)];
      if (length > keyBudget_) return beyond("too much key text");
      keyBudget_ -= length;
    }
    return true;
  }

  // All children of the top frame are decoded: build the container (or, for a frame that is
  // only checked, finish its checks).
  bool finish() {
    Frame& f = stack_.back();
    const uint32_t height = f.height + 1;
    if (height > limits_.maxDepth) return beyond("nesting too deep");
    // Keys are copied only into dictionaries that are built.
    if (f.isDictionary && f.build && !chargeKeys(f)) return false;
    if (f.build && f.isDictionary) {
      Dictionary dict;
      dict.reserve(f.count);
      for (uint64_t i = 0; i < f.count; ++i) {
        dict.emplace_back(*objects_[refAt(f.refs, i)]->string(),
                          objects_[refAt(f.refs, f.count + i)]);
      }
      mergeRepeatedKeys(dict);
      objects_[f.object] = make(std::move(dict));
    } else if (f.build) {
      Array array;
      array.reserve(f.count);
      for (uint64_t i = 0; i < f.count; ++i) array.push_back(objects_[refAt(f.refs, i)]);
      objects_[f.object] = make(std::move(array));
    }
    heights_[f.object] = height;
    state_[f.object] = State::Done;
    stack_.pop_back();
    if (!stack_.empty()) stack_.back().height = std::max(stack_.back().height, height);
    return true;
  }

  // Visits one reference of the top frame: a child already done adds its height, a new one is
  // entered (which may push a frame).
  bool visit(uint64_t child, bool isKey, bool build) {
    if (child >= numObjects_) return fail("object reference out of range");
    switch (state_[child]) {
      case State::Done:
        if (isKey && !isString(child)) return fail("dictionary key is not a string");
        stack_.back().height = std::max(stack_.back().height, heights_[child]);
        return true;
      case State::InProgress:
        return fail("object contains itself");
      case State::New:
        return enter(child, isKey, build);
    }
    return false;
  }

  // Works through the frames above the bottom `base` ones.
  bool drain(size_t base) {
    while (stack_.size() > base) {
      Frame& f = stack_.back();
      const uint64_t total = f.isDictionary ? 2 * f.count : f.count;
      if (f.next == total) {
        if (!finish()) return false;
        continue;
      }
      const bool isKey = f.isDictionary && f.next < f.count;
      const uint64_t child = refAt(f.refs, f.next++);
      if (!visit(child, isKey, f.build)) return false;  // may invalidate f
    }
    return true;
  }

  bool asked(const String& key) const {
    return std::find(keys_->begin(), keys_->end(), std::string_view(key.text)) != keys_->end();
  }

  // The top-level dictionary's frame, when only some of its entries are built: its keys are
  // read first, then the values of the asked-for keys are built, then every other value is
  // checked. An object that an asked-for value shares with another is so always built.
  ValuePtr decodeSelected() {
    const Frame top = stack_.back();
    for (uint64_t i = 0; i < top.count; ++i) {
      if (!visit(refAt(top.refs, i), true, true)) return nullptr;
    }
    std::vector<bool> wanted(top.count);
    for (uint64_t i = 0; i < top.count; ++i) {
      wanted[i] = asked(*objects_[refAt(top.refs, i)]->string());
    }
    for (const bool build : {true, false}) {
      for (uint64_t i = 0; i < top.count; ++i) {
        if (wanted[i] != build) continue;
        if (!visit(refAt(top.refs, top.count + i), false, build) || !drain(1)) return nullptr;
      }
    }
    if (stack_.back().height + 1 > limits_.maxDepth) {
      beyond("nesting too deep");
      return nullptr;
    }
    if (!chargeKeys(top)) return nullptr;
    Dictionary dict;
    for (uint64_t i = 0; i < top.count; ++i) {
      if (!wanted[i]) continue;
      dict.emplace_back(*objects_[refAt(top.refs, i)]->string(),
                        objects_[refAt(top.refs, top.count + i)]);
    }
    mergeRepeatedKeys(dict);
    stack_.pop_back();
    return make(std::move(dict));
  }

  ValuePtr decodeGraph() {
    objects_.resize(numObjects_);
    state_.assign(numObjects_, State::New);
    heights_.assign(numObjects_, 0);
    textLength_.assign(numObjects_, kNotString);
    // Dictionary keys are copied into each dictionary; a hostile file can share one long key
    // among many dictionaries, so the copies are bounded in proportion to the file.
    keyBudget_ = std::min<uint64_t>(limits_.maxBytes, uint64_t{64} * size_ + (1u << 20));
    if (!enter(topObject_, false, true)) return nullptr;
    // A top object that is not a dictionary is read whole.
    if (keys_ && !stack_.empty() && stack_.back().isDictionary) return decodeSelected();
    if (!drain(0)) return nullptr;
    return objects_[topObject_];
  }

  const unsigned char* p_;
  uint64_t size_;
  const Limits& limits_;
  std::string* owned_;  // the buffer that holds the file, when the caller gave it up
  const std::span<const std::string_view>* keys_;  // the top-level keys to build, or all
  struct {
    std::shared_ptr<Value> node;  // its bytes are set last
    uint64_t start = 0, count = 0;
  } largest_;
  uint64_t offsetIntSize_ = 0, refSize_ = 0, numObjects_ = 0, topObject_ = 0, tableOffset_ = 0;
  uint64_t keyBudget_ = 0;
  ArenaScope arena_;  // where the nodes are allocated
  std::vector<ValuePtr> objects_;
  std::vector<State> state_;
  std::vector<uint32_t> heights_;
  std::vector<uint32_t> textLength_;  // a string's UTF-8 length, or kNotString
  std::vector<Frame> stack_;
  std::string error_;
  Failure failure_ = Failure::NotPropertyList;
};

}  // namespace

ParseResult parseBinary(std::string_view bytes, const Limits& limits, std::string* owned) {
  return BinaryReader(bytes, limits, owned).run();
}

ParseResult parseBinaryKeys(std::string_view bytes, std::span<const std::string_view> keys,
                            const Limits& limits, std::string* owned) {
  return BinaryReader(bytes, limits, owned, &keys).run();
}

}  // namespace tintdock::plist::detail

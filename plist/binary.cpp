// The binary property-list format: an 8-byte header, the objects, a table of object offsets and
// a 32-byte trailer that locates the table and the top object. Containers hold references
// (object numbers) instead of their children, so one object can appear in many places, and a
// damaged or hostile file can make an object contain itself. The reader walks the references
// with an explicit stack and decodes each object number once; the writer walks the value graph
// the same way and writes each shared node once.
#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <span>
#include <unordered_map>
#include <unordered_set>

#include "plist/plist.h"
#include "plist/internal.h"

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
    at = putUtf8(at, cp);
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
    const unsigned char high = marker & 0xF0;
    const unsigned char low = marker & 0x0F;
    const unsigned char* body = p_ + offset + 1;
    const uint64_t avail = room(offset + 1);
    ValuePtr& out = objects_[object];
    switch (high) {
      case 0x00:
        if (marker == 0x08 || marker == 0x09) {
          if (build) out = make(marker == 0x09);
          return true;
        }
        // Null, and fill (padding, never a real value): both read as null.
        if (marker == 0x00 || marker == 0x0F) {
          if (build) out = make(Null{});
          return true;
        }
        break;
      case 0x10: {
        if (low > 4) break;
        const uint64_t n = uint64_t{1} << low;
        if (avail < n) return fail("truncated object");
        if (!build) return true;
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
        out = make(i);
        return true;
      }
      case 0x20:
        if (low == 2) {
          if (avail < 4) return fail("truncated object");
          const auto bits = static_cast<uint32_t>(readBigEndian(body, 4));
          if (build) out = make(Real{std::bit_cast<float>(bits), true});
          return true;
        }
        if (low == 3) {
          if (avail < 8) return fail("truncated object");
          if (build) out = make(Real{std::bit_cast<double>(readBigEndian(body, 8)), false});
          return true;
        }
        break;
      case 0x30:
        if (low != 3) break;
        if (avail < 8) return fail("truncated object");
        if (build) out = make(Date{std::bit_cast<double>(readBigEndian(body, 8))});
        return true;
      case 0x40:
      case 0x50:
      case 0x60: {
        uint64_t count = 0, start = 0;
        if (!readCount(offset, count, start)) return false;
        const uint64_t unit = high == 0x60 ? 2 : 1;
        if (count > room(start) / unit) return fail("truncated object");
        const char* content = reinterpret_cast<const char*>(p_ + start);
        if (high == 0x40) {
          if (build) out = makeData(start, count);
          return true;
        }
        if (high == 0x50) {
          std::string_view text(content, count);
          if (!isAscii(text)) return fail("non-ASCII byte in an ASCII string");
          textLength_[object] = static_cast<uint32_t>(std::min<uint64_t>(count, kNotString - 1));
          if (build) out = make(String{std::string(text), std::nullopt});
          return true;
        }
        textLength_[object] = static_cast<uint32_t>(
            std::min<uint64_t>(utf16TextLength(p_ + start, count), kNotString - 1));
        if (build) out = make(readUtf16(p_ + start, count));
        return true;
      }
      case 0x80: {
        const uint64_t n = uint64_t{low} + 1;
        if (avail < n) return fail("truncated object");
        // UIDs wider than 8 bytes are accepted when the value still fits.
        for (uint64_t i = 0; i + 8 < n; ++i) {
          if (body[i] != 0) return fail("UID too large");
        }
        const uint64_t skip = n > 8 ? n - 8 : 0;
        if (build) out = make(Uid{readBigEndian(body + skip, n - skip)});
        return true;
      }
      default:
        break;
    }
    return fail("unknown object type");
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

// ---------------------------------------------------------------------------------------------

void putBigEndian(std::string& out, uint64_t v, unsigned n) {
  for (unsigned i = n; i-- > 0;) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

using detail::putBigEndian;  // beside the overloads for a string
using detail::putCountedMarker;

void putCountedMarker(std::string& out, unsigned char high, uint64_t count) {
  const size_t at = out.size();
  out.resize(at + countedMarkerSize(count));
  putCountedMarker(out.data() + at, high, count);
}

void putUtf16(std::string& out, std::u16string_view units) {
  putCountedMarker(out, 0x60, units.size());
  const size_t at = out.size();
  out.resize(at + 2 * units.size());
  char* p = out.data() + at;
  for (char16_t u : units) p = putBigEndian(p, u, 2);
}

void putString(std::string& out, const String& s) {
  // The stored code units are kept when they still spell the text, so strings read from a
  // UTF-16 object (lone surrogates included) are written back exactly.
  if (s.utf16 && utf16Spells(*s.utf16, s.text)) {
    putUtf16(out, *s.utf16);
    return;
  }
  if (isAscii(s.text)) {
    putCountedMarker(out, 0x50, s.text.size());
    out.append(s.text);
    return;
  }
  putUtf16(out, utf8ToUtf16(s.text));
}

void putScalar(std::string& out, const Value& value) {
  std::visit(
      [&](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, Null>) {
          out.push_back('\x00');
        } else if constexpr (std::is_same_v<T, bool>) {
          out.push_back(x ? '\x09' : '\x08');
        } else if constexpr (std::is_same_v<T, Integer>) {
          const __int128 v = x.value;
          if (v >= 0 && v <= std::numeric_limits<uint32_t>::max()) {
            const unsigned n = bytesFor(static_cast<uint64_t>(v));
            out.push_back(static_cast<char>(0x10 | std::countr_zero(n)));
            putBigEndian(out, static_cast<uint64_t>(v), n);
          } else if (v >= std::numeric_limits<int64_t>::min() &&
                     v <= std::numeric_limits<int64_t>::max()) {
            out.push_back('\x13');
            putBigEndian(out, static_cast<uint64_t>(static_cast<int64_t>(v)), 8);
          } else {
            const auto u = static_cast<unsigned __int128>(v);
            out.push_back('\x14');
            putBigEndian(out, static_cast<uint64_t>(u >> 64), 8);
            putBigEndian(out, static_cast<uint64_t>(u), 8);
          }
        } else if constexpr (std::is_same_v<T, Real>) {
          if (x.isFloat32) {
            out.push_back('\x22');
            putBigEndian(out, std::bit_cast<uint32_t>(static_cast<float>(x.value)), 4);
          } else {
            out.push_back('\x23');
            putBigEndian(out, std::bit_cast<uint64_t>(x.value), 8);
          }
        } else if constexpr (std::is_same_v<T, Date>) {
          out.push_back('\x33');
          putBigEndian(out, std::bit_cast<uint64_t>(x.secondsSince2001), 8);
        } else if constexpr (std::is_same_v<T, Data>) {
          putCountedMarker(out, 0x40, x.bytes.size());
          out.append(x.bytes);
        } else if constexpr (std::is_same_v<T, String>) {
          putString(out, x);
        } else if constexpr (std::is_same_v<T, Uid>) {
          const unsigned n = bytesFor(x.value);
          out.push_back(static_cast<char>(0x80 | (n - 1)));
          putBigEndian(out, x.value, n);
        }
      },
      value.v);
}

bool isContainer(const Value& value) {
  return std::holds_alternative<Array>(value.v) || std::holds_alternative<Dictionary>(value.v);
}

class BinaryWriter {
 public:
  explicit BinaryWriter(const Limits& limits) : limits_(limits) {}

  std::optional<std::string> run(const Value& root) {
    const size_t expected = estimateObjects(root);
    scalars_ = IndexTable(expected / 2);  // keys and repeated scalars are stored once
    objects_.reserve(expected);
    children_.reserve(expected);
    if (!flatten(root)) return std::nullopt;
    return assemble();
  }

 private:
  struct Object {
    uint64_t start;   // scalar: offset of its bytes in blob_; container: first child in children_
    uint64_t length;  // scalar: byte count; container: element or entry count
    uint8_t kind;     // 0 scalar, 1 array, 2 dictionary
    // A scalar's content that follows its bytes in blob_ without being copied there (the
    // bytes of a large data value, which stay in the value until the file is assembled):
    // 1 + its index in externals_, or 0.
    uint32_t external = 0;
  };
  struct NodeInfo {
    uint64_t index;
    uint32_t height;
    bool done;
  };
  struct Frame {
    const Value* node;
    uint64_t index;
    size_t next;
    size_t scratchStart;
    uint32_t height;
    bool shared;
  };

  std::string_view externalOf(uint64_t index) const {
    const uint32_t e = objects_[index].external;
    return e ? externals_[e - 1] : std::string_view();
  }

  std::string_view bytesOf(uint64_t index) const {
    const Object& o = objects_[index];
    return std::string_view(blob_).substr(o.start, o.length);
  }

  // Encodes a scalar after the blob (followed by `external`, which is not copied) and returns
  // its object number, reusing an equal one.
  template <class Encode>
  uint64_t internScalar(Encode&& encode, std::string_view external = {}) {
    const uint64_t start = blob_.size();
    encode(blob_);
    const uint64_t index = objects_.size();
    objects_.push_back(Object{start, blob_.size() - start, 0, 0});
    // Scalars are uniqued by their encoded bytes, which keeps every value exact: equal bytes
    // decode to equal values.
    const std::string_view bytes = bytesOf(index);
    size_t hash = std::hash<std::string_view>()(bytes);
    if (!external.empty()) {
      // Large contents are told apart by their length (in `bytes`) and their two ends; equal
      // hashes are then compared in full.
      const size_t ends = std::hash<std::string_view>()(external.substr(0, 64)) ^
                          std::hash<std::string_view>()(external.substr(external.size() - 64));
      hash ^= ends * 0x9E3779B97F4A7C15ull;
    }
    const uint64_t found = scalars_.findOrInsert(index, hash, [&](uint64_t other) {
      return bytesOf(other) == bytes && externalOf(other) == external;
    });
    if (found != index) {
      objects_.pop_back();
      blob_.resize(start);
    } else if (!external.empty()) {
      externals_.push_back(external);
      objects_.back().external = static_cast<uint32_t>(externals_.size());
      externalBytes_ += external.size();
    }
    return found;
  }

  // Large data values (the stored templates) are not copied into the blob.
  static constexpr size_t kExternalBytes = 256;

  static const Data* largeData(const Value& node) {
    const Data* data = node.data();
    return data && data->bytes.size() >= kExternalBytes ? data : nullptr;
  }

  uint64_t encodeScalar(const Value& node) {
    if (const Data* data = largeData(node)) {
      return internScalar(
          [&](std::string& out) { putCountedMarker(out, 0x40, data->bytes.size()); }, data->bytes);
    }
    return internScalar([&](std::string& out) { putScalar(out, node); });
  }

  // Only nodes held from more than one place can be met twice, so only they are remembered by
  // identity (a cycle among unshared nodes, which only a mutated graph can hold, still ends at
  // the depth bound).
  static bool mayBeShared(const ValuePtr& p) { return p.use_count() != 1; }

  // A small scalar met again costs no more than encoding it again; a large one met from many
  // places is encoded once.
  static bool isLargeScalar(const Value& node) {
    if (largeData(node)) return true;
    const String* string = node.string();
    return string && string->text.size() >= kExternalBytes;
  }

  uint64_t scalarNode(const ValuePtr& node) {
    if (!mayBeShared(node) || !isLargeScalar(*node)) return encodeScalar(*node);
    auto [it, inserted] = nodes_.try_emplace(node.get(), NodeInfo{0, 0, true});
    if (inserted) it->second.index = encodeScalar(*node);
    return it->second.index;
  }

  bool fail() { return false; }

  // Starts a container: gives it the next object number and a frame.
  void enter(const Value& node, bool shared) {
    const uint64_t index = objects_.size();
    objects_.push_back(Object{0, 0, 0});
    if (shared) nodes_.emplace(&node, NodeInfo{index, 0, false});
    stack_.push_back(Frame{&node, index, 0, scratch_.size(), 0, shared});
  }

  // About how many objects and references the file will hold (shared containers counted
  // once, at most Limits::maxObjects), so that the tables are sized once instead of grown.
  // A shared container is common: the caller that rewrites one key of a file holds the file's
  // top-level values from its own copy of the dictionary as well as from the parsed one.
  size_t estimateObjects(const Value& root) const {
    size_t count = 1;
    std::vector<const Value*> pending{&root};
    std::unordered_set<const Value*> sharedSeen;
    while (!pending.empty() && count < limits_.maxObjects) {
      const Value* node = pending.back();
      pending.pop_back();
      auto visit = [&](const ValuePtr& child) {
        ++count;
        if (!child || !isContainer(*child)) return;
        if (!mayBeShared(child) || sharedSeen.insert(child.get()).second) {
          pending.push_back(child.get());
        }
      };
      if (const Array* array = std::get_if<Array>(&node->v)) {
        for (const ValuePtr& child : *array) visit(child);
      } else if (const Dictionary* dict = node->dictionary()) {
        count += dict->size();
        for (const auto& entry : *dict) visit(entry.second);
      }
    }
    return std::min(count, limits_.maxObjects);
  }

  bool flatten(const Value& root) {
    if (!isContainer(root)) {
      encodeScalar(root);
      return true;
    }
    enter(root, true);
    while (!stack_.empty()) {
      Frame& f = stack_.back();
      const Array* array = std::get_if<Array>(&f.node->v);
      const Dictionary* dict = std::get_if<Dictionary>(&f.node->v);
      const size_t count = array ? array->size() : dict->size();
      const size_t total = array ? count : 2 * count;
      if (f.next == total) {
        const uint32_t height = f.height + 1;
        if (height > limits_.maxDepth) return fail();
        Object& o = objects_[f.index];
        o.start = children_.size();
        o.length = count;
        o.kind = array ? 1 : 2;
        children_.insert(children_.end(), scratch_.begin() + f.scratchStart, scratch_.end());
        scratch_.resize(f.scratchStart);
        if (f.shared) {
          NodeInfo& info = nodes_.find(f.node)->second;
          info.height = height;
          info.done = true;
        }
        stack_.pop_back();
        if (!stack_.empty()) stack_.back().height = std::max(stack_.back().height, height);
        continue;
      }
      const size_t i = f.next++;
      if (dict && i < count) {
        const String& key = (*dict)[i].first;
        scratch_.push_back(internScalar([&](std::string& out) { putString(out, key); }));
        continue;
      }
      const ValuePtr& child = array ? (*array)[i] : (*dict)[i - count].second;
      if (!child) return fail();
      if (!isContainer(*child)) {
        scratch_.push_back(scalarNode(child));
        continue;
      }
      const bool shared = mayBeShared(child);
      if (shared) {
        if (auto it = nodes_.find(child.get()); it != nodes_.end()) {
          if (!it->second.done) return fail();  // the graph contains a cycle
          f.height = std::max(f.height, it->second.height);
          scratch_.push_back(it->second.index);
          continue;
        }
      }
      if (stack_.size() >= limits_.maxDepth) return fail();
      scratch_.push_back(objects_.size());
      enter(*child, shared);  // invalidates f
    }
    return true;
  }

  // The file: header, objects, offset table, trailer. Its size is worked out first, so the
  // bytes are written once into a buffer of that size.
  std::string assemble() {
    const uint64_t count = objects_.size();
    const unsigned refSize = bytesFor(count);
    uint64_t tableOffset = kMagic.size();
    for (const Object& o : objects_) {
      if (o.kind == 0) {
        tableOffset += o.length + (o.external ? externals_[o.external - 1].size() : 0);
      } else {
        tableOffset += countedMarkerSize(o.length) + (o.kind == 1 ? 1 : 2) * o.length * refSize;
      }
    }
    const unsigned offsetSize = bytesFor(tableOffset);
    std::string out(tableOffset + count * offsetSize + kTrailerSize, '\0');
    char* at = out.data();
    std::memcpy(at, kMagic.data(), kMagic.size());
    at += kMagic.size();
    char* table = out.data() + tableOffset;
    for (uint64_t i = 0; i < count; ++i) {
      table = putBigEndian(table, static_cast<uint64_t>(at - out.data()), offsetSize);
      const Object& o = objects_[i];
      if (o.kind == 0) {
        std::memcpy(at, blob_.data() + o.start, o.length);
        at += o.length;
        if (o.external) {
          const std::string_view e = externals_[o.external - 1];
          std::memcpy(at, e.data(), e.size());
          at += e.size();
        }
        continue;
      }
      at = putCountedMarker(at, o.kind == 1 ? 0xA0 : 0xD0, o.length);
      const uint64_t refs = o.kind == 1 ? o.length : 2 * o.length;
      for (uint64_t k = 0; k < refs; ++k) at = putBigEndian(at, children_[o.start + k], refSize);
    }
    // The root is always object 0.
    writeTrailer(table, Trailer{offsetSize, refSize, count, 0, tableOffset});
    return out;
  }

  const Limits& limits_;
  std::string blob_;
  std::vector<std::string_view> externals_;
  uint64_t externalBytes_ = 0;
  std::vector<Object> objects_;
  std::vector<uint64_t> children_;
  std::vector<uint64_t> scratch_;
  std::vector<Frame> stack_;
  std::unordered_map<const Value*, NodeInfo> nodes_;
  IndexTable scalars_;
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

namespace tintdock::plist {

std::optional<std::string> writeBinary(const Value& root, const Limits& limits) {
  return detail::BinaryWriter(limits).run(root);
}

}  // namespace tintdock::plist

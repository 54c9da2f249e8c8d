// The binary property-list format: an 8-byte header, the objects, a table of object offsets and
// a 32-byte trailer that locates the table and the top object. Containers hold references
// (object numbers) instead of their children, so one object can appear in many places, and a
// damaged or hostile file can make an object contain itself.
// The writer walks the value graph with an explicit stack and writes each shared node once.
#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <span>
#include <unordered_map>
#include <unordered_set>

#include "plist/internal.h"
#include "plist/plist.h"

namespace tintdock::plist::detail {

namespace {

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

}  // namespace tintdock::plist::detail

namespace tintdock::plist {

std::optional<std::string> writeBinary(const Value& root, const Limits& limits) {
  return detail::BinaryWriter(limits).run(root);
}

}  // namespace tintdock::plist

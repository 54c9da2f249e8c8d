// Value's members, the value makers and the parse entry points, which choose the reader.
#include <algorithm>
#include <cstring>
#include <functional>
#include <unordered_map>
#include <unordered_set>

#include "plist/internal.h"
#include "plist/plist.h"

namespace tintdock::plist {

std::optional<double> Value::number() const {
  if (const auto* i = std::get_if<Integer>(&v)) return static_cast<double>(i->value);
  if (const auto* r = std::get_if<Real>(&v)) return r->value;
  return std::nullopt;
}

const Value* Value::find(std::string_view key) const {
  const auto* dict = dictionary();
  if (!dict) return nullptr;
  for (const auto& [k, value] : *dict) {
    if (k.text == key) return value.get();
  }
  return nullptr;
}

ValuePtr makeData(std::string bytes) { return detail::makeValue(Data{std::move(bytes)}); }
ValuePtr makeString(std::string utf8) {
  return detail::makeValue(String{std::move(utf8), std::nullopt});
}
ValuePtr makeReal(double value) { return detail::makeValue(Real{value, false}); }
ValuePtr makeBool(bool value) { return detail::makeValue(value); }
ValuePtr makeDictionary(Dictionary entries) { return detail::makeValue(std::move(entries)); }

void setValue(Dictionary& dict, std::string_view key, ValuePtr value) {
  for (auto& entry : dict) {
    if (entry.first.text == key) {
      entry.second = std::move(value);
      return;
    }
  }
  dict.emplace_back(String{std::string(key), std::nullopt}, std::move(value));
}

ParseResult parse(std::string_view bytes, const Limits& limits) {
  if (bytes.size() > limits.maxBytes) {
    ParseResult result;
    result.error = "file too large";
    result.failure = Failure::BeyondReader;
    return result;
  }
  if (bytes.substr(0, 6) == "bplist") {
    return detail::parseBinary(bytes, limits);
  }
  return detail::parseXml(bytes, limits);
}

ParseResult parseOwned(std::string bytes, const Limits& limits) {
  if (bytes.size() > limits.maxBytes || !std::string_view(bytes).starts_with("bplist")) {
    return parse(bytes, limits);
  }
  return detail::parseBinary(bytes, limits, &bytes);
}

namespace {

// A whole file's top-level dictionary cut down to the entries of `keys`.
ParseResult keepKeys(ParseResult parsed, std::span<const std::string_view> keys) {
  const Dictionary* dict = parsed.root ? parsed.root->dictionary() : nullptr;
  if (!dict) return parsed;
  Dictionary kept;
  for (const auto& entry : *dict) {
    if (std::find(keys.begin(), keys.end(), std::string_view(entry.first.text)) != keys.end()) {
      kept.push_back(entry);
    }
  }
  parsed.root = makeDictionary(std::move(kept));
  return parsed;
}

bool isBinary(std::string_view bytes, const Limits& limits) {
  return bytes.size() <= limits.maxBytes && bytes.starts_with("bplist");
}

}  // namespace

ParseResult parseKeys(std::string_view bytes, std::span<const std::string_view> keys,
                      const Limits& limits) {
  if (!isBinary(bytes, limits)) return keepKeys(parse(bytes, limits), keys);
  return detail::parseBinaryKeys(bytes, keys, limits);
}

ParseResult parseKeysOwned(std::string bytes, std::span<const std::string_view> keys,
                           const Limits& limits) {
  if (!isBinary(bytes, limits)) return keepKeys(parse(bytes, limits), keys);
  return detail::parseBinaryKeys(bytes, keys, limits, &bytes);
}

namespace {

template <class T>
bool sameBits(const T& a, const T& b) {
  return std::memcmp(&a, &b, sizeof(T)) == 0;
}

struct PairHash {
  size_t operator()(const std::pair<const Value*, const Value*>& p) const {
    size_t h = std::hash<const void*>()(p.first);
    return h ^ (std::hash<const void*>()(p.second) + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2));
  }
};

// Compares everything but the children of containers; pushes child pairs for later.
bool equalNode(const Value& a, const Value& b,
               std::vector<std::pair<const Value*, const Value*>>& pending) {
  if (a.v.index() != b.v.index()) return false;
  auto pushChild = [&](const ValuePtr& x, const ValuePtr& y) {
    if (!x || !y) return x == y;
    pending.emplace_back(x.get(), y.get());
    return true;
  };
  return std::visit(
      [&](const auto& x) -> bool {
        using T = std::decay_t<decltype(x)>;
        const T& y = std::get<T>(b.v);
        if constexpr (std::is_same_v<T, Null>) {
          return true;
        } else if constexpr (std::is_same_v<T, bool>) {
          return x == y;
        } else if constexpr (std::is_same_v<T, Integer>) {
          return x.value == y.value;
        } else if constexpr (std::is_same_v<T, Real>) {
          // Bit patterns: a NaN equals the same NaN, and 0.0 differs from -0.0.
          return x.isFloat32 == y.isFloat32 && sameBits(x.value, y.value);
        } else if constexpr (std::is_same_v<T, Date>) {
          return sameBits(x.secondsSince2001, y.secondsSince2001);
        } else if constexpr (std::is_same_v<T, Data>) {
          return x.bytes == y.bytes;
        } else if constexpr (std::is_same_v<T, String>) {
          return detail::sameKey(x, y);
        } else if constexpr (std::is_same_v<T, Uid>) {
          return x.value == y.value;
        } else if constexpr (std::is_same_v<T, Array>) {
          if (x.size() != y.size()) return false;
          for (size_t i = 0; i < x.size(); ++i) {
            if (!pushChild(x[i], y[i])) return false;
          }
          return true;
        } else {
          static_assert(std::is_same_v<T, Dictionary>);
          if (x.size() != y.size()) return false;
          for (size_t i = 0; i < x.size(); ++i) {
            if (!detail::sameKey(x[i].first, y[i].first)) return false;
            if (!pushChild(x[i].second, y[i].second)) return false;
          }
          return true;
        }
      },
      a.v);
}

}  // namespace

bool equal(const Value& a, const Value& b) {
  std::vector<std::pair<const Value*, const Value*>> pending{{&a, &b}};
  // Pairs of containers already compared (or being compared): shared nodes are compared once
  // per pair, so a graph of shared references costs its node count, not its unfolded size.
  std::unordered_set<std::pair<const Value*, const Value*>, PairHash> seen;
  while (!pending.empty()) {
    auto [x, y] = pending.back();
    pending.pop_back();
    if (x == y) continue;
    bool container = x->dictionary() || std::holds_alternative<Array>(x->v);
    if (container && !seen.emplace(x, y).second) continue;
    if (!equalNode(*x, *y, pending)) return false;
  }
  return true;
}

}  // namespace tintdock::plist

// Property lists: the binary ("bplist00") format read and written, the XML format read.
//
// Values form an immutable graph of shared nodes: a binary file may reference one object from
// many places, and the reader keeps such an object shared instead of copying it, so a small
// file full of shared references stays small in memory. The nodes that the binary reader makes
// for one file are carved from blocks it owns together, which are freed when the last of those
// nodes is: a node kept after its file is done with keeps those blocks (about twice the file's
// size) alive. The writer writes every node it did
// not change back with the same value: signed and 16-byte integers, float32 reals, dates,
// UTF-16 strings and UIDs keep their kind.
//
// Reading never recurses: nesting depth, object count and total size are bounded (Limits).
// A file past a bound, or an XML file in an encoding this reader does not convert, is refused
// as beyond this reader (Failure::BeyondReader), which is not the same as damaged: it may well
// be a valid property list, so a caller that would replace a damaged file must leave it alone.
// A binary file in which an object contains itself is damaged. A dictionary that names one key
// twice is read with one entry for it, at the first position, holding the last value. All functions
// are thread-safe (no shared state); nothing throws.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace tintdock::plist {

struct Value;
using ValuePtr = std::shared_ptr<const Value>;

// Optional UTF-16 code units, kept out of line. Few strings need them, and every dictionary
// entry and string node holds a String: inline, an optional u16string would add 24 bytes to
// each. Compared by content.
class Utf16Units {
 public:
  Utf16Units() = default;
  Utf16Units(std::nullopt_t) {}
  Utf16Units(std::u16string units)
      : units_(std::make_shared<const std::u16string>(std::move(units))) {}
  Utf16Units(const char16_t* units) : Utf16Units(std::u16string(units)) {}

  explicit operator bool() const { return units_ != nullptr; }
  const std::u16string& operator*() const { return *units_; }
  const std::u16string* operator->() const { return units_.get(); }
  friend bool operator==(const Utf16Units& a, const Utf16Units& b) {
    if (!a || !b) return !a && !b;
    return *a == *b;
  }

 private:
  std::shared_ptr<const std::u16string> units_;
};

// A string as it was stored. `text` is UTF-8 (lone UTF-16 surrogates become U+FFFD there);
// `utf16` holds the original code units when the string came from a UTF-16 binary object and
// the text cannot give them back, so that rewriting keeps it exactly.
struct String {
  std::string text;
  Utf16Units utf16;
};
// Signed 128-bit range: binary files hold 1-, 2-, 4-, 8- (signed) and 16-byte integers.
struct Integer {
  __int128 value = 0;
};
struct Real {
  double value = 0;
  bool isFloat32 = false;  // stored as a 4-byte real; written back as one
};
struct Date {
  double secondsSince2001 = 0;  // as stored
};
struct Data {
  std::string bytes;
};
struct Uid {
  uint64_t value = 0;
};
struct Null {};  // the binary format's null object
using Array = std::vector<ValuePtr>;
// Keys in stored order. Keys are string values (a binary file may hold UTF-16 keys).
using Dictionary = std::vector<std::pair<String, ValuePtr>>;

struct Value {
  std::variant<Null, bool, Integer, Real, Date, Data, String, Uid, Array, Dictionary> v;

  bool isDictionary() const { return std::holds_alternative<Dictionary>(v); }
  const Dictionary* dictionary() const { return std::get_if<Dictionary>(&v); }
  const Data* data() const { return std::get_if<Data>(&v); }
  const String* string() const { return std::get_if<String>(&v); }
  // Integer or Real as a double; nothing for other kinds.
  std::optional<double> number() const;
  // The value under `key` (compared as UTF-8 text, first match), or null when this is not a
  // dictionary or has no such key.
  const Value* find(std::string_view key) const;
};

// Builders for the values the programs set.
ValuePtr makeData(std::string bytes);
ValuePtr makeString(std::string utf8);
ValuePtr makeReal(double value);
ValuePtr makeBool(bool value);
ValuePtr makeDictionary(Dictionary entries);

// Sets `key` in `dict` (replacing the first entry of that key in place, else appending).
void setValue(Dictionary& dict, std::string_view key, ValuePtr value);

struct Limits {
  // Nesting of arrays and dictionaries. A built graph is freed by recursion through its
  // shared pointers, so the bound also keeps that within a secondary thread's stack.
  size_t maxDepth = 1024;
  size_t maxObjects = 4'000'000;  // objects in a binary file / elements in an XML file
  size_t maxBytes = 256u << 20;   // input size
};

enum class Format { Binary, Xml };

// Why a parse gave no value.
enum class Failure : uint8_t {
  None,
  // The bytes are not a property list: a file of this kind may be replaced.
  NotPropertyList,
  // The bytes may be a valid property list that this reader does not take: past a bound of
  // Limits (depth, object count, size, key text copied into built dictionaries) or an XML
  // encoding it does not convert. Such a file must be treated as existing but unreadable.
  // Bounds are checked as the file is read, so a file both damaged and past a bound may be
  // given either kind. Raising the Limits never turns NotPropertyList into a value, and a file
  // read whole under some Limits is read whole under larger ones.
  BeyondReader,
};

struct ParseResult {
  ValuePtr root;  // null on failure
  Format format = Format::Binary;
  std::string error;                // why it failed, for diagnostics
  Failure failure = Failure::None;  // set exactly when root is null
};

// Parses a whole file's bytes in either format (detected from the content).
ParseResult parse(std::string_view bytes, const Limits& limits = {});
// The same for bytes the caller gives up. A preference file is mostly one large data value
// (the stored templates); that value takes over the file's buffer instead of a copy of its
// bytes, which spares a second buffer of about the file's size. The value's string then keeps
// the buffer's whole capacity.
ParseResult parseOwned(std::string bytes, const Limits& limits = {});

// Reads only the entries of the top-level dictionary whose keys are in `keys`: every other
// object is checked as `parse` checks it (the same files are refused as NotPropertyList) but
// not built. With no keys, the file is only checked and the dictionary comes back empty. A
// file whose top object is not a dictionary comes back as `parse` gives it. Key text is
// charged only for the dictionaries built, so a binary file whose many dictionaries share a
// long key may read here while `parse` refuses it as BeyondReader.
ParseResult parseKeys(std::string_view bytes, std::span<const std::string_view> keys,
                      const Limits& limits = {});
// parseKeys for bytes the caller gives up, as parseOwned.
ParseResult parseKeysOwned(std::string bytes, std::span<const std::string_view> keys,
                           const Limits& limits = {});

// Serialises `root` as a binary property list. Nodes shared in the graph are written once and
// equal strings and other scalars are stored once. Fails (nothing) only on a graph deeper than
// Limits::maxDepth, one holding a null ValuePtr, or one that contains itself.
std::optional<std::string> writeBinary(const Value& root, const Limits& limits = {});

// One change to a top-level key of a preference file: a value to set, or null to remove it.
struct KeyChange {
  std::string_view key;
  ValuePtr value;
};
// Applies `changes` in order: a value is set with setValue, a null value removes every entry
// whose key text is `key`.
void applyChanges(Dictionary& dict, std::span<const KeyChange> changes);
// The binary property list `checked`, whose top object is a dictionary, with `changes`
// applied to that dictionary as applyChanges applies them to the dictionary `parse` reads
// from it. The file must have been checked (parse or parseKeys accepts it): the objects that
// the kept values reach are copied as they are stored, without being decoded, and the
// objects nothing kept reaches are left out. The result reads as the same value as
// writeBinary of the changed dictionary. Nothing when the file does not have a dictionary on
// top or a new value cannot be written.
std::optional<std::string> rewriteBinary(std::string_view checked,
                                         std::span<const KeyChange> changes);

// Deep equality of two graphs (used by tests and fuzzers): same kinds and values, keys in order.
bool equal(const Value& a, const Value& b);

}  // namespace tintdock::plist

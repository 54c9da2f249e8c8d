// The one JSON reader every input path uses (frames, request lines, the stored templates, the
// usage record). Callers see only the small value types below (Value, Object, Array); the
// parser behind them stays inside json/.
//
// The parser validates the whole text (UTF-8 included) before anything is read from it. On top
// of it stand the programs' reading rules:
// a leading UTF-8 byte-order mark is skipped, a NUL byte anywhere refuses the text, arrays and
// objects nest at most kMaxNesting deep, integers of 2^64 and above (or below -2^63) are read
// as doubles, numbers beyond the range of a double are refused, and of a key given twice in
// one object the last one counts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tintdock::json {

class Array;
class Object;
class Document;

namespace detail {

// A value's place on a parsed document's tape, the parser's record of the text, read here so
// that stepping through a document inlines. One 64-bit word per value, its type character in
// the top byte and a payload in the other 56 bits; numbers keep their 64 bits in the next word;
// a string's payload is its offset in the string buffer, which holds the length (32 bits)
// and then the bytes; an array's or object's payload holds, in its low 32 bits, the index
// just past its closing word and, in the next 24, its count of elements or members (which
// stops at kCountMask, as the parser's own count does). An
// object's members are key and value words in turn. reader.cpp checks these constants
// against the parser's own.
struct Place {
  static constexpr uint64_t kPayloadMask = 0x00FFFFFFFFFFFFFF;
  static constexpr uint32_t kCountMask = 0xFFFFFF;

  const uint64_t* tape;
  const unsigned char* strings;
  size_t index;

  char type() const { return static_cast<char>(tape[index] >> 56); }
  uint64_t payload() const { return tape[index] & kPayloadMask; }
  uint64_t nextWord() const { return tape[index + 1]; }
  // The index past the closing word of the array or object that starts here.
  size_t pastClose() const { return static_cast<uint32_t>(tape[index]); }
  size_t count() const { return static_cast<uint32_t>(tape[index] >> 32) & kCountMask; }
  // The index of the value after this one.
  size_t after() const {
    switch (type()) {
      case '[':
      case '{':
        return pastClose();
      case 'l':
      case 'u':
      case 'd':
        return index + 2;
      default:
        return index + 1;
    }
  }
  std::string_view string() const {
    const unsigned char* at = strings + payload();
    uint32_t length;
    std::memcpy(&length, at, sizeof length);
    return std::string_view(reinterpret_cast<const char*>(at + sizeof length), length);
  }
  Place at(size_t other) const { return Place{tape, strings, other}; }
};

}  // namespace detail

// The kinds of value a document holds. Integers that fit in 64 signed bits are Integer, larger
// ones up to 2^64 - 1 Unsigned; every other number is Real.
enum class Kind : char {
  Null = 'n',
  Boolean = 't',
  Integer = 'l',
  Unsigned = 'u',
  Real = 'd',
  String = '"',
  Array = '[',
  Object = '{',
};

// A parsed value, its parts and their views (strings, keys) point into the Document they came
// from and are valid as long as it lives and is not parsed into again. All are small handles,
// cheap to copy. Every accessor answers nothing for a value of another kind.
class Value {
 public:
  Kind kind() const {
    const char type = place_.type();
    return type == 'f' ? Kind::Boolean : static_cast<Kind>(type);
  }
  bool isNull() const { return kind() == Kind::Null; }
  bool isObject() const { return kind() == Kind::Object; }
  bool isArray() const { return kind() == Kind::Array; }
  bool isNumber() const {
    Kind k = kind();
    return k == Kind::Integer || k == Kind::Unsigned || k == Kind::Real;
  }

  std::optional<bool> asBool() const;
  std::optional<std::string_view> asString() const;
  // Any number as a double (integers converted).
  std::optional<double> asNumber() const;
  // Only a value of kind Integer, or of kind Unsigned.
  std::optional<int64_t> asInteger() const;
  std::optional<uint64_t> asUnsigned() const;
  std::optional<Object> asObject() const;
  std::optional<Array> asArray() const;

 private:
  friend class Array;
  friend class Object;
  friend class Document;
  explicit Value(detail::Place place) : place_(place) {}
  detail::Place place_;
};

// One member of an object: its name (escapes decoded) and its value.
struct Member {
  std::string_view key;
  Value value;
};

// An array's elements in text order.
class Array {
 public:
  class Iterator {
   public:
    Value operator*() const { return Value(at_); }
    Iterator& operator++() {
      at_.index = at_.after();
      return *this;
    }
    bool operator==(const Iterator& other) const { return at_.index == other.at_.index; }
    bool operator!=(const Iterator& other) const { return at_.index != other.at_.index; }

   private:
    friend class Array;
    explicit Iterator(detail::Place at) : at_(at) {}
    detail::Place at_;
  };

  size_t size() const { return place_.count(); }
  Iterator begin() const { return Iterator(place_.at(place_.index + 1)); }
  Iterator end() const { return Iterator(place_.at(place_.pastClose() - 1)); }

 private:
  friend class Value;
  explicit Array(detail::Place place) : place_(place) {}
  detail::Place place_;
};

// An object's members in text order, a repeated name as often as it was given.
class Object {
 public:
  class Iterator {
   public:
    Member operator*() const { return Member{at_.string(), Value(at_.at(at_.index + 1))}; }
    Iterator& operator++() {
      at_.index = at_.at(at_.index + 1).after();
      return *this;
    }
    bool operator==(const Iterator& other) const { return at_.index == other.at_.index; }
    bool operator!=(const Iterator& other) const { return at_.index != other.at_.index; }

   private:
    friend class Object;
    explicit Iterator(detail::Place at) : at_(at) {}
    detail::Place at_;
  };

  // The number of members, repeated names counted each time.
  size_t size() const { return place_.count(); }
  Iterator begin() const { return Iterator(place_.at(place_.index + 1)); }
  Iterator end() const { return Iterator(place_.at(place_.pastClose() - 1)); }

  // The value of the last member named `key`, as a tree would hold it; nothing when absent.
  std::optional<Value> find(std::string_view key) const {
    std::optional<Value> found;
    for (Member field : *this) {
      if (field.key == key) found = field.value;
    }
    return found;
  }

 private:
  friend class Value;
  explicit Object(detail::Place place) : place_(place) {}
  detail::Place place_;
};

inline std::optional<bool> Value::asBool() const {
  if (kind() != Kind::Boolean) return std::nullopt;
  return place_.type() == 't';
}

inline std::optional<std::string_view> Value::asString() const {
  if (kind() != Kind::String) return std::nullopt;
  return place_.string();
}

inline std::optional<double> Value::asNumber() const {
  switch (kind()) {
    case Kind::Integer:
      return static_cast<double>(static_cast<int64_t>(place_.nextWord()));
    case Kind::Unsigned:
      return static_cast<double>(place_.nextWord());
    case Kind::Real: {
      const uint64_t bits = place_.nextWord();
      double real;
      std::memcpy(&real, &bits, sizeof real);
      return real;
    }
    default:
      return std::nullopt;
  }
}

inline std::optional<int64_t> Value::asInteger() const {
  if (kind() != Kind::Integer) return std::nullopt;
  return static_cast<int64_t>(place_.nextWord());
}

inline std::optional<uint64_t> Value::asUnsigned() const {
  if (kind() != Kind::Unsigned) return std::nullopt;
  return place_.nextWord();
}

inline std::optional<Object> Value::asObject() const {
  if (kind() != Kind::Object) return std::nullopt;
  return Object(place_);
}

inline std::optional<Array> Value::asArray() const {
  if (kind() != Kind::Array) return std::nullopt;
  return Array(place_);
}

inline constexpr size_t kMaxNesting = 512;
// The reader loads whole vector blocks and may look this far past the end of a text.
inline constexpr size_t kReadPadding = 64;

// Reusable working memory of the reader. Keeping one between documents saves its allocation;
// not shared between threads.
class Parser {
 public:
  explicit Parser(size_t maxNesting = kMaxNesting);
  ~Parser();
  Parser(Parser&&) noexcept;
  Parser& operator=(Parser&&) noexcept;

 private:
  friend class Document;
  struct Memory;
  std::unique_ptr<Memory> memory_;
  size_t maxNesting_;
};

// One parsed JSON text. Owns everything it holds: the text it came from may go away.
class Document {
 public:
  Document();
  ~Document();
  Document(Document&&) noexcept;
  Document& operator=(Document&&) noexcept;

  // Parses `text` as one complete JSON value under the rules above. False when it is not
  // one; `error` then receives a description. `parser`, when given, lends its working
  // memory; otherwise a parser is made for this call. `readableAfter`: how many bytes after
  // the text's end belong to the same allocation and may be read (their values do not
  // matter); with kReadPadding or more the text is read where it lies, else from a copy.
  bool parse(std::string_view text, std::string* error = nullptr, Parser* parser = nullptr,
             size_t readableAfter = 0);

  // The top-level value. Only after a successful parse.
  Value root() const;

 private:
  struct Tape;
  std::unique_ptr<Tape> tape_;
};

// The value of `key` in `object`: the last member of that name, as a tree would hold it.
std::optional<Value> member(const Object& object, std::string_view key);
// A member of one kind; nothing when absent or of another kind.
std::optional<std::string_view> stringMember(const Object& object, std::string_view key);
std::optional<Object> objectMember(const Object& object, std::string_view key);
std::optional<Array> arrayMember(const Object& object, std::string_view key);
// Any number as a double (integers converted).
std::optional<double> numberMember(const Object& object, std::string_view key);
// An array whose every element is an object (an empty one included); nothing otherwise.
std::optional<Array> arrayOfObjects(const Value& value);
std::optional<Array> arrayOfObjectsMember(const Object& object, std::string_view key);

// One member of an object as it stands in a JSON text: the name's token with its quotes, and
// the value's token (the whole of an array or object).
struct MemberText {
  std::string_view key;
  std::string_view value;
};

// The members of the top-level object of `text` in text order, repeated names included, as
// views into `text`. For a text that Document::parse accepted (a byte-order mark at its start
// is skipped): the document keeps numbers only as values, this keeps the number text a peer
// sent. Nothing when the top-level value is not an object.
std::optional<std::vector<MemberText>> topLevelMembers(std::string_view text);

// The value token of the last top-level member named `key` (the member that member() finds in
// the parsed document), or nothing. Same precondition as topLevelMembers.
std::optional<std::string_view> lastTopLevelMember(std::string_view text, std::string_view key);

// The name a member's key token stands for, escapes decoded.
std::string keyName(std::string_view keyToken);

}  // namespace tintdock::json

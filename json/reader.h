// The one JSON reader every input path uses (frames, request lines, the stored templates, the
// usage record), and small helpers around the nlohmann trees that replies are built from.
//
// Reading is done by simdjson's DOM parser, which validates the whole text (UTF-8 included)
// before anything is read from it. On top of it stand the programs' own reading rules:
// a leading UTF-8 byte-order mark is skipped, a NUL byte anywhere refuses the text, arrays and
// objects nest at most kMaxNesting deep, integers of 2^64 and above (or below -2^63) are read
// as doubles, numbers beyond the range of a double are refused, and of a key given twice in
// one object the last one counts.
#pragma once

#include <simdjson.h>

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tintdock::json {

using Json = nlohmann::json;

// A parsed value and its parts. They point into the Document they came from and are valid as
// long as it lives and is not parsed into again.
using Element = simdjson::dom::element;
using Object = simdjson::dom::object;
using Array = simdjson::dom::array;

inline constexpr size_t kMaxNesting = 512;
// The reader loads whole vector blocks and may look this far past the end of a text.
inline constexpr size_t kReadPadding = simdjson::SIMDJSON_PADDING;

// Reusable working memory of the reader. Keeping one between documents saves its allocation;
// not shared between threads.
class Parser {
 public:
  explicit Parser(size_t maxNesting = kMaxNesting);

 private:
  friend class Document;
  simdjson::dom::parser parser_;
  size_t maxNesting_;
};

// One parsed JSON text. Owns everything it holds: the text it came from may go away.
class Document {
 public:
  // Parses `text` as one complete JSON value under the rules above. False when it is not
  // one; `error` then receives a description. `parser`, when given, lends its working
  // memory; otherwise a parser is made for this call. `readableAfter`: how many bytes after
  // the text's end belong to the same allocation and may be read (their values do not
  // matter); with kReadPadding or more the text is read where it lies, else from a copy.
  bool parse(std::string_view text, std::string* error = nullptr, Parser* parser = nullptr,
             size_t readableAfter = 0);

  // The top-level value. Only after a successful parse.
  Element root() const;

 private:
  simdjson::dom::document document_;
};

// The value of `key` in `object`: the last member of that name, as a tree would hold it.
std::optional<Element> member(const Object& object, std::string_view key);
// A member of one kind; nothing when absent or of another kind.
std::optional<std::string_view> stringMember(const Object& object, std::string_view key);
std::optional<Object> objectMember(const Object& object, std::string_view key);
std::optional<Array> arrayMember(const Object& object, std::string_view key);
// Any number as a double (integers converted).
std::optional<double> numberMember(const Object& object, std::string_view key);
std::optional<double> numberValue(const Element& value);
// The text of a string value; nothing for a value of another kind.
std::optional<std::string_view> stringValue(const Element& value);
// An array whose every element is an object (an empty one included); nothing otherwise.
std::optional<Array> arrayOfObjects(const Element& value);
std::optional<Array> arrayOfObjectsMember(const Object& object, std::string_view key);

// The same value as an nlohmann tree (keys sorted, the last of a repeated key kept, integers
// that are not negative as unsigned), for code that builds replies from what it was sent.
Json toTree(const Element& value);
Json toTree(const Array& value);

// The document a tree holds, read back through its compact text: for callers that hold a tree
// (tests, tools) and call code that reads documents. Not for hot paths.
Document documentOf(const Json& tree);

// Parses `text` with the reader above and returns it as a tree. Nothing when the text is not
// one JSON value under the rules; `error` receives the description. `maxNesting` bounds the
// depth of arrays and objects.
std::optional<Json> parse(std::string_view text, std::string* error = nullptr,
                          size_t maxNesting = kMaxNesting);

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

// Compact text of `value`. Invalid UTF-8 inside strings is replaced with U+FFFD instead of
// failing. Nothing only when the writer fails.
std::optional<std::string> dumpCompact(const Json& value);

}  // namespace tintdock::json

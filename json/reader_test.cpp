#include "json/reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "json/tree.h"

namespace tintdock::json {
namespace {

std::string nested(size_t depth, char open = '[', char close = ']') {
  std::string s(depth, open);
  s.append(depth, close);
  return s;
}

TEST(JsonParse, AcceptsCompleteValues) {
  struct Case {
    std::string text;
    Json expected;
  };
  const Case cases[] = {
      {"{}", Json::object()},
      {"  {\"a\": [1, 2.5, \"x\", null, true]}\n", Json{{"a", {1, 2.5, "x", nullptr, true}}}},
      {"[]", Json::array()},
      {"\"text\"", "text"},
      {"42", 42},
      {"{\"k\":\"\\u00e9\\ud83d\\ude00\"}", Json{{"k", "\xC3\xA9\xF0\x9F\x98\x80"}}},
      {"{\"k\":\"caf\xC3\xA9\"}", Json{{"k", "caf\xC3\xA9"}}},
  };
  for (const Case& c : cases) {
    std::string error = "untouched";
    std::optional<Json> v = parse(c.text, &error);
    ASSERT_TRUE(v.has_value()) << c.text << ": " << error;
    EXPECT_EQ(*v, c.expected) << c.text;
  }
}

TEST(JsonParse, RefusesWhatIsNotOneJsonValue) {
  const std::string cases[] = {
      "",
      "   ",
      "{",
      "{} {}",
      "{}x",
      "[1,]",
      "{\"a\":1,}",
      "/* c */ {}",
      "{'a':1}",
      "NaN",
      std::string("{}\0", 3),               // NUL after a complete value
      std::string("{\"a\":\"x\0y\"}", 11),  // NUL inside a string
      "{\"a\":\"\xC3\"}",                   // truncated UTF-8
      "{\"a\":\"\xED\xA0\x80\"}",           // encoded surrogate
      "{\"a\":\"\\ud800\"}",                // lone surrogate escape
      "{\"a\":\"tab\there\"}",              // raw control character
  };
  for (const std::string& text : cases) {
    std::string error;
    EXPECT_FALSE(parse(text, &error).has_value()) << text;
    EXPECT_FALSE(error.empty()) << text;
  }
  EXPECT_FALSE(parse("{").has_value());  // no error sink given
}

TEST(JsonParse, ErrorTextSaysWhatWasWrong) {
  std::string error;
  ASSERT_FALSE(parse("{\"a\" 1}", &error));
  EXPECT_FALSE(error.empty());
  ASSERT_FALSE(parse(std::string("{}\0", 3), &error));
  EXPECT_NE(error.find("NUL"), std::string::npos) << error;
}

// What the programs have always accepted: the tree parser's reading, with a NUL byte anywhere
// and nesting past the bound refused before it.
std::optional<Json> treeReading(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  size_t depth = 0, deepest = 0;
  bool inString = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (inString) {
      if (c == '\\')
        ++i;
      else if (c == '"')
        inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  if (deepest > kMaxNesting) return std::nullopt;
  Json value = Json::parse(text.begin(), text.end(), nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

TEST(JsonDocument, ReadsExactlyWhatTheTreeParserReads) {
  struct Case {
    const char* what;
    std::string text;
    bool accepted;
  };
  const Case cases[] = {
      {"depth at the bound", nested(kMaxNesting), true},
      {"depth past the bound", nested(kMaxNesting + 1), false},
      {"objects past the bound",
       [] {
         std::string s;
         for (size_t i = 0; i <= kMaxNesting; ++i) s += "{\"a\":";
         return s + "1" + std::string(kMaxNesting + 1, '}');
       }(),
       false},
      {"a million brackets", nested(1'000'000), false},
      {"arrays at the bound holding a value",
       std::string(kMaxNesting, '[') + "1" + std::string(kMaxNesting, ']'), true},
      {"objects at the bound holding a value",
       [] {
         std::string s;
         for (size_t i = 0; i < kMaxNesting; ++i) s += "{\"a\":";
         return s + "1" + std::string(kMaxNesting, '}');
       }(),
       true},
      {"big integer at the bound",
       std::string(kMaxNesting, '[') + "18446744073709551616" + std::string(kMaxNesting, ']'),
       true},
      {"byte-order mark", "\xEF\xBB\xBF{\"a\":1}", true},
      {"byte-order mark alone", "\xEF\xBB\xBF", false},
      {"byte-order mark twice", "\xEF\xBB\xBF\xEF\xBB\xBF{}", false},
      {"byte-order mark cut short", "\xEF\xBB{}", false},
      {"byte-order mark after space", " \xEF\xBB\xBF{}", false},
      {"invalid UTF-8 in a string", "[\"a\xFF\"]", false},
      {"truncated UTF-8", "[\"\xC3\"]", false},
      {"overlong UTF-8", "[\"\xC0\xAF\"]", false},
      {"encoded surrogate", "[\"\xED\xA0\x80\"]", false},
      {"invalid UTF-8 outside strings", "[1]\xFF", false},
      {"lone high surrogate escape", "[\"\\ud800\"]", false},
      {"lone low surrogate escape", "[\"\\udc00\"]", false},
      {"high surrogate and a letter", "[\"\\ud800\\u0041\"]", false},
      {"surrogate pair", "[\"\\ud83d\\ude00\"]", true},
      {"number past a double", "[1e400]", false},
      {"negative number past a double", "[-1.8e308]", false},
      {"largest double", "[1.7976931348623157e308]", true},
      {"underflow to zero", "[1e-400]", true},
      {"2^64 - 1", "[18446744073709551615]", true},
      {"2^64", "[18446744073709551616]", true},
      {"30 digits", "{\"n\":123456789012345678901234567890}", true},
      {"below -2^63", "[-9223372036854775809]", true},
      {"big integer beside a bad number", "[18446744073709551616, 1e400]", false},
      {"big integer, too deep", "[18446744073709551616," + nested(kMaxNesting) + "]", false},
      {"negative zero", "[-0, -0.0]", true},
      {"leading zero", "[01]", false},
      {"duplicate keys", "{\"a\":1,\"b\":2,\"a\":3}", true},
      {"NUL after the value", std::string("{}\0", 3), false},
      {"NUL in a string", std::string("[\"a\0b\"]", 6), false},
      {"trailing content", "{} {}", false},
      {"trailing comma", "[1,]", false},
      {"trailing white space", "{} \n\t\r", true},
      {"empty", "", false},
      {"raw control character", "[\"a\tb\"]", false},
      {"escaped slash and DEL", "[\"\\/\x7F\"]", true},
  };
  for (const Case& c : cases) {
    std::optional<Json> oracle = treeReading(c.text);
    EXPECT_EQ(oracle.has_value(), c.accepted) << c.what << " (the table disagrees with today)";
    Document document;
    std::string error;
    bool parsed = document.parse(c.text, &error);
    EXPECT_EQ(parsed, c.accepted) << c.what << ": " << error;
    if (parsed && oracle) {
      EXPECT_EQ(toTree(document.root()), *oracle) << c.what;
      EXPECT_EQ(toTree(document.root()).dump(), oracle->dump()) << c.what;
    }
    if (!parsed) {
      EXPECT_FALSE(error.empty()) << c.what;
    }
  }
}

TEST(JsonDocument, MemberTakesTheLastOfARepeatedKey) {
  Document document;
  ASSERT_TRUE(document.parse("{\"a\":1,\"s\":\"x\",\"a\":\"two\",\"s\":[]}"));
  Object object = document.root().asObject().value();
  EXPECT_EQ(stringMember(object, "a"), std::optional<std::string_view>("two"));
  EXPECT_FALSE(stringMember(object, "s").has_value());  // the last "s" is an array
  EXPECT_TRUE(arrayMember(object, "s").has_value());
  EXPECT_FALSE(member(object, "missing").has_value());
  EXPECT_FALSE(numberMember(object, "a").has_value());
}

// Each kind answers through its own accessor and no other: a caller that asks for the wrong
// kind gets nothing, never a converted or garbage value.
TEST(JsonValue, EachKindAnswersOnlyItsOwnAccessors) {
  struct Case {
    std::string text;
    Kind kind;
    std::optional<bool> boolean;
    std::optional<std::string_view> string;
    std::optional<double> number;
    std::optional<int64_t> integer;
    std::optional<uint64_t> unsignedInteger;
  };
  const Case cases[] = {
      {"null", Kind::Null, {}, {}, {}, {}, {}},
      {"true", Kind::Boolean, true, {}, {}, {}, {}},
      {"false", Kind::Boolean, false, {}, {}, {}, {}},
      {"\"a\\u0000b\"", Kind::String, {}, std::string_view("a\0b", 3), {}, {}, {}},
      {"\"\"", Kind::String, {}, "", {}, {}, {}},
      {"-3", Kind::Integer, {}, {}, -3.0, -3, {}},
      {"9223372036854775807", Kind::Integer, {}, {}, 9223372036854775807.0, INT64_MAX, {}},
      {"9223372036854775808", Kind::Unsigned, {}, {}, 9223372036854775808.0, {}, uint64_t{1} << 63},
      {"18446744073709551616", Kind::Real, {}, {}, 18446744073709551616.0, {}, {}},
      {"2.5", Kind::Real, {}, {}, 2.5, {}, {}},
      {"1E2", Kind::Real, {}, {}, 100.0, {}, {}},
      {"[]", Kind::Array, {}, {}, {}, {}, {}},
      {"{}", Kind::Object, {}, {}, {}, {}, {}},
  };
  for (const Case& c : cases) {
    Document document;
    ASSERT_TRUE(document.parse(c.text)) << c.text;
    Value value = document.root();
    EXPECT_EQ(value.kind(), c.kind) << c.text;
    EXPECT_EQ(value.asBool(), c.boolean) << c.text;
    EXPECT_EQ(value.asString(), c.string) << c.text;
    EXPECT_EQ(value.asNumber(), c.number) << c.text;
    EXPECT_EQ(value.isNumber(), c.number.has_value()) << c.text;
    EXPECT_EQ(value.asInteger(), c.integer) << c.text;
    EXPECT_EQ(value.asUnsigned(), c.unsignedInteger) << c.text;
    EXPECT_EQ(value.isNull(), c.kind == Kind::Null) << c.text;
    EXPECT_EQ(value.asArray().has_value(), c.kind == Kind::Array) << c.text;
    EXPECT_EQ(value.isArray(), c.kind == Kind::Array) << c.text;
    EXPECT_EQ(value.asObject().has_value(), c.kind == Kind::Object) << c.text;
    EXPECT_EQ(value.isObject(), c.kind == Kind::Object) << c.text;
  }
}

// Iteration walks the text's order, repeated names and nested containers included, while
// find() answers with the last member of a name.
TEST(JsonValue, ObjectsAndArraysWalkInTextOrder) {
  Document document;
  ASSERT_TRUE(document.parse(
      R"({"z":1,"a":[true,"x",[2],{"k":null}],"z":"last","\u00e9":{},"n":{"z":0}})"));
  Object object = document.root().asObject().value();
  std::vector<std::string> keys;
  for (Member field : object) keys.emplace_back(field.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"z", "a", "z", "\u00e9", "n"}));
  EXPECT_EQ(object.size(), 5u);
  EXPECT_EQ(object.find("z")->asString(), std::optional<std::string_view>("last"));
  EXPECT_EQ(object.find("\u00e9")->asObject()->size(), 0u);
  EXPECT_FALSE(object.find("k").has_value());  // a nested member is not the object's own

  Array array = object.find("a")->asArray().value();
  std::vector<Kind> kinds;
  for (Value item : array) kinds.push_back(item.kind());
  EXPECT_EQ(kinds, (std::vector<Kind>{Kind::Boolean, Kind::String, Kind::Array, Kind::Object}));
  EXPECT_EQ(array.size(), 4u);
  EXPECT_EQ(toTree(array), Json::parse(R"([true,"x",[2],{"k":null}])"));
}

TEST(JsonDocument, NumbersOfEveryKindReadAsDoubles) {
  Document document;
  ASSERT_TRUE(document.parse(
      "{\"i\":-3,\"u\":18446744073709551615,\"d\":2.5,\"big\":18446744073709551616}"));
  Object object = document.root().asObject().value();
  EXPECT_EQ(numberMember(object, "i"), -3.0);
  EXPECT_EQ(numberMember(object, "u"), 18446744073709551615.0);
  EXPECT_EQ(numberMember(object, "d"), 2.5);
  EXPECT_EQ(numberMember(object, "big"), 18446744073709551616.0);
}

// The members as they stand in the text, for every text the reader accepts: the number tokens
// the document turns into values come back as sent.
TEST(JsonMemberText, TopLevelMembersAsSent) {
  using Members = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    const char* name;
    std::string text;
    std::optional<Members> members;
  } cases[] = {
      {"empty object", "{}", Members{}},
      {"spaces everywhere", " \t\r\n{ \"a\" :\n1E2 , \"b\":-0\r\n}\n ",
       Members{{"\"a\"", "1E2"}, {"\"b\"", "-0"}}},
      {"beyond 64 bits (the reader's fallback path)",
       R"({"id":123456789012345678901234567890,"z":18446744073709551616})",
       Members{{"\"id\"", "123456789012345678901234567890"}, {"\"z\"", "18446744073709551616"}}},
      {"nested values are skipped whole, brackets in strings too",
       R"({"p":{"id":1,"s":"}]\"{"},"q":[1,[2,{"r":"]"}]],"id":2.50})",
       Members{{"\"p\"", R"({"id":1,"s":"}]\"{"})"},
               {"\"q\"", R"([1,[2,{"r":"]"}]])"},
               {"\"id\"", "2.50"}}},
      {"literals and strings", R"({"t":true,"n":null,"s":"a\"b\\"})",
       Members{{"\"t\"", "true"}, {"\"n\"", "null"}, {"\"s\"", R"("a\"b\\")"}}},
      {"repeated names kept in order", R"({"a":1,"a":2})", Members{{"\"a\"", "1"}, {"\"a\"", "2"}}},
      {"byte-order mark", "\xEF\xBB\xBF{\"a\":1}", Members{{"\"a\"", "1"}}},
      {"array", "[1,2]", std::nullopt},
      {"number", "7", std::nullopt},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(parse(c.text).has_value()) << c.name << ": the reader must accept the text";
    auto found = topLevelMembers(c.text);
    std::optional<Members> members;
    if (found) {
      members.emplace();
      for (const auto& m : *found) members->emplace_back(m.key, m.value);
    }
    EXPECT_EQ(members, c.members) << c.name;
  }
}

// The member the document's member() finds: the last of the name, escapes in names decoded,
// members of nested objects never.
TEST(JsonMemberText, LastTopLevelMemberIsTheOneTheDocumentHolds) {
  struct Case {
    std::string text;
    std::optional<std::string_view> value;
  } cases[] = {
      {R"({"id":1,"method":"ping","id":1.0})", "1.0"},
      {R"({"\u0069\u0064":-0.0})", "-0.0"},
      {R"({"i\u0064":5,"id ":6})", "5"},
      {R"({"params":{"id":3},"method":"x"})", std::nullopt},
      {R"({"ID":3})", std::nullopt},
      {R"({"id":[1e5]})", "[1e5]"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lastTopLevelMember(c.text, "id"), c.value) << c.text;
  }
}

TEST(JsonMemberText, KeyNameDecodesEscapes) {
  EXPECT_EQ(keyName(R"("plain")"), "plain");
  EXPECT_EQ(keyName(R"("\u00e9\n\"\ud83d\ude00")"), "\u00e9\n\"\U0001F600");
  EXPECT_EQ(keyName(R"("")"), "");
}

TEST(JsonDocument, AParserServesManyDocuments) {
  Parser parser;
  Document first, second;
  ASSERT_TRUE(first.parse("[\"first\"]", nullptr, &parser));
  ASSERT_TRUE(second.parse("{\"k\":" + std::string(100000, '7') + "}", nullptr, &parser) ==
              false);  // a number past a double
  ASSERT_TRUE(second.parse("[\"" + std::string(100000, 'x') + "\"]", nullptr, &parser));
  // Each document keeps its own values after the parser moved on.
  EXPECT_EQ(toTree(first.root()), Json::array({"first"}));
  EXPECT_EQ(toTree(second.root())[0].get<std::string>().size(), 100000u);
}

TEST(JsonDocument, StepsOverEveryKindOfValueInArraysAndObjects) {
  // Numbers take two places on the reader's record, containers jump past their end: each
  // kind stands before and after each other kind.
  const std::string texts[] = {
      R"([1,-2,18446744073709551615,0.5,"s",true,false,null,[],{},[1,[2.5,{}]],{"a":-1}])",
      R"({"i":-1,"u":18446744073709551615,"d":1e300,"s":"","t":true,"f":false,"n":null,)"
      R"("a":[[],[{}],-3],"o":{"x":{"y":[0.25]}},"z":7})",
      R"([[[[1]],2],{"k":[{"k":[3]}]},-0.0])",
      R"([{"":""},"\u0000",{"e":[]},4])",
  };
  for (const std::string& text : texts) {
    Document document;
    ASSERT_TRUE(document.parse(text)) << text;
    EXPECT_EQ(toTree(document.root()), Json::parse(text)) << text;
  }
}

TEST(JsonDocument, ValuesOutliveAMoveOfTheirDocument) {
  Document first;
  ASSERT_TRUE(first.parse(R"({"name":"kept","n":[1,2]})"));
  const Object object = first.root().asObject().value();
  Document moved = std::move(first);
  EXPECT_EQ(stringMember(object, "name"), std::optional<std::string_view>("kept"));
  EXPECT_EQ(toTree(moved.root()), Json::parse(R"({"name":"kept","n":[1,2]})"));
}

TEST(JsonParse, BoundsNesting) {
  EXPECT_TRUE(parse(nested(kMaxNesting)).has_value());
  std::string error;
  EXPECT_FALSE(parse(nested(kMaxNesting + 1), &error).has_value());
  EXPECT_NE(error.find("deeper"), std::string::npos) << error;
  // Objects count as well as arrays, and mixed.
  std::string objects;
  for (size_t i = 0; i < kMaxNesting + 1; ++i) objects += "{\"a\":";
  objects += "1" + std::string(kMaxNesting + 1, '}');
  EXPECT_FALSE(parse(objects).has_value());
  // A caller's own bound.
  EXPECT_TRUE(parse("[[1]]", nullptr, 2).has_value());
  EXPECT_FALSE(parse("[[[1]]]", nullptr, 2).has_value());
  EXPECT_FALSE(parse("[{\"a\":[1]}]", nullptr, 2).has_value());
  // A huge depth is refused cheaply, and without touching the parser's recursion.
  EXPECT_FALSE(parse(nested(1'000'000)).has_value());
}

TEST(JsonParse, BracketsInsideStringsDoNotCount) {
  std::string deepText = "[\"" + std::string(5000, '[') + "\"]";
  EXPECT_TRUE(parse(deepText, nullptr, 1).has_value());
  // An escaped quote does not end the string; the brackets after it are still text.
  std::string escaped = "[\"\\\"" + std::string(5000, '{') + "\"]";
  EXPECT_TRUE(parse(escaped, nullptr, 1).has_value());
  // An escaped backslash before the closing quote does end it.
  EXPECT_FALSE(parse("[\"\\\\\", [[1]]]", nullptr, 2).has_value());
  EXPECT_TRUE(parse("[\"\\\\\", [1]]", nullptr, 2).has_value());
}

TEST(JsonDumpCompact, WritesCompactUtf8) {
  Json v = {
      {"type", "pong"}, {"list", {1, 2.5, nullptr}}, {"name", "caf\xC3\xA9 \xF0\x9F\x98\x80"}};
  std::optional<std::string> text = dumpCompact(v);
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text,
            "{\"list\":[1,2.5,null],\"name\":\"caf\xC3\xA9 \xF0\x9F\x98\x80\",\"type\":\"pong\"}");
  EXPECT_EQ(parse(*text), v);
}

TEST(JsonDumpCompact, ReplacesInvalidUtf8) {
  Json v = {{"bad", std::string("a\xFF"
                                "b\xC3")}};
  std::optional<std::string> text = dumpCompact(v);
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text,
            "{\"bad\":\"a\xEF\xBF\xBD"
            "b\xEF\xBF\xBD\"}");
  EXPECT_TRUE(parse(*text).has_value());
}

}  // namespace
}  // namespace tintdock::json

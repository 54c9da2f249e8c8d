#include "json_util.h"

#include <gtest/gtest.h>

#include <string>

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

TEST(JsonParse, ErrorTextComesFromParser) {
  std::string error;
  ASSERT_FALSE(parse("{\"a\" 1}", &error));
  EXPECT_NE(error.find("parse error"), std::string::npos) << error;
  EXPECT_NE(error.find("column 6"), std::string::npos) << error;
  ASSERT_FALSE(parse(std::string("{}\0", 3), &error));
  EXPECT_NE(error.find("NUL"), std::string::npos) << error;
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

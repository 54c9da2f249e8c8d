#include "json/writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <nlohmann/json.hpp>
#include <random>
#include <string>

#include "json/reader.h"

namespace tintdock::json {
namespace {

using nlohmann::json;

std::string oracle(const json& value) {
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string written(std::string_view text) {
  std::string out = "prefix";  // appending keeps what was there
  appendString(out, text);
  return out;
}

TEST(JsonWriter, StringsMatchTheTreeSerialiser) {
  const std::string cases[] = {
      "",
      "plain",
      "quote \" backslash \\ slash / del \x7F",
      "\b\t\n\f\r",
      std::string("\0\x01\x1f\x1e", 4),
      "caf\xC3\xA9 \xE2\x80\xA8 \xF0\x9F\x98\x80",  // é, U+2028, an emoji
      "\x80",                                       // lone continuation byte
      "\xC3",                                       // cut at the end
      "\xC3(",                                      // broken off by ASCII
      "\xE2\x82",                                   // two of three bytes, at the end
      "\xE2\x82x\xE2\x82\xAC",                      // broken, then a valid euro sign
      "\xC0\xAF",                                   // overlong slash
      "\xE0\x80\xAF",                               // overlong, three bytes
      "\xED\xA0\x80",                               // encoded surrogate
      "\xF4\x90\x80\x80",                           // past U+10FFFF
      "\xF0\x9F\x98",                               // four-byte form cut short
      "\xF0\x9F\x98\"",                             // cut by a quote, which is escaped
      "\xF5\xFF\xFE",                               // bytes that never start a sequence
      "\xEF\xBF\xBD",                               // U+FFFD itself stays
  };
  for (const std::string& text : cases) {
    EXPECT_EQ(written(text), "prefix" + oracle(text))
        << json(text).dump(-1, ' ', true, json::error_handler_t::replace);
  }
}

TEST(JsonWriter, RandomBytesMatchTheTreeSerialiser) {
  // Bytes drawn mostly from the ranges where UTF-8 decoding has its edges.
  const unsigned char alphabet[] = {'a',  '"',  '\\', 0x00, 0x1F, 0x7F, 0x80, 0x8F,
                                    0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC2, 0xDF, 0xE0,
                                    0xED, 0xEF, 0xF0, 0xF4, 0xF5, 0xFF};
  std::mt19937 random(11);
  std::uniform_int_distribution<size_t> pick(0, sizeof alphabet - 1);
  std::uniform_int_distribution<size_t> length(0, 12);
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    for (size_t n = length(random); n > 0; --n)
      text.push_back(static_cast<char>(alphabet[pick(random)]));
    std::string out;
    appendString(out, text);
    ASSERT_EQ(out, oracle(text)) << json(text).dump(-1, ' ', true, json::error_handler_t::replace);
  }
}

// The text a written string reads back as, so a name can be looked up the way it is stored.
TEST(JsonWriter, ReplacedTextIsWhatTheWrittenStringReadsBackAs) {
  const unsigned char alphabet[] = {'a',  0x80, 0xBF, 0xC2, 0xDF, 0xE0, 0xA0,
                                    0xED, 0xEF, 0xF0, 0x90, 0xF4, 0xFF};
  std::mt19937 random(7);
  std::uniform_int_distribution<size_t> pick(0, sizeof alphabet - 1);
  std::uniform_int_distribution<size_t> length(0, 10);
  for (int round = 0; round < 5000; ++round) {
    std::string text;
    for (size_t n = length(random); n > 0; --n)
      text.push_back(static_cast<char>(alphabet[pick(random)]));
    std::string written;
    appendString(written, text);
    ASSERT_EQ(replaceInvalidUtf8(text), json::parse(written).get<std::string>());
  }
  EXPECT_EQ(replaceInvalidUtf8("\xff"), "\uFFFD");
  EXPECT_EQ(replaceInvalidUtf8("caf\xc3\xa9"), "caf\u00e9");
}

TEST(JsonWriter, NumbersMatchTheTreeSerialiser) {
  const double doubles[] = {0.0,
                            -0.0,
                            1.0,
                            -1.5,
                            0.1,
                            1765000000000.0,
                            1765000000000.25,
                            1e16,
                            1e15,
                            1e-7,
                            1e-5,
                            123456789012345680000.0,
                            std::numeric_limits<double>::max(),
                            std::numeric_limits<double>::min(),
                            std::numeric_limits<double>::denorm_min(),
                            18446744073709551616.0};
  for (double d : doubles) {
    std::string out;
    appendDouble(out, d);
    EXPECT_EQ(out, oracle(d)) << d;
  }
  const double nonFinite[] = {std::nan(""), std::numeric_limits<double>::infinity(),
                              -std::numeric_limits<double>::infinity()};
  for (double d : nonFinite) {
    std::string out;
    appendDouble(out, d);
    EXPECT_EQ(out, "null");
  }

  const int64_t integers[] = {0, -1, 42, std::numeric_limits<int64_t>::min(),
                              std::numeric_limits<int64_t>::max()};
  for (int64_t i : integers) {
    std::string out;
    appendInteger(out, i);
    EXPECT_EQ(out, oracle(i));
  }
  const uint64_t unsignedValues[] = {0, 7, std::numeric_limits<uint64_t>::max()};
  for (uint64_t u : unsignedValues) {
    std::string out;
    appendUnsigned(out, u);
    EXPECT_EQ(out, oracle(u));
  }
}

// Doubles of every magnitude (random bit patterns) and the timestamps the programs mostly write
// (milliseconds, some with fractions): the same text as the tree serialiser, byte for byte.
TEST(JsonWriter, NumberSweepMatchesTheTreeSerialiser) {
  std::mt19937_64 random(5);
  std::uniform_real_distribution<double> millis(1e12, 2e12);
  for (int round = 0; round < 300000; ++round) {
    double d;
    switch (round % 4) {
      case 0: {
        uint64_t bits = random();
        std::memcpy(&d, &bits, sizeof d);
        break;
      }
      case 1:
        d = std::floor(millis(random));
        break;
      case 2:
        d = std::floor(millis(random)) + static_cast<double>(random() % 1000) / 1000;
        break;
      default:
        d = millis(random);
        break;
    }
    std::string out;
    appendDouble(out, d);
    ASSERT_EQ(out, std::isfinite(d) ? oracle(d) : "null") << d;
  }
}

// The layouts around the boundaries where the plain decimal form gives way to the exponent.
TEST(JsonWriter, NumberLayouts) {
  const std::pair<double, const char*> cases[] = {
      {123456789012345.0, "123456789012345.0"},
      {1234567890123456.0, "1.234567890123456e+15"},
      {1e15, "1e+15"},
      {0.001, "0.001"},
      {0.0001, "0.0001"},
      {0.00012, "0.00012"},
      {0.00001, "1e-05"},
      {-2.5e-5, "-2.5e-05"},
      {1.5e300, "1.5e+300"},
      {1765000000000.25, "1765000000000.25"},
      // Exactly ...121.40625: of the two equally near texts, the one peers have been sent.
      {1536333089121.40625, "1536333089121.4063"},
  };
  for (const auto& [value, text] : cases) {
    std::string out;
    appendDouble(out, value);
    EXPECT_EQ(out, text);
  }
}

// Writes one value through a Writer.
using Build = std::function<void(Writer&)>;

std::string write(const Build& build, Layout layout) {
  std::string out = "prefix";  // the writer appends, keeping what is there
  Writer writer(out, layout);
  build(writer);
  return out;
}

TEST(JsonWriter, WriterMatchesTheTreeSerialiserInBothLayouts) {
  struct Case {
    const char* what;
    Build build;
    json tree;
  };
  const Case cases[] = {
      {"empty object",
       [](Writer& w) {
         w.beginObject();
         w.endObject();
       },
       json::object()},
      {"empty array",
       [](Writer& w) {
         w.beginArray();
         w.endArray();
       },
       json::array()},
      {"scalar", [](Writer& w) { w.string("caf\xC3\xA9 \x80\n"); }, json("caf\xC3\xA9 \x80\n")},
      {"every kind of member",
       [](Writer& w) {
         w.beginObject();
         w.key("a\"quoted\"");
         w.null();
         w.key("array");
         w.beginArray();
         w.integer(-3);
         w.unsignedInteger(std::numeric_limits<uint64_t>::max());
         w.number(0.1);
         w.number(1765000000000.0);
         w.boolean(true);
         w.boolean(false);
         w.raw("\"#FFFFFF\"");
         w.endArray();
         w.key("empty");
         w.beginObject();
         w.endObject();
         w.key("emptyList");
         w.beginArray();
         w.endArray();
         w.key("nested");
         w.beginArray();
         w.beginObject();
         w.key("x");
         w.beginArray();
         w.beginArray();
         w.endArray();
         w.string("");
         w.endArray();
         w.endObject();
         w.endArray();
         w.endObject();
       },
       json{{"a\"quoted\"", nullptr},
            {"array",
             {-3, std::numeric_limits<uint64_t>::max(), 0.1, 1765000000000.0, true, false,
              "#FFFFFF"}},
            {"empty", json::object()},
            {"emptyList", json::array()},
            {"nested", {{{"x", {json::array(), ""}}}}}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(write(c.build, Layout::Compact), "prefix" + oracle(c.tree)) << c.what;
    EXPECT_EQ(write(c.build, Layout::Pretty),
              "prefix" + c.tree.dump(2, ' ', false, json::error_handler_t::replace))
        << c.what;
  }
}

TEST(JsonWriter, ObjectInWrittenOrderKeepsTheCallersOrder) {
  std::string out;
  Writer writer(out);
  writer.beginObject(KeyOrder::AsWritten);
  writer.key("id");
  writer.string("A");
  writer.key("name");
  writer.string("B");
  writer.key("colors");
  writer.beginArray();
  writer.endArray();
  writer.endObject();
  EXPECT_EQ(out, R"({"id":"A","name":"B","colors":[]})");
}

TEST(JsonWriterDeathTest, KeysOutOfOrderInASortedObjectStopABuildWithAssertions) {
#ifdef NDEBUG
  GTEST_SKIP() << "the check is built only with assertions";
#else
  auto misordered = [](const char* first, const char* second) {
    std::string out;
    Writer writer(out);
    writer.beginObject();
    writer.key(first);
    writer.integer(1);
    writer.key(second);
    writer.integer(2);
    writer.endObject();
  };
  EXPECT_DEATH(misordered("type", "message"), "key \"message\" after \"type\"");
  EXPECT_DEATH(misordered("name", "name"), "after");
  EXPECT_DEATH(misordered("a", "B"), "after");  // byte order: upper case sorts first
  misordered("B", "a");
  misordered("id", "isAutoNamed");
#endif
}

TEST(JsonWriter, SortedTextIsWhatASortedTreeWrites) {
  struct Case {
    const char* text;
    const char* expected;
  };
  const Case cases[] = {
      {R"({"b":1,"a":2})", R"({"a":2,"b":1})"},
      {R"({"k":1,"k":"last"})", R"({"k":"last"})"},          // the last of a repeated name
      {R"({"a":1,"B":2,"é":3})", R"({"B":2,"a":1,"é":3})"},  // byte order
      {R"([{"z":[],"y":{}},-1,18446744073709551615,0.5,1e16,true,null,"\n"])",
       R"([{"y":{},"z":[]},-1,18446744073709551615,0.5,1e+16,true,null,"\n"])"},
      {R"({"o":{"z":{"b":0,"a":-0.0}}})", R"({"o":{"z":{"a":-0.0,"b":0}}})"},
      {"[]", "[]"},
  };
  for (const Case& c : cases) {
    Document document;
    ASSERT_TRUE(document.parse(c.text)) << c.text;
    std::string out = "id:";  // appending keeps what was there
    appendSortedText(out, document.root());
    EXPECT_EQ(out, std::string("id:") + c.expected) << c.text;
  }
}

TEST(JsonWriter, KeyIsAQuotedNameAndColon) {
  std::string out = "{";
  appendKey(out, "a\"b");
  appendInteger(out, 1);
  out.push_back('}');
  EXPECT_EQ(out, oracle(json{{"a\"b", 1}}));
}

}  // namespace
}  // namespace tintdock::json

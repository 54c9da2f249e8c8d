#include "mcp-server/palette_reader.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "mcp-server/test_support.h"

namespace tintdock::mcp {
namespace {

using namespace tintdock::mcp::test;
using tintdock::testing::TempHome;
using Strings = std::vector<std::string>;

Strings idsOf(const std::vector<Palette>& list) {
  Strings ids;
  for (const auto& p : list) ids.push_back(p.id);
  return ids;
}

constexpr const char* kA = "11111111-1111-1111-1111-111111111111";
constexpr const char* kB = "22222222-2222-2222-2222-222222222222";

TEST(DecodePalettes, StoredFormShapes) {
  struct Case {
    const char* name;
    const char* json;
    std::optional<Strings> ids;  // nothing: the whole list is refused
  } cases[] = {
      {"empty array", "[]", Strings{}},
      {"plain-text id kept verbatim",
       R"([{"id":"abc","name":"N","colors":[{"id":"x","name":"c","hex":"#fff"}]}])",
       Strings{"abc"}},
      {"lower-case UUID kept as is",
       R"([{"id":"aaaaaaaa-1111-1111-1111-111111111111","name":"N","colors":[]}])",
       Strings{"aaaaaaaa-1111-1111-1111-111111111111"}},
      {"flags of any type and unknown keys ignored",
       R"([{"id":"a","name":"N","x":1,"colors":[{"id":"x","name":"c","hex":"#fff",
           "isLocked":"yes","isAutoNamed":7,"extra":null}]}])",
       Strings{"a"}},
      {"missing hex", R"([{"id":"a","name":"N","colors":[{"id":"x","name":"c"}]}])", {}},
      {"null hex", R"([{"id":"a","name":"N","colors":[{"id":"x","name":"c","hex":null}]}])", {}},
      {"numeric name", R"([{"id":"a","name":5,"colors":[]}])", {}},
      {"missing colors", R"([{"id":"a","name":"N"}])", {}},
      {"colors not an array", R"([{"id":"a","name":"N","colors":{}}])", {}},
      {"colour not an object", R"([{"id":"a","name":"N","colors":["#fff"]}])", {}},
      {"key in other case", R"([{"ID":"a","name":"N","colors":[]}])", {}},
      {"one bad template among good ones",
       R"([{"id":"a","name":"N","colors":[]},{"id":"b","name":"M","colors":[{"id":1,"name":"c","hex":"#fff"}]}])",
       {}},
      {"element not an object", R"([{"id":"a","name":"N","colors":[]}, 3])", {}},
      {"top-level object", R"({"id":"a","name":"N","colors":[]})", {}},
      {"malformed JSON", R"([{"id":"a",)", {}},
  };
  for (const auto& c : cases) {
    auto got = decodePalettes(c.json);
    if (!c.ids) {
      EXPECT_FALSE(got.has_value()) << c.name;
    } else {
      ASSERT_TRUE(got.has_value()) << c.name;
      EXPECT_EQ(idsOf(*got), *c.ids) << c.name;
    }
  }
}

TEST(Palettes, ReadsColoursInStoredOrder) {
  for (auto format : {PlistFormat::Xml, PlistFormat::Binary}) {
    TempHome home;
    writePreferences(
        home,
        Json::array(
            {storedTemplate(kA, "Brand", {{"c1", "Ink", "#112233"}, {"c2", "Paper", "#fafafa"}}),
             storedTemplate(kB, "Empty", {})}),
        Json::object(), format);
    auto list = readPaletteSnapshot(serverFor(home).reader).palettes;
    ASSERT_EQ(list.size(), 2u) << formatName(format);
    EXPECT_EQ(list[0].id, kA);
    EXPECT_EQ(list[0].name, "Brand");
    ASSERT_EQ(list[0].colors.size(), 2u);
    EXPECT_EQ(list[0].colors[1].id, "c2");
    EXPECT_EQ(list[0].colors[1].name, "Paper");
    EXPECT_EQ(list[0].colors[1].hex, "#fafafa");
    EXPECT_TRUE(list[1].colors.empty());
  }
}

TEST(Palettes, UnusableFilesGiveNoPalettes) {
  struct Case {
    const char* name;
    Json contents;  // written with plistlib; null: no file at all
  } cases[] = {
      {"no file", nullptr},
      {"templates stored as a string",
       Json{{"colorTemplates", Json::array({storedTemplate(kA, "N", {})}).dump()}}},
      {"templates stored as an array", Json{{"colorTemplates", Json::array({"x"})}}},
      {"no templates key", Json{{"activeTemplateId", kA}}},
      {"top level is an array", Json::array({dataValue("[]")})},
      {"bytes of []", Json{{"colorTemplates", dataValue("[]")}}},
  };
  for (const auto& c : cases) {
    for (auto format : {PlistFormat::Xml, PlistFormat::Binary}) {
      TempHome home;
      if (!c.contents.is_null()) writePlist(preferencePath(home), c.contents, format);
      auto reader = serverFor(home).reader;
      const PaletteSnapshot& snapshot = readPaletteSnapshot(reader);
      EXPECT_TRUE(snapshot.palettes.empty()) << c.name << " " << formatName(format);
      EXPECT_EQ(snapshot.brandPalette(), nullptr) << c.name;
    }
  }
  TempHome home;
  tintdock::testing::writeFile(preferencePath(home), "not a property list");
  EXPECT_TRUE(readPaletteSnapshot(serverFor(home).reader).palettes.empty());
}

TEST(Palettes, ReadsTheFileAfreshOnEveryCall) {
  TempHome home;
  auto reader = serverFor(home).reader;
  writePreferences(home, Json::array({storedTemplate(kA, "One", {})}));
  EXPECT_EQ(idsOf(readPaletteSnapshot(reader).palettes), Strings{kA});
  writePreferences(home, Json::array({storedTemplate(kB, "Two", {})}));
  EXPECT_EQ(idsOf(readPaletteSnapshot(reader).palettes), Strings{kB});
}

// The reader keeps what it decoded only while the file holds the very same bytes: a rewrite
// with other bytes is seen at once, even one of the same length and modification time, and a
// rewrite with the same bytes costs no decode.
TEST(Palettes, DecodesAgainOnlyWhenTheBytesChange) {
  TempHome home;
  const std::string path = preferencePath(home);
  auto reader = serverFor(home).reader;
  writePreferences(home, Json::array({storedTemplate(kA, "Blue", {{"c1", "Ink", "#112233"}})}),
                   Json{{"brandTemplateId", kA}});
  const std::string first = tintdock::testing::readFile(path);

  EXPECT_EQ(readPaletteSnapshot(reader).palettes[0].name, "Blue");
  EXPECT_EQ(readPaletteSnapshot(reader).palettes[0].name, "Blue");
  EXPECT_EQ(reader.cache.decodes, 1u);

  tintdock::testing::writeFile(path, first);  // same bytes, a new file
  EXPECT_EQ(readPaletteSnapshot(reader).palettes[0].name, "Blue");
  EXPECT_EQ(reader.cache.decodes, 1u);

  struct stat before;
  ASSERT_EQ(stat(path.c_str(), &before), 0);
  struct Change {
    const char* what;
    std::string from, to;
    const char* name;  // the palette's name afterwards
    const char* hex;
  } changes[] = {
      {"a name, same length", "Blue", "Gray", "Gray", "#112233"},
      {"the last hex digit", "#112233", "#112234", "Blue", "#112234"},
  };
  size_t decodes = 1;
  for (const auto& c : changes) {
    std::string bytes = first;
    auto at = bytes.find(c.from);
    ASSERT_NE(at, std::string::npos) << c.what;
    bytes.replace(at, c.from.size(), c.to);
    tintdock::testing::writeFile(path, bytes);
    struct timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    auto list = readPaletteSnapshot(reader).palettes;
    ASSERT_EQ(list.size(), 1u) << c.what;
    EXPECT_EQ(list[0].name, c.name) << c.what;
    EXPECT_EQ(list[0].colors.at(0).hex, c.hex) << c.what;
    EXPECT_EQ(reader.cache.decodes, ++decodes) << c.what;
  }

  // A file that grew by a byte after the same bytes is another file.
  tintdock::testing::writeFile(path, first + " ");
  EXPECT_TRUE(
      readPaletteSnapshot(reader).palettes.empty());  // trailing bytes make it no property list
  EXPECT_EQ(reader.cache.decodes, ++decodes);

  // Gone: no palettes, and nothing of the old file is kept.
  ASSERT_EQ(unlink(path.c_str()), 0);
  EXPECT_TRUE(readPaletteSnapshot(reader).palettes.empty());
  EXPECT_TRUE(reader.cache.fileBytes.empty());
  EXPECT_EQ(readPaletteSnapshot(reader).brandPalette(), nullptr);

  tintdock::testing::writeFile(path, first);
  EXPECT_EQ(readPaletteSnapshot(reader).brandPalette()->name, "Blue");
  EXPECT_EQ(reader.cache.decodes, ++decodes);
}

TEST(BrandPalette, ChoiceTable) {
  const char* lowerA = "aaaaaaaa-aaaa-aaaa-aaaa-aaaaaaaaaaaa";
  const char* upperA = "AAAAAAAA-AAAA-AAAA-AAAA-AAAAAAAAAAAA";
  // Stored order: A ("First"), B ("Second"), lower-case id, A again ("Duplicate").
  Json templates =
      Json::array({storedTemplate(kA, "First", {}), storedTemplate(kB, "Second", {}),
                   storedTemplate(lowerA, "Lower", {}), storedTemplate(kA, "Duplicate", {})});
  struct Case {
    const char* name;
    Json keys;
    const char* expectedName;
  } cases[] = {
      {"neither key", Json::object(), "First"},
      {"brand id wins over active", Json{{"brandTemplateId", kB}, {"activeTemplateId", kA}},
       "Second"},
      {"deleted brand falls to active",
       Json{{"brandTemplateId", "99999999-9999-9999-9999-999999999999"}, {"activeTemplateId", kB}},
       "Second"},
      {"numeric brand id ignored", Json{{"brandTemplateId", 5}, {"activeTemplateId", kB}},
       "Second"},
      {"ids compared with letter case", Json{{"brandTemplateId", upperA}}, "First"},
      {"lower-case ids match exactly", Json{{"activeTemplateId", lowerA}}, "Lower"},
      {"duplicate ids: first in stored order", Json{{"brandTemplateId", kA}}, "First"},
      {"nothing matches", Json{{"activeTemplateId", "nope"}}, "First"},
  };
  for (const auto& c : cases) {
    TempHome home;
    writePreferences(home, templates, c.keys);
    const auto server = serverFor(home);
    const Palette* brand = readPaletteSnapshot(server.reader).brandPalette();
    ASSERT_NE(brand, nullptr) << c.name;
    EXPECT_EQ(brand->name, c.expectedName) << c.name;
  }
}

}  // namespace
}  // namespace tintdock::mcp

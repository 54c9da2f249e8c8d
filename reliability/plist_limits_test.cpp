// Valid property lists at the edges of the reader: deep nesting, a long key shared by many
// dictionaries, offset and reference widths other than 1, 2, 4 and 8, XML in Mac OS Roman or
// Windows-1252, and files beyond the reader (deeper than its bound, an encoding it does not
// convert). The built programs are run on each: a file they read shows its palettes and keeps
// every other key through a write; a file beyond them is left byte for byte as it was.
#include <gtest/gtest.h>

#include <filesystem>

#include "mcp-server/palette_reader.h"
#include "prefs/preferences.h"
#include "support.h"
#include "testing/plist_fixture.h"
#include "testing/testing.h"

namespace tintdock::reliability {
namespace {

using testing::TempHome;

std::string regularPath(const TempHome& home) {
  return home.path() + "/Library/Preferences/" + kDomain + ".plist";
}

// The stored templates every fixture holds, and the key beside them that no program owns.
std::string storedTemplates() { return model::encodeTemplates(makeTemplates(1, 1, "k")).value(); }

plist::Dictionary baseEntries() {
  plist::Dictionary dict;
  plist::setValue(dict, "colorTemplates", plist::makeData(storedTemplates()));
  plist::setValue(dict, "keepMe", testing::plistFromJson(1));
  return dict;
}

plist::ValuePtr nestedLists(size_t depth) {
  plist::ValuePtr value = testing::plistFromJson(nlohmann::json::array());
  for (size_t i = 1; i < depth; ++i) {
    value = std::make_shared<plist::Value>(plist::Value{plist::Array{value}});
  }
  return value;
}

// A file written by Python's plistlib from `extra` added to the base entries.
std::string plistlibBinary(const TempHome& home, const std::string& key, plist::ValuePtr extra) {
  plist::Dictionary dict = baseEntries();
  plist::setValue(dict, key, std::move(extra));
  const std::string path = home.path() + "/fixture.plist";
  testing::writePlist(path, std::move(dict), testing::PlistWriter::PythonBinary);
  return testing::readFile(path);
}

// {colorTemplates, keepMe: 1} with references of `refSize` and offsets of `offsetSize` bytes,
// and, with `depth`, a list nested that deep under "deep".
std::string handMadeBinary(int refSize, int offsetSize, size_t depth = 0) {
  std::vector<std::string> o;
  if (depth == 0) {
    o = {bplistDict({1, 2}, {3, 4}, refSize), bplistAscii("colorTemplates"), bplistAscii("keepMe"),
         bplistData(storedTemplates()), std::string("\x10\x01", 2)};
  } else {
    o = {bplistDict({1, 2, 5}, {3, 4, 6}, refSize),
         bplistAscii("colorTemplates"),
         bplistAscii("keepMe"),
         bplistData(storedTemplates()),
         std::string("\x10\x01", 2),
         bplistAscii("deep")};
    for (uint64_t i = 0; i + 1 < depth; ++i) o.push_back(bplistArray({7 + i}, refSize));
    o.push_back(bplistArray({}, refSize));
  }
  return binaryPlist(o, refSize, offsetSize, 0);
}

// An XML file declaring `encoding`, whose "note" holds `note` as bytes of that encoding.
std::string xmlIn(std::string_view encoding, std::string_view note) {
  const std::string base64 = testing::python(
      "import base64; sys.stdout.write(base64.b64encode(sys.argv[1].encode()).decode())",
      {storedTemplates()});
  return "<?xml version=\"1.0\" encoding=\"" + std::string(encoding) +
         "\"?>\n<plist version=\"1.0\">\n<dict>\n<key>colorTemplates</key><data>" + base64 +
         "</data>\n<key>keepMe</key><integer>1</integer>\n<key>note</key><string>" +
         std::string(note) + "</string>\n</dict>\n</plist>\n";
}

struct Row {
  std::string name;
  std::string bytes;
  bool readable;  // the programs read it now; otherwise it is beyond them and never replaced
};

std::vector<Row> rows(const TempHome& home) {
  std::vector<Row> out;
  out.push_back({"a list nested 512 deep in the top dictionary, plistlib binary",
                 plistlibBinary(home, "deep", nestedLists(512)), true});
  {
    // plistlib stores the key once; each dictionary refers to it.
    nlohmann::json many = nlohmann::json::array();
    for (int i = 0; i < 3000; ++i) many.push_back({{std::string(2000, 'k'), 1}});
    out.push_back({"3,000 dictionaries sharing one 2,000-character key, plistlib binary",
                   plistlibBinary(home, "many", testing::plistFromJson(many)), true});
  }
  for (int size = 1; size <= 8; ++size) {
    out.push_back({"offsets and references of " + std::to_string(size) + " bytes",
                   handMadeBinary(size, size), true});
  }
  out.push_back({"offsets of 3 bytes, references of 1", handMadeBinary(1, 3), true});
  out.push_back({"XML in Mac OS Roman", xmlIn("macintosh", "caf\x8E \xDB"), true});
  out.push_back({"XML in Windows-1252", xmlIn("windows-1252", "caf\xE9 \x80"), true});
  out.push_back({"XML in Windows-1252 with the undefined byte 0x81",
                 xmlIn("windows-1252", "caf\xE9 \x81"), false});
  out.push_back({"XML in an encoding not converted", xmlIn("x-mac-japanese", "cafe"), false});
  out.push_back({"a list nested 2,000 deep", handMadeBinary(2, 2, 2000), false});
  return out;
}

// The replies of one run of `program` to `frames` (its standard input closed after them).
std::vector<Json> exchange(const std::string& program, const std::vector<Json>& frames) {
  Child child(program);
  for (const Json& f : frames) child.write(frame(f));
  child.closeIn();
  auto replies = testing::parseFrames(child.readAll(30s));
  auto status = child.wait();
  EXPECT_TRUE(status.exited && status.code == 0) << describe(status);
  return replies;
}

const Json kSetColors = {{"type", "setColors"},
                         {"templates", Json::array()},
                         {"activeTemplateId", "00000001-0000-4000-8000-000000000001"}};

// "" when every key of `before` but the three the hosts own is in `after` with the same value,
// as Python's plistlib reads the two files.
std::string keptAsPlistlibReadsThem(const std::string& before, const std::string& after) {
  return testing::python(R"(
with open(sys.argv[1], 'rb') as f:
    a = plistlib.load(f)
with open(sys.argv[2], 'rb') as f:
    b = plistlib.load(f)
own = {'colorTemplates', 'activeTemplateId', 'colorLastModified'}
for k in a:
    if k not in own and (k not in b or a[k] != b[k]):
        sys.stdout.write('lost or changed ' + k)
        break
)",
                         {before, after});
}

TEST(PlistsAtTheReadersEdge, ReadWhereReadableAndNeverReplaced) {
  TempHome home;
  const size_t stored = makeTemplates(1, 1, "k").size();
  for (const Row& row : rows(home)) {
    SCOPED_TRACE(row.name);
    const std::string path = regularPath(home);
    const std::string original = home.path() + "/original.plist";
    testing::writeFile(original, row.bytes);
    const size_t expected = row.readable ? stored : 0;
    for (const bool legacy : {false, true}) {
      SCOPED_TRACE(legacy ? "TintdockHost" : "TintDockHelper");
      const std::string program = legacy ? testing::hostPath() : testing::helperPath();
      testing::writeFile(path, row.bytes);
      EXPECT_EQ(mcp::readPaletteSnapshot(mcp::PaletteReader{path}).palettes.size(), expected);
      auto replies = exchange(program, {{{"type", "getColors"}}});
      ASSERT_EQ(replies.size(), 1u);
      EXPECT_EQ(replies[0]["templates"].size(), expected);

      replies = exchange(program, {kSetColors});
      ASSERT_EQ(replies.size(), 1u);
      EXPECT_EQ(replies[0]["type"], "setColorsResult");
      // The helper reports success whatever became of the write; the legacy host reports a
      // write it could not make.
      EXPECT_EQ(replies[0]["success"], !legacy || row.readable);
      if (!row.readable) {
        EXPECT_EQ(testing::readFile(path), row.bytes) << "the file was replaced";
        continue;
      }
      EXPECT_EQ(keptAsPlistlibReadsThem(original, path), "");
      replies = exchange(program, {{{"type", "getColors"}}});
      ASSERT_EQ(replies.size(), 1u);
      EXPECT_EQ(replies[0]["templates"], Json::array());
      EXPECT_EQ(replies[0]["activeTemplateId"], kSetColors["activeTemplateId"]);
    }
  }
}

}  // namespace
}  // namespace tintdock::reliability

#include "setup-tool/merge_config.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>

#include "testing/testing.h"

namespace tintdock::setup {
namespace {

using Status = MergeOutcome::Status;

const std::string kEntry = R"({"command": "/opt/TintdockMCP", "args": ["--client", "cursor"]})";
const std::string kEntryText = R"({
      "command": "/opt/TintdockMCP",
      "args": [
        "--client",
        "cursor"
      ]
    })";

TEST(MergeEntryTest, KeepsEverythingElseInItsOrderAndItsNumbersAsWritten) {
  const struct {
    const char* why;
    std::string existing;
    Status status;
    std::string text;
  } cases[] = {
      {"an empty file", "", Status::Added,
       "{\n  \"mcpServers\": {\n    \"tintdock\": " + kEntryText + "\n  }\n}\n"},
      {"a blank file", " \n\t\n", Status::Added,
       "{\n  \"mcpServers\": {\n    \"tintdock\": " + kEntryText + "\n  }\n}\n"},
      {"other keys, no section",
       R"({"z": 1E5, "a": [1.50, -0, 1e300, 123456789012345678901234567890.5], "m": {}})",
       Status::Added,
       "{\n  \"z\": 1E5,\n  \"a\": [\n    1.50,\n    -0,\n    1e300,\n"
       "    123456789012345678901234567890.5\n  ],\n  \"m\": {},\n"
       "  \"mcpServers\": {\n    \"tintdock\": " +
           kEntryText + "\n  }\n}\n"},
      {"our entry between two others",
       R"({"mcpServers": {"b": {"n": 2}, "tintdock": {"n": 3, "old": [4]}, "a": {"n": 5}}, "x": 6})",
       Status::Replaced,
       "{\n  \"mcpServers\": {\n    \"b\": {\n      \"n\": 2\n    },\n    \"tintdock\": " +
           kEntryText + ",\n    \"a\": {\n      \"n\": 5\n    }\n  },\n  \"x\": 6\n}\n"},
      {"strings that need escapes and text beyond ASCII",
       "{\"s\": \"\\u00fc\\\"\\\\\\n\\u0001/\xE2\x82\xAC\", \"mcpServers\": {}}", Status::Added,
       "{\n  \"s\": \"\xC3\xBC\\\"\\\\\\n\\u0001/\xE2\x82\xAC\",\n  \"mcpServers\": {\n"
       "    \"tintdock\": " +
           kEntryText + "\n  }\n}\n"},
      {"a byte-order mark", "\xEF\xBB\xBF{\"k\": true}", Status::Added,
       "{\n  \"k\": true,\n  \"mcpServers\": {\n    \"tintdock\": " + kEntryText + "\n  }\n}\n"},
      {"a trailing comma", R"({"mcpServers": {},})", Status::NotJson, ""},
      {"a comment", "// mine\n{}", Status::NotJson, ""},
      {"a key given twice deep down", R"({"a": [{"k": 1, "k": 2}]})", Status::NotJson, ""},
      {"NaN", R"({"x": NaN})", Status::NotJson, ""},
      {"half a file", R"({"mcpServers": {"other": {"comm)", Status::NotJson, ""},
      {"an array", "[]", Status::NotObject, ""},
      {"a string", "\"x\"", Status::NotObject, ""},
      {"a section that is a list", R"({"mcpServers": ["tintdock"]})", Status::SectionNotObject, ""},
      {"text that is not UTF-8", "{\"\xFF\": 1}", Status::NotUtf8, ""},
  };
  for (const auto& c : cases) {
    const MergeOutcome outcome = mergeEntry(c.existing, "mcpServers", "tintdock", kEntry);
    EXPECT_EQ(outcome.status, c.status) << c.why << ": " << outcome.detail;
    EXPECT_EQ(outcome.text, c.text) << c.why;
  }
}

TEST(MergeEntryTest, SaysWhyPlainJsonIsRefused) {
  EXPECT_EQ(mergeEntry(R"({"a": {"k": 1, "k": 2}})", "servers", "t", kEntry).detail,
            "the key \"k\" appears twice in one object");
  EXPECT_EQ(mergeEntry("{}", "servers", "t", "[1]").status, Status::EntryNotObject);
  EXPECT_EQ(mergeEntry("{}", "servers", "t", "{").status, Status::EntryNotObject);
  // Deeper than the writer can write back: refused, not written wrong.
  const std::string deep = std::string(100, '[') + std::string(100, ']');
  EXPECT_EQ(mergeEntry("{\"d\": " + deep + "}", "servers", "t", kEntry).status, Status::NotJson);
}

// An integer beyond 64 bits sends the reader another way (its objects sorted): numbers are
// then written from their values, never matched to another member's text.
TEST(MergeEntryTest, NeverMixesUpNumbersOfATextWithAHugeInteger) {
  const MergeOutcome outcome =
      mergeEntry(R"({"z": 1.5, "a": 18446744073709551616, "m": 2})", "servers", "t", kEntry);
  ASSERT_EQ(outcome.status, Status::Added);
  EXPECT_NE(outcome.text.find("\"z\": 1.5"), std::string::npos) << outcome.text;
  EXPECT_NE(outcome.text.find("\"m\": 2"), std::string::npos) << outcome.text;
  EXPECT_NE(outcome.text.find("\"a\": 1.8446744073709552e+19"), std::string::npos) << outcome.text;
}

class MergeFileTest : public ::testing::Test {
 protected:
  int merge(const std::string& file) {
    out_.str("");
    err_.str("");
    return runMergeConfig({file, "mcpServers", "tintdock", kEntry}, out_, err_);
  }
  // The names in `folder` that start with a dot: temporary files left behind.
  std::vector<std::string> leftovers(const std::string& folder) {
    std::vector<std::string> names;
    DIR* dir = opendir(folder.c_str());
    while (dir != nullptr) {
      const dirent* entry = readdir(dir);
      if (entry == nullptr) break;
      const std::string name = entry->d_name;
      if (name != "." && name != ".." && (name[0] == '.' || name.find(".tmp-") != name.npos)) {
        names.push_back(name);
      }
    }
    if (dir) closedir(dir);
    return names;
  }
  tintdock::testing::TempHome home_;
  std::ostringstream out_, err_;
};

TEST_F(MergeFileTest, CreatesAMissingFileInAMissingFolderPrivately) {
  const std::string file = home_.path() + "/tool/sub/mcp.json";
  EXPECT_EQ(merge(file), 0) << err_.str();
  EXPECT_EQ(out_.str(), "added \"tintdock\" in \"mcpServers\" of " + file + " (new file)\n");
  struct stat st;
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(merge(file), 0);
  EXPECT_EQ(out_.str(), "replaced \"tintdock\" in \"mcpServers\" of " + file + "\n");
  EXPECT_TRUE(leftovers(home_.path() + "/tool/sub").empty());
}

TEST_F(MergeFileTest, KeepsTheModeAndWritesThroughALink) {
  const std::string real = home_.path() + "/dotfiles/mcp.json";
  tintdock::testing::writeFile(real, R"({"keep": 1})");
  chmod(real.c_str(), 0640);
  const std::string link = home_.path() + "/tool/mcp.json";
  tintdock::testing::writeFile(home_.path() + "/tool/other", "");
  ASSERT_EQ(symlink(real.c_str(), link.c_str()), 0);
  EXPECT_EQ(merge(link), 0) << err_.str();
  struct stat st;
  ASSERT_EQ(lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  ASSERT_EQ(stat(real.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(tintdock::testing::readFile(real).substr(0, 16), "{\n  \"keep\": 1,\n ");
}

TEST_F(MergeFileTest, LeavesARefusedFileAsItWas) {
  const std::string file = home_.path() + "/tool/settings.json";
  const std::string text = "{\"mcpServers\": {}, // mine\n}";
  tintdock::testing::writeFile(file, text);
  EXPECT_EQ(merge(file), 1);
  EXPECT_EQ(out_.str(), "");
  EXPECT_TRUE(err_.str().starts_with("tintdock-setup: " + file + " does not parse as plain JSON ("))
      << err_.str();
  EXPECT_NE(err_.str().find("); left unchanged. Fix it, or add the entry by hand\n"),
            std::string::npos)
      << err_.str();
  EXPECT_EQ(tintdock::testing::readFile(file), text);
  EXPECT_TRUE(leftovers(home_.path() + "/tool").empty());
}

TEST_F(MergeFileTest, ReportsAFileItCannotRead) {
  const std::string folder = home_.path() + "/tool";
  tintdock::testing::writeFile(folder + "/x", "");
  EXPECT_EQ(merge(folder), 1);
  EXPECT_EQ(err_.str(), "tintdock-setup: cannot read " + folder + ": Is a directory\n");
}

}  // namespace
}  // namespace tintdock::setup

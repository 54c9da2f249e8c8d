#include "setup-tool/text.h"

#include <gtest/gtest.h>

namespace tintdock::setup {
namespace {

TEST(ShellWordTest, QuotesOnlyWhatAShellWouldRead) {
  const struct {
    std::string word;
    std::string quoted;
  } cases[] = {
      {"/usr/local/bin/TintDockHelper", "/usr/local/bin/TintDockHelper"},
      {"com.apple.quarantine", "com.apple.quarantine"},
      {"-", "-"},
      {"", "''"},
      {"/Users/me/Library/Application Support/x", "'/Users/me/Library/Application Support/x'"},
      {"it's", "'it'\\''s'"},
      {"$HOME`x`", "'$HOME`x`'"},
      {"~/x", "'~/x'"},
      {"a\\b\"c", "'a\\b\"c'"},
  };
  for (const auto& c : cases) EXPECT_EQ(shellWord(c.word), c.quoted) << c.word;
  EXPECT_EQ(shellCommand({"xattr", "-d", "com.apple.quarantine", "/a b/P"}),
            "xattr -d com.apple.quarantine '/a b/P'");
}

TEST(QuotedBytesTest, ShowsAnyBytesReadably) {
  const struct {
    std::string bytes;
    std::string shown;
  } cases[] = {
      {"debug output\n", "'debug output\\n'"},
      {"it's \\ \t\r", "'it\\'s \\\\ \\t\\r'"},
      {std::string("\0\x01\x7f", 3), "'\\x00\\x01\\x7f'"},
      {"gr\xC3\xBC\xC3\x9F", "'gr\xC3\xBC\xC3\x9F'"},  // UTF-8 stays
      {"\xFF\xC3", "'\\xff\\xc3'"},                    // not UTF-8
      {"", "''"},
  };
  for (const auto& c : cases) EXPECT_EQ(quotedBytes(c.bytes), c.shown);
}

TEST(FirstLineTest, TrimsAndStopsAtTheBreak) {
  EXPECT_EQ(firstLine("  /x: invalid signature \nmore\n"), "/x: invalid signature");
  EXPECT_EQ(firstLine(""), "");
  EXPECT_EQ(firstLine("\nsecond"), "");
}

}  // namespace
}  // namespace tintdock::setup

#include "setup-tool/mac_checks.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "testing/testing.h"

namespace tintdock::setup {
namespace {

// Stand-ins for xattr and codesign in a folder of their own, answering as the real ones do.
class MacChecksTest : public ::testing::Test {
 protected:
  void tool(const std::string& name, const std::string& body) {
    const std::string path = home_.path() + "/tools/" + name;
    tintdock::testing::writeFile(path, "#!/bin/sh\n" + body + "\n");
    chmod(path.c_str(), 0755);
  }
  std::string tools() const { return home_.path() + "/tools"; }
  tintdock::testing::TempHome home_;
  const std::string program_ = "/Users/me/Downloads/tint dock/TintDockHelper";
};

TEST_F(MacChecksTest, FindsACommandOnThePathAsAShellWould) {
  tool("xattr", "exit 0");
  tintdock::testing::writeFile(home_.path() + "/other/xattr", "not executable");
  const std::string other = home_.path() + "/other";
  EXPECT_EQ(findOnPath("xattr", other + ":" + tools()), tools() + "/xattr");
  EXPECT_EQ(findOnPath("xattr", other), "");
  EXPECT_EQ(findOnPath("codesign", tools() + ":" + other), "");
}

TEST_F(MacChecksTest, TheQuarantineFlagAndItsFix) {
  const struct {
    const char* why;
    std::string xattr;  // its body; empty: none on the PATH
    Verdict verdict;
    std::string message;
    std::string fix;
  } cases[] = {
      {"a downloaded program", "echo '0083;65a1b2c3;Safari;'", Verdict::Wrong,
       "program " + program_ +
           " carries the quarantine flag (0083;65a1b2c3;Safari;): macOS will not let the "
           "browser start it",
       "xattr -d com.apple.quarantine '" + program_ + "'"},
      {"a program the user has allowed", "echo '00c1;65a1b2c3;Safari;'", Verdict::Ok,
       "quarantine flag (00c1;65a1b2c3;Safari;) marked as allowed by the user", ""},
      {"no flag", "echo \"xattr: $3: No such xattr: $2\" >&2; exit 1", Verdict::Ok,
       "not quarantined", ""},
      {"xattr fails otherwise", "echo \"xattr: $3: Permission denied\" >&2; exit 1", Verdict::Note,
       "cannot read the quarantine flag: xattr says: xattr: " + program_ + ": Permission denied",
       ""},
      {"no xattr", "", Verdict::Note, "cannot read the quarantine flag: no xattr on the PATH", ""},
  };
  for (const auto& c : cases) {
    std::remove((tools() + "/xattr").c_str());
    if (!c.xattr.empty()) tool("xattr", c.xattr);
    const Finding f = checkQuarantine(program_, tools());
    EXPECT_EQ(f.check, "quarantine");
    EXPECT_EQ(f.verdict, c.verdict) << c.why;
    EXPECT_EQ(f.message, c.message) << c.why;
    EXPECT_EQ(f.fix, c.fix) << c.why;
  }
}

TEST_F(MacChecksTest, TheSignatureForThisMacsProcessorAndItsFix) {
  const std::string args = home_.path() + "/args";
  const std::string fix = "codesign --force --sign - '" + program_ + "'";
  const std::string unsigned_ = "echo \"$5: code object is not signed at all\" >&2; exit 1";
  const struct {
    const char* why;
    std::string codesign;
    std::string machine;
    Verdict verdict;
    std::string message;
    std::string fix;
  } cases[] = {
      {"a good signature", "exit 0", "arm64", Verdict::Ok, "code signature valid", ""},
      {"no signature on Apple silicon", unsigned_, "arm64", Verdict::Wrong,
       "the code signature of " + program_ + " is missing or invalid (codesign: " + program_ +
           ": code object is not signed at all): macOS kills the program as it starts",
       fix},
      {"no signature on an Intel Mac", unsigned_, "x86_64", Verdict::Ok,
       "not signed, which an Intel Mac allows", ""},
      {"a broken signature on an Intel Mac",
       "echo \"$5: invalid signature (code or signature have been modified)\" >&2; exit 1",
       "x86_64", Verdict::Wrong,
       "the code signature of " + program_ + " is missing or invalid (codesign: " + program_ +
           ": invalid signature (code or signature have been modified)): macOS kills the "
           "program as it starts",
       fix},
      {"no codesign", "", "arm64", Verdict::Note,
       "cannot check the code signature: no codesign on the PATH", ""},
  };
  for (const auto& c : cases) {
    std::remove((tools() + "/codesign").c_str());
    if (!c.codesign.empty()) tool("codesign", "echo \"$@\" > " + args + "\n" + c.codesign);
    const Finding f = checkSignature(program_, tools(), c.machine);
    EXPECT_EQ(f.verdict, c.verdict) << c.why;
    EXPECT_EQ(f.message, c.message) << c.why;
    EXPECT_EQ(f.fix, c.fix) << c.why;
    if (!c.codesign.empty()) {
      EXPECT_EQ(tintdock::testing::readFile(args),
                "--verify --strict --architecture " + c.machine + " " + program_ + "\n");
    }
  }
}

}  // namespace
}  // namespace tintdock::setup

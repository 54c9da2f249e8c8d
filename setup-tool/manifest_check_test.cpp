#include "setup-tool/manifest_check.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>

#include "testing/testing.h"

namespace tintdock::setup {
namespace {

const std::string kName = "com.tintdock.helper";
const std::string kA = "chrome-extension://abcdefghijklmnopabcdefghijklmnop/";
const std::string kB = "chrome-extension://ponmlkjihgfedcbaponmlkjihgfedcba/";

files::ReadResult fileHolding(std::string bytes) {
  files::ReadResult read;
  read.status = files::ReadStatus::Ok;
  read.bytes = std::move(bytes);
  return read;
}

std::string manifest(std::string name, std::string path, std::string origins,
                     std::string type = R"("stdio")") {
  return R"({"name": )" + name + R"(, "path": )" + path + R"(, "type": )" + type +
         R"(, "allowed_origins": )" + origins + "}";
}

// The findings as "check verdict: message" lines, for one comparison per case.
std::vector<std::string> lines(const ManifestVerdict& verdict) {
  std::vector<std::string> out;
  for (const Finding& f : verdict.findings) {
    const char* v = f.verdict == Verdict::Ok      ? "ok"
                    : f.verdict == Verdict::Wrong ? "WRONG"
                                                  : "note";
    out.push_back(f.check + " " + v + ": " + f.message);
  }
  return out;
}

TEST(ManifestCheckTest, ChecksTheTextAsTheBrowserReadsIt) {
  const std::string good =
      manifest('"' + kName + '"', R"("/opt/t/TintDockHelper")", "[\"" + kA + "\"]");
  const struct {
    const char* why;
    files::ReadResult file;
    std::vector<std::string> wanted;
    std::vector<std::string> expected;
    std::optional<std::string> program;
  } cases[] = {
      {"a good manifest",
       fileHolding(good),
       {kA},
       {"name ok: name com.tintdock.helper", "allowed_origins ok: allowed origins " + kA},
       "/opt/t/TintDockHelper"},
      {"no file",
       files::ReadResult{files::ReadStatus::Missing, "", ENOENT},
       {},
       {"manifest WRONG: no manifest here: the browser will not find the host (register it "
        "first)"},
       std::nullopt},
      {"an unreadable file",
       files::ReadResult{files::ReadStatus::Unreadable, "", EACCES},
       {},
       {"manifest WRONG: cannot read the manifest: Permission denied"},
       std::nullopt},
      {"not JSON", fileHolding(good + ","), {}, {}, std::nullopt},  // the parser's message: below
      {"an array",
       fileHolding("[]"),
       {},
       {"manifest WRONG: the manifest is not a JSON object: the browser ignores it"},
       std::nullopt},
      {"another name and no type",
       fileHolding(R"({"name": "com.other", "path": "/x", "allowed_origins": [")" + kA + "\"]}"),
       {},
       {"name WRONG: name is \"com.other\", but the file is com.tintdock.helper.json: the "
        "browser wants them equal",
        "type WRONG: type is null, not \"stdio\"", "allowed_origins ok: allowed origins " + kA},
       "/x"},
      {"odd origins and a wanted one missing",
       fileHolding(manifest('"' + kName + '"', R"("/x")",
                            "[\"" + kA + "\", \"chrome-extension://abc/\", 7]")),
       {kB},
       {"name ok: name com.tintdock.helper",
        "allowed_origins WRONG: allowed_origins holds entries that are not "
        "chrome-extension://ID/ with a 32-letter id a-p: [\"chrome-extension://abc/\", 7]",
        "allowed_origins ok: allowed origins " + kA,
        "extension WRONG: " + kB + " is not among the allowed origins: that extension is refused"},
       "/x"},
      {"no origins",
       fileHolding(manifest('"' + kName + '"', R"("/x")", "[]")),
       {},
       {"name ok: name com.tintdock.helper",
        "allowed_origins WRONG: allowed_origins is missing or empty: no extension may start "
        "the host"},
       "/x"},
      {"a relative path",
       fileHolding(manifest('"' + kName + '"', R"("bin/h")", "[\"" + kA + "\"]")),
       {},
       {"name ok: name com.tintdock.helper", "allowed_origins ok: allowed origins " + kA,
        "path WRONG: path bin/h is not absolute: the browser refuses a relative path"},
       std::nullopt},
      {"no path",
       fileHolding(manifest('"' + kName + '"', "null", "[\"" + kA + "\"]")),
       {},
       {"name ok: name com.tintdock.helper", "allowed_origins ok: allowed origins " + kA,
        "path WRONG: path is missing: the browser has no program to start"},
       std::nullopt},
  };
  for (const auto& c : cases) {
    const ManifestVerdict verdict = checkManifest(c.file, kName, c.wanted);
    if (std::string(c.why) == "not JSON") {
      ASSERT_EQ(verdict.findings.size(), 1u);
      EXPECT_EQ(verdict.findings[0].verdict, Verdict::Wrong);
      EXPECT_TRUE(verdict.findings[0].message.starts_with("the manifest is not valid JSON ("))
          << verdict.findings[0].message;
    } else {
      EXPECT_EQ(lines(verdict), c.expected) << c.why;
    }
    EXPECT_EQ(verdict.program, c.program) << c.why;
  }
}

TEST(ManifestCheckTest, StartsTheProgramWithTheFirstAllowedOrigin) {
  ManifestVerdict verdict = checkManifest(
      fileHolding(manifest('"' + kName + '"', R"("/x")", "[7, \"" + kB + "\", \"" + kA + "\"]")),
      kName, {});
  EXPECT_EQ(verdict.origin, kB);
  verdict = checkManifest(fileHolding(manifest('"' + kName + '"', R"("/x")", "[]")), kName, {});
  EXPECT_EQ(verdict.origin, kA.substr(0, 19) + std::string(32, 'a') + "/");
}

TEST(ManifestCheckTest, TakesAnExtensionAsIdOrOrigin) {
  EXPECT_EQ(extensionOrigin("abcdefghijklmnopabcdefghijklmnop"), kA);
  EXPECT_EQ(extensionOrigin(kA), kA);
  for (const char* bad : {"abcdefghijklmnopabcdefghijklmno", "abcdefghijklmnopabcdefghijklmnoq",
                          "chrome-extension://abcdefghijklmnopabcdefghijklmnop",
                          "ABCDEFGHIJKLMNOPABCDEFGHIJKLMNOP", ""}) {
    EXPECT_EQ(extensionOrigin(bad), std::nullopt) << bad;
  }
}

TEST(ManifestCheckTest, FindsAProgramThatIsGoneOrNotExecutable) {
  tintdock::testing::TempHome home;
  const std::string program = home.path() + "/bin/host";
  tintdock::testing::writeFile(program, "#!/bin/sh\n");
  chmod(program.c_str(), 0755);
  EXPECT_EQ(checkProgramFile(program).verdict, Verdict::Ok);
  EXPECT_EQ(checkProgramFile(program).message, "program " + program);
  chmod(program.c_str(), 0644);
  EXPECT_EQ(checkProgramFile(program).message,
            "program " + program + " is not executable (chmod +x, or register the installed one)");
  for (const std::string& gone : {home.path() + "/bin/none", home.path() + "/bin"}) {
    EXPECT_EQ(checkProgramFile(gone).message,
              "program " + gone + " does not exist (moved or deleted? register it again)");
  }
}

}  // namespace
}  // namespace tintdock::setup

#include "setup-tool/cli.h"

#include <gtest/gtest.h>

#include <sstream>

namespace tintdock::setup {
namespace {

TEST(CliTest, ReadsEachCommandsOptions) {
  std::string error;
  std::optional<Command> c =
      parseCommand({"check-host", "--json", "--timeout=2.5", "--name", "com.x", "--extension-id",
                    "abcdefghijklmnopabcdefghijklmnop",
                    "--extension-id=chrome-extension://"
                    "ponmlkjihgfedcbaponmlkjihgfedcba/",
                    "--", "-odd.json", "--json"},
                   &error);
  ASSERT_TRUE(c) << error;
  EXPECT_EQ(c->kind, Command::Kind::CheckHost);
  EXPECT_TRUE(c->checkHost.json);
  EXPECT_EQ(c->checkHost.timeout.count(), 2.5);
  EXPECT_EQ(c->checkHost.name, "com.x");
  EXPECT_EQ(c->checkHost.wantedOrigins,
            (std::vector<std::string>{"chrome-extension://abcdefghijklmnopabcdefghijklmnop/",
                                      "chrome-extension://ponmlkjihgfedcbaponmlkjihgfedcba/"}));
  EXPECT_EQ(c->checkHost.manifests, (std::vector<std::string>{"-odd.json", "--json"}));

  c = parseCommand({"merge-config", "--format", "servers", "--name", "k", "--entry", "{}", "f"},
                   &error);
  ASSERT_TRUE(c) << error;
  EXPECT_EQ(c->kind, Command::Kind::MergeConfig);
  EXPECT_EQ(c->mergeConfig.section, "servers");
  EXPECT_EQ(c->mergeConfig.key, "k");
  EXPECT_EQ(c->mergeConfig.entryJson, "{}");
  EXPECT_EQ(c->mergeConfig.file, "f");
  c = parseCommand({"merge-config", "f", "--name=k", "--entry={}"}, &error);
  ASSERT_TRUE(c) << error;
  EXPECT_EQ(c->mergeConfig.section, "mcpServers");
}

TEST(CliTest, RefusesWhatItDoesNotTakeWithExitStatus2) {
  const struct {
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {{}, "name a command: check-host or merge-config"},
      {{"check"}, "unknown command 'check' (check-host or merge-config)"},
      {{"check-host"}, "check-host: name the MANIFEST to check"},
      {{"check-host", "--force", "a.json"}, "check-host: unknown option '--force'"},
      {{"check-host", "--timeout"}, "option '--timeout' needs a value"},
      {{"check-host", "--timeout", "soon", "a.json"},
       "--timeout takes a number of seconds from 0 to 3600, not 'soon'"},
      {{"check-host", "--timeout", "-1", "a.json"},
       "--timeout takes a number of seconds from 0 to 3600, not '-1'"},
      {{"check-host", "--timeout", "nan", "a.json"},
       "--timeout takes a number of seconds from 0 to 3600, not 'nan'"},
      {{"check-host", "--json=yes", "a.json"}, "--json takes no value"},
      {{"check-host", "--extension-id", "abc", "a.json"},
       "invalid extension id 'abc': 32 letters a to p, or chrome-extension://ID/"},
      {{"merge-config", "--entry", "{}", "f"}, "merge-config: give the key with --name KEY"},
      {{"merge-config", "--name", "k", "f"}, "merge-config: give the entry with --entry JSON"},
      {{"merge-config", "--name", "k", "--entry", "{}"}, "merge-config: name one settings FILE"},
      {{"merge-config", "--name", "k", "--entry", "{}", "f", "g"},
       "merge-config: name one settings FILE"},
      {{"merge-config", "--format", "toml", "--name", "k", "--entry", "{}", "f"},
       "--format takes mcpServers or servers, not 'toml'"},
  };
  for (const auto& c : cases) {
    std::ostringstream out, err;
    EXPECT_EQ(runSetupTool(c.args, out, err), 2) << c.error;
    EXPECT_EQ(out.str(), "");
    EXPECT_EQ(err.str(),
              "tintdock-setup: " + c.error + "\ntintdock-setup: see tintdock-setup --help\n");
  }
}

TEST(CliTest, HelpDescribesEveryCommandAndOption) {
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"--help"}, {"check-host", "-h"}, {"help"}}) {
    std::ostringstream out, err;
    EXPECT_EQ(runSetupTool(args, out, err), 0);
    EXPECT_TRUE(out.str().starts_with("NAME\n    tintdock-setup - "));
    for (const char* word :
         {"check-host", "merge-config", "--json", "--timeout", "--name", "--extension-id",
          "--format", "--entry", "EXIT STATUS", "JSON OUTPUT", "TINTDOCK_SETUP_PLATFORM"}) {
      EXPECT_NE(out.str().find(word), std::string::npos) << word;
    }
  }
}

}  // namespace
}  // namespace tintdock::setup

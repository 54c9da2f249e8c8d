// Hostile input: frames and lines built to hurt (huge lengths, deep nesting, invalid UTF-8,
// NUL bytes, lone surrogates, huge names and lists), hostile property-list files in place of
// the preference file, and planted folders and symbolic links. Each row states its outcome.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <iostream>
#include <thread>

#include "browser-host/commands.h"
#include "browser-host/host_loop.h"
#include "browser-host/preference_files.h"
#include "browser-host/template_update.h"
#include "common/framing.h"
#include "common/home.h"
#include "json/tree.h"
#include "legacy-host/legacy_colors.h"
#include "mcp-server/line_loop.h"
#include "mcp-server/palette_reader.h"
#include "mcp-server/server.h"
#include "prefs/preferences.h"
#include "support.h"
#include "testing/browser_trees.h"
#include "testing/framing_trees.h"
#include "testing/legacy_trees.h"
#include "testing/mcp_trees.h"
#include "testing/preference_file.h"
#include "testing/testing.h"

namespace tintdock::reliability {
namespace {

namespace fs = std::filesystem;
using testing::TempHome;
using Clock = std::chrono::steady_clock;

constexpr auto kHangBound = 60s;  // generous: only a hang or a blow-up runs into it

std::string regularPath(const TempHome& home) {
  return home.path() + "/Library/Preferences/" + kDomain + ".plist";
}

// What the two browser hosts' readers make of `bytes` on their standard input.
struct ReadOutcome {
  std::optional<Json> helper;  // limit 1 MiB, diagnostics
  std::optional<Json> legacy;  // no limit
  std::vector<std::string> helperLog;
};

ReadOutcome readBoth(const TempHome& home, const std::string& bytes) {
  const std::string path = home.path() + "/stdin";
  testing::writeFile(path, bytes);
  ReadOutcome out;
  for (int which = 0; which < 2; ++which) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    framing::ReaderOptions options;
    if (which == 0) {
      options.maxMessageSize = browser::maxMessageSize;
      options.log = [&](std::string_view l) { out.helperLog.emplace_back(l); };
      out.helper = framing::readMessage(fd, options);
    } else {
      out.legacy = framing::readMessage(fd, options);
    }
    close(fd);
  }
  return out;
}

// The MCP server's reply to one line.
std::optional<Json> mcpReply(const TempHome& home, std::string_view line) {
  auto server = mcp::makeServer({"TintdockMCP"}, {home.path()});
  auto text = mcp::replyToLine(server, line);
  if (!text) return std::nullopt;
  return Json::parse(*text);
}

bool isParseError(const std::optional<Json>& reply) {
  return reply && (*reply)["error"]["code"] == -32700 && (*reply)["id"].is_null();
}

std::string nested(size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

std::string nestedObjects(size_t depth) {
  std::string s;
  for (size_t i = 0; i < depth; ++i) s += "{\"a\":";
  return s + "1" + std::string(depth, '}');
}

std::string hexOf(std::string_view bytes) {
  std::string out;
  char buf[4];
  for (unsigned char c : bytes) {
    std::snprintf(buf, sizeof buf, "%02X", c);
    out += buf;
  }
  return out;
}

// A setColors request as text, with `inject` replacing the marker @ in one field.
std::string setColorsText(const std::string& field, const std::string& inject) {
  auto value = [&](const std::string& name, const std::string& normal) {
    return name == field ? "\"" + inject + "\"" : "\"" + normal + "\"";
  };
  return "{\"type\":" + value("type", "setColors") +
         ",\"activeTemplateId\":" + value("activeTemplateId", "A") +
         ",\"templates\":[{\"id\":" + value("id", "0E1F1B9C-5D0B-4C44-9A53-1D7C4A2B8E11") +
         ",\"name\":" + value("name", "Brand") +
         ",\"colors\":[{\"id\":" + value("colorId", "7B0C6C3E-2A0B-4F5E-8C7D-9E1F2A3B4C5D") +
         ",\"name\":" + value("colorName", "Ink") + ",\"hex\":" + value("hex", "#112233") + "}]}]}";
}

// ---- Frames and lines ----------------------------------------------------------------------

TEST(HostileFrames, Table) {
  TempHome home;
  struct Row {
    const char* name;
    std::string stdinBytes;
    bool helperReads;  // the helper's reader returns the object
    bool legacyReads;
    const char* helperDiagnostic;  // prefix, "" for none
  };
  std::string hugeLength("\xff\xff\xff\xff", 4);
  std::string overLimit(4, '\0');
  uint32_t over = browser::maxMessageSize + 1;
  std::memcpy(overLimit.data(), &over, 4);
  const Row rows[] = {
      {"length 4 GiB - 1, then 1 KiB and the end", hugeLength + std::string(1024, ' '), false,
       false, "Rejecting oversized message: 4294967295 bytes (max 1048576)"},
      {"length 1 MiB + 1, body never sent", overLimit, false, false,
       "Rejecting oversized message: 1048577 bytes"},
      {"100,000 nested arrays in a request",
       frameBytes("{\"type\":\"setColors\",\"templates\":" + nested(100'000) + "}"), false, false,
       "Failed to parse JSON: "},
      {"100,000 nested objects",
       frameBytes("{\"type\":\"ping\",\"a\":" + nestedObjects(100'000) + "}"), false, false,
       "Failed to parse JSON: "},
      {"500 nested arrays (under the bound) are read",
       frameBytes("{\"type\":\"setColors\",\"templates\":" + nested(500) + "}"), true, true, ""},
      {"a raw NUL byte between tokens", frameBytes(std::string("{\"type\":\"ping\"}\0", 16)), false,
       false, "Failed to parse JSON: "},
      {"a raw NUL byte inside a string", frameBytes(std::string("{\"type\":\"pi\0ng\"}", 16)),
       false, false, "Failed to parse JSON: "},
      {"an escaped NUL is text like any other", frameBytes(R"({"type":"pi\u0000ng"})"), true, true,
       ""},
      {"a lone high surrogate escape", frameBytes(R"({"type":"\ud800"})"), false, false,
       "Failed to parse JSON: "},
      {"a lone low surrogate escape", frameBytes(R"({"type":"\udc00x"})"), false, false,
       "Failed to parse JSON: "},
      {"a surrogate pair escape", frameBytes(R"({"type":"\ud83d\ude00"})"), true, true, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto start = Clock::now();
    ReadOutcome out = readBoth(home, row.stdinBytes);
    EXPECT_LT(Clock::now() - start, kHangBound);
    EXPECT_EQ(out.helper.has_value(), row.helperReads);
    EXPECT_EQ(out.legacy.has_value(), row.legacyReads);
    if (*row.helperDiagnostic) {
      ASSERT_EQ(out.helperLog.size(), 1u);
      EXPECT_EQ(out.helperLog[0].rfind(row.helperDiagnostic, 0), 0u) << out.helperLog[0];
    } else {
      EXPECT_TRUE(out.helperLog.empty());
    }
  }
}

// Invalid UTF-8 in any one string field refuses the whole frame in both hosts, and the MCP
// server answers such a line with the parse error. Nothing reaches the preferences.
TEST(HostileFrames, InvalidUtf8InEveryStringField) {
  TempHome home;
  const std::string fields[] = {"type",    "activeTemplateId", "id", "name",
                                "colorId", "colorName",        "hex"};
  const std::string bad[] = {"\xff", "\xc3", "\xed\xa0\x80" /* encoded surrogate */,
                             "\xc0\xaf" /* overlong */, "\xf4\x90\x80\x80" /* past U+10FFFF */};
  for (const auto& field : fields) {
    for (const auto& b : bad) {
      SCOPED_TRACE(field + " with the bytes " + hexOf(b));
      std::string body = setColorsText(field, "x" + b + "y");
      // The untouched request is read; the damaged one is not.
      ASSERT_TRUE(readBoth(home, frameBytes(setColorsText(field, "ok"))).legacy.has_value());
      ReadOutcome out = readBoth(home, frameBytes(body));
      EXPECT_FALSE(out.helper.has_value());
      EXPECT_FALSE(out.legacy.has_value());
      EXPECT_TRUE(isParseError(mcpReply(
          home,
          R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"get_palette","arguments":{"name":")" +
              b + "\"}}}")));
    }
  }
  EXPECT_FALSE(fs::exists(regularPath(home)));
}

TEST(HostileLines, McpTable) {
  TempHome home;
  struct Row {
    const char* name;
    std::string line;
    std::function<bool(const std::optional<Json>&)> expected;
    const char* outcome;
  };
  auto parseError = [](const std::optional<Json>& r) { return isParseError(r); };
  const Row rows[] = {
      {"100,000 nested arrays", nested(100'000), parseError, "parse error, id null"},
      {"100,000 nested objects in params",
       R"({"jsonrpc":"2.0","id":1,"method":"ping","params":)" + nestedObjects(100'000) + "}",
       parseError, "parse error"},
      {"500 nested arrays in params (under the bound)",
       R"({"jsonrpc":"2.0","id":1,"method":"ping","params":)" + nested(500) + "}",
       [](const std::optional<Json>& r) { return r && r->contains("result"); }, "served"},
      {"500 nested arrays as the id come back as the id",
       R"({"jsonrpc":"2.0","method":"ping","id":)" + nested(500) + "}",
       [](const std::optional<Json>& r) { return r && (*r)["id"].is_array(); }, "served"},
      {"raw NUL byte", std::string("{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}\0", 41),
       parseError, "parse error"},
      {"escaped NUL in the method", R"({"jsonrpc":"2.0","id":1,"method":"ping\u0000"})",
       [](const std::optional<Json>& r) { return r && (*r)["error"]["code"] == -32601; },
       "method not found"},
      {"lone surrogate escape", R"({"jsonrpc":"2.0","id":"\ud800","method":"ping"})", parseError,
       "parse error"},
      {"1 MiB method name",
       R"({"jsonrpc":"2.0","id":1,"method":")" + std::string(1 << 20, 'm') + "\"}",
       [](const std::optional<Json>& r) {
         return r && (*r)["error"]["message"].get<std::string>().size() == (1u << 20) + 18;
       },
       "method not found, name echoed"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto start = Clock::now();
    auto reply = mcpReply(home, row.line);
    EXPECT_LT(Clock::now() - start, kHangBound);
    EXPECT_TRUE(row.expected(reply)) << "expected: " << row.outcome << "; got "
                                     << (reply ? reply->dump().substr(0, 300) : "no reply");
  }
}

// ---- Large and strange template lists ------------------------------------------------------

class HelperRequests : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::writePlist(regularPath(home_), preferenceDictionary("[]", "x", 1));
    store_ = browser::makePreferenceFiles(kDomain, homeDirectory(), prefs::filePreferences(),
                                          [this](std::string_view l) { log_.emplace_back(l); });
  }
  // Frames `request`, reads it back through the helper's reader and answers it.
  std::vector<Json> send(const Json& request) {
    const std::string body = request.dump();
    EXPECT_LE(body.size(), browser::maxMessageSize) << "the test's request must fit in a frame";
    ReadOutcome read = readBoth(home_, frameBytes(body));
    EXPECT_TRUE(read.helper.has_value());
    std::vector<Json> replies;
    if (!read.helper) return replies;
    browser::CommandContext context;
    context.store = &store_;
    context.send = [&](std::string_view body) {
      replies.push_back(json::parse(body).value());
      return true;
    };
    browser::handleMessage(*read.helper, false, context);
    return replies;
  }
  std::vector<model::ColorTemplate> stored() {
    return browser::PreferencesSnapshot(store_).loadTemplates();
  }

  TempHome home_;
  browser::PreferenceFiles store_;
  std::vector<std::string> log_;
};

TEST_F(HelperRequests, OneMebibyteTemplateNameIsCutToOneHundredCharacters) {
  Json t = wireTemplates(makeTemplates(1, 1, "n"));
  const std::string name(1'048'576 - 400, 'N');
  t[0]["name"] = name;
  auto start = Clock::now();
  auto replies = send({{"type", "setColors"}, {"templates", t}, {"lastModified", 2}});
  EXPECT_LT(Clock::now() - start, kHangBound);
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0]["success"], true);
  ASSERT_EQ(stored().size(), 1u);
  EXPECT_EQ(stored()[0].name, std::string(100, 'N'));
  EXPECT_EQ(checkKeepsForeignKeys(regularPath(home_)), "");
}

TEST_F(HelperRequests, OneMebibyteNameThatIsOneCharacterIsKeptWhole) {
  // "e" followed by combining acute accents: one user-perceived character of about 1 MiB.
  std::string name = "e";
  while (name.size() < 1'000'000) name += "\xcc\x81";
  Json t = wireTemplates(makeTemplates(1, 1, "c"));
  t[0]["name"] = name;
  auto start = Clock::now();
  send({{"type", "setColors"}, {"templates", t}, {"lastModified", 2}});
  EXPECT_LT(Clock::now() - start, kHangBound);
  ASSERT_EQ(stored().size(), 1u);
  EXPECT_EQ(stored()[0].name, name);
}

TEST_F(HelperRequests, EscapedNulAndAstralCharactersRoundTrip) {
  Json t = wireTemplates(makeTemplates(1, 1, "u"));
  const std::string name = std::string("a\0b ", 4) + "\xf0\x9f\x98\x80";
  t[0]["name"] = name;
  t[0]["colors"][0]["name"] = name;
  send({{"type", "setColors"}, {"templates", t}, {"activeTemplateId", name}, {"lastModified", 2}});
  auto replies = send({{"type", "getColors"}});
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0]["templates"][0]["name"], name);
  EXPECT_EQ(replies[0]["templates"][0]["colors"][0]["name"], name);
  EXPECT_EQ(replies[0]["activeTemplateId"], name);
}

// 500 templates of 200 colours, the most the helper stores, is far more than its 1 MiB frame
// holds (about 13 MB), so its setColors is called directly here: stored whole, read back whole.
// The legacy host has no frame limit and takes the same list through its program.
TEST_F(HelperRequests, FiveHundredTemplatesOfTwoHundredColours) {
  const auto many = makeTemplates(500, 200, "max");
  auto start = Clock::now();
  browser::setColors(store_, wireTemplates(many), std::string("active"), 3);
  EXPECT_LT(Clock::now() - start, kHangBound);
  EXPECT_EQ(stored(), many);
  EXPECT_EQ(checkKeepsForeignKeys(regularPath(home_)), "");

  start = Clock::now();
  Child host(testing::hostPath());
  const auto basic = makeTemplates(500, 200, "legacy");
  std::thread writer([&] {
    host.write(frame({{"type", "setColors"},
                      {"templates", wireTemplates(basic, model::ColorKeys::Basic)},
                      {"activeTemplateId", "legacy"}}));
    host.write(frame({{"type", "getColors"}}));
    host.closeIn();
  });
  auto replies = testing::parseFrames(host.readAll(kHangBound));
  writer.join();
  auto status = host.wait();
  EXPECT_LT(Clock::now() - start, kHangBound);
  EXPECT_TRUE(status.exited && status.code == 0) << describe(status);
  ASSERT_EQ(replies.size(), 2u);
  EXPECT_EQ(replies[0]["success"], true);
  EXPECT_EQ(replies[1]["templates"].size(), 500u);
  EXPECT_EQ(replies[1]["templates"], wireTemplates(basic, model::ColorKeys::Basic));
  EXPECT_EQ(checkKeepsForeignKeys(regularPath(home_)), "");
}

// ---- Hostile property-list files -----------------------------------------------------------

struct PlistRow {
  const char* name;
  std::string bytes;
  bool readable;        // a dictionary the programs can use
  bool beyond = false;  // a valid file past the reader's bounds: never replaced
};

std::vector<PlistRow> hostilePlists() {
  std::vector<PlistRow> rows;
  const std::string templates = model::encodeTemplates(makeTemplates(2, 2, "ok")).value();
  // Objects: 0 the top dictionary {colorTemplates: data, bomb: array chain}, 1 the key
  // "colorTemplates", 2 its data, 3 the key "bomb", 4.. a chain of 60 arrays each holding the
  // next one twice: 2^60 paths through 64 objects.
  {
    std::vector<std::string> o;
    o.push_back(bplistDict({1, 3}, {2, 4}, 1));
    o.push_back(bplistAscii("colorTemplates"));
    o.push_back(bplistData(templates));
    o.push_back(bplistAscii("bomb"));
    for (int i = 0; i < 60; ++i) o.push_back(bplistArray({uint64_t(5 + i), uint64_t(5 + i)}, 1));
    o.push_back(bplistArray({}, 1));
    rows.push_back({"shared-reference bomb (2^60 paths)", binaryPlist(o, 1, 2, 0), true});
  }
  {
    // The top dictionary holds itself under "self".
    std::vector<std::string> o{bplistDict({1}, {0}, 1), bplistAscii("self")};
    rows.push_back({"reference cycle", binaryPlist(o, 1, 1, 0), false});
  }
  {
    std::vector<std::string> o{bplistDict({1}, {2}, 1), bplistAscii("k"), bplistAscii("v")};
    std::string bytes = binaryPlist(o, 1, 1, 0);
    // The offset of object 2 points far past the end of the file.
    bytes[bytes.size() - 32 - 1] = static_cast<char>(0xF0);
    rows.push_back({"offset out of range", bytes, false});
  }
  {
    // Trailer: ... number of objects (8 bytes), top object (8), offset table offset (8).
    std::vector<std::string> o{bplistDict({1}, {2}, 1), bplistAscii("k"), bplistAscii("v")};
    const std::string good = binaryPlist(o, 1, 1, 0);
    std::string bytes = good;
    bytes[bytes.size() - 1] = static_cast<char>(0xFF);
    rows.push_back({"offset table out of range", bytes, false});
    bytes = good;
    bytes[bytes.size() - 9] = 9;
    rows.push_back({"top object out of range", bytes, false});
    bytes = good;
    bytes[bytes.size() - 17] = 100;
    rows.push_back({"more objects than the offset table holds", bytes, false});
    rows.push_back({"truncated trailer", good.substr(0, good.size() - 10), false});
  }
  {
    // {k: [[[...100,000 deep...]]]}
    std::vector<std::string> o{bplistDict({1}, {2}, 4), bplistAscii("k")};
    for (uint64_t i = 0; i < 100'000; ++i) o.push_back(bplistArray({i + 3}, 4));
    o.push_back(bplistArray({}, 4));
    rows.push_back({"100,000-deep nesting, binary", binaryPlist(o, 4, 4, 0), false, true});
  }
  rows.push_back({"100,000-deep nesting, XML",
                  "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>k</key>" +
                      [] {
                        std::string s;
                        for (int i = 0; i < 100'000; ++i) s += "<array>";
                        for (int i = 0; i < 100'000; ++i) s += "</array>";
                        return s;
                      }() +
                      "</dict></plist>",
                  false, true});
  return rows;
}

TEST(HostilePlists, EveryReaderAndTheHelpersWriteSurvive) {
  for (const PlistRow& row : hostilePlists()) {
    SCOPED_TRACE(row.name);
    TempHome home;
    const std::string path = regularPath(home);
    testing::writeFile(path, row.bytes);
    auto start = Clock::now();

    // Readers: the helper and the MCP server see the templates of a readable file, none of a
    // damaged one; the legacy host likewise.
    auto store = browser::makePreferenceFiles(kDomain, homeDirectory(), prefs::filePreferences());
    EXPECT_EQ(browser::PreferencesSnapshot(store).loadTemplates().size(), row.readable ? 2u : 0u);
    EXPECT_EQ(mcp::readPaletteSnapshot(mcp::PaletteReader{path}).palettes.size(),
              row.readable ? 2u : 0u);
    Json legacyReply = legacy::colorsReply(fileDomain(), [](std::string_view) {});
    EXPECT_EQ(legacyReply["templates"].size(), row.readable ? 2u : 0u);

    // A write: a readable file keeps its other keys (the bomb stays shared and small); a
    // damaged one is replaced by a file holding the new values; one beyond the reader is left
    // as it is.
    const auto fresh = makeTemplates(1, 1, "fresh");
    browser::setColors(store, wireTemplates(fresh), std::string("fresh"), 9);
    if (row.beyond) {
      EXPECT_EQ(testing::readFile(path), row.bytes);
      EXPECT_TRUE(browser::PreferencesSnapshot(store).loadTemplates().empty());
      EXPECT_LT(Clock::now() - start, kHangBound);
      continue;
    }
    prefs::Loaded after = tintdock::testing::loadDictionary(path);
    ASSERT_EQ(after.status, files::ReadStatus::Ok);
    EXPECT_EQ(browser::PreferencesSnapshot(store).loadTemplates(), fresh);
    EXPECT_EQ(after.root->find("bomb") != nullptr, row.readable);
    EXPECT_LT(fs::file_size(path), 64u * 1024);
    EXPECT_LT(Clock::now() - start, kHangBound);
  }
}

// Text in the preference file that is not valid UTF-8. A UTF-16 string with a lone surrogate
// is read, the surrogate becoming U+FFFD, and the replies that carry it are valid UTF-8 JSON.
// An "ASCII" string object holding bytes above 0x7F makes the file damaged: no templates, and
// still valid replies.
TEST(HostilePlists, InvalidTextInStoredStrings) {
  const std::string templates = model::encodeTemplates(makeTemplates(1, 1, "t")).value();
  struct Row {
    const char* name;
    std::string activeObject;
    bool readable;
  };
  const Row rows[] = {
      {"UTF-16 string with a lone surrogate",
       std::string("\x63", 1) + std::string("\x00\x41\xd8\x00\x00\x42", 6), true},
      {"ASCII string object with bytes above 0x7F", bplistAscii("A\xff\xfe"), false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempHome home;
    std::vector<std::string> o{bplistDict({1, 2}, {3, 4}, 1), bplistAscii("colorTemplates"),
                               bplistAscii("activeTemplateId"), bplistData(templates),
                               row.activeObject};
    testing::writeFile(regularPath(home), binaryPlist(o, 1, 2, 0));
    auto store = browser::makePreferenceFiles(kDomain, homeDirectory(), prefs::filePreferences());
    Json colors = browser::colorsMessage(store);
    Json legacyColors = legacy::colorsReply(fileDomain(), [](std::string_view) {});
    for (const Json& reply : {colors, legacyColors}) {
      auto text = json::dumpCompact(reply);
      ASSERT_TRUE(text.has_value());
      auto back = json::parse(*text);
      ASSERT_TRUE(back.has_value()) << "a reply that is not valid JSON";
      EXPECT_EQ((*back)["activeTemplateId"], row.readable ? "A\xef\xbf\xbd"
                                                            "B"
                                                          : "");
      EXPECT_EQ((*back)["templates"].size(), row.readable ? 1u : 0u);
    }
  }
}

// ---- Planted files and links ---------------------------------------------------------------

TEST(PlantedPaths, UsageRecordThatIsAFolder) {
  TempHome home;
  auto server = mcp::makeServer({"TintdockMCP", "--client", "cursor"}, {home.path()});
  fs::create_directories(server.usageRecordPath);
  testing::writeFile(server.usageRecordPath + "/keep", "x");
  auto reply = mcp::replyToRequest(
      server,
      Json::parse(
          R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"list_palettes"}})"));
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ((*reply)["id"], 3);
  EXPECT_TRUE(reply->contains("result"));
  EXPECT_TRUE(fs::is_directory(server.usageRecordPath));
  EXPECT_EQ(testing::readFile(server.usageRecordPath + "/keep"), "x");
  EXPECT_EQ(entriesOf(fs::path(server.usageRecordPath).parent_path()),
            std::vector<std::string>{"ai-tool-last-used.json"});
}

// A preference file that is a symbolic link: the user's own arrangement (a dotfiles folder,
// say). Writes go to the file it names and the link stays; a link to a folder is never
// replaced; a dangling link gets its target created.
TEST(PlantedPaths, PreferenceFileThatIsASymbolicLink) {
  const auto old = makeTemplates(2, 2, "old");
  const auto fresh = makeTemplates(1, 1, "fresh");
  {
    SCOPED_TRACE("link to a file");
    TempHome home;
    const std::string target = home.path() + "/dotfiles/app.plist";
    testing::writePlist(target, preferenceDictionary(model::encodeTemplates(old).value(), "a", 1));
    fs::create_directories(fs::path(regularPath(home)).parent_path());
    fs::create_symlink(target, regularPath(home));
    EXPECT_EQ(mcp::readPaletteSnapshot(mcp::PaletteReader{regularPath(home)}).palettes.size(), 2u);
    auto store = browser::makePreferenceFiles(kDomain, homeDirectory(), prefs::filePreferences());
    browser::setColors(store, wireTemplates(fresh), std::string("b"), 2);
    EXPECT_TRUE(fs::is_symlink(regularPath(home)));
    EXPECT_EQ(checkKeepsForeignKeys(target), "");
    EXPECT_EQ(browser::PreferencesSnapshot(store).loadTemplates(), fresh);
    prefs::PreferencesDomain legacyPrefs = fileDomain();
    EXPECT_TRUE(legacy::setColors(wireTemplates(old, model::ColorKeys::Basic), "c", legacyPrefs,
                                  [](std::string_view) {}));
    EXPECT_TRUE(fs::is_symlink(regularPath(home)));
    EXPECT_EQ(checkKeepsForeignKeys(target), "");
    EXPECT_EQ(legacy::colorsReply(legacyPrefs, [](std::string_view) {})["activeTemplateId"], "c");
  }
  {
    SCOPED_TRACE("link to a folder");
    TempHome home;
    fs::create_directories(home.path() + "/folder");
    testing::writeFile(home.path() + "/folder/inside", "x");
    fs::create_directories(fs::path(regularPath(home)).parent_path());
    fs::create_symlink(home.path() + "/folder", regularPath(home));
    std::vector<std::string> log;
    auto store = browser::makePreferenceFiles(kDomain, homeDirectory(), prefs::filePreferences(),
                                              [&](std::string_view l) { log.emplace_back(l); });
    browser::setColors(store, wireTemplates(fresh), std::string("b"), 2);
    EXPECT_TRUE(fs::is_symlink(regularPath(home)));
    EXPECT_EQ(testing::readFile(home.path() + "/folder/inside"), "x");
    EXPECT_EQ(entriesOf(home.path() + "/folder"), std::vector<std::string>{"inside"});
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[1].rfind("Failed to write plist: ", 0), 0u) << log[1];
    EXPECT_TRUE(browser::PreferencesSnapshot(store).loadTemplates().empty());
  }
  {
    SCOPED_TRACE("dangling link");
    TempHome home;
    fs::create_directories(fs::path(regularPath(home)).parent_path());
    fs::create_directories(home.path() + "/dotfiles");
    fs::create_symlink(home.path() + "/dotfiles/new.plist", regularPath(home));
    auto store = browser::makePreferenceFiles(kDomain, homeDirectory(), prefs::filePreferences());
    browser::setColors(store, wireTemplates(fresh), std::string("b"), 2);
    EXPECT_TRUE(fs::is_symlink(regularPath(home)));
    EXPECT_TRUE(fs::is_regular_file(home.path() + "/dotfiles/new.plist"));
    EXPECT_EQ(browser::PreferencesSnapshot(store).loadTemplates(), fresh);
  }
  {
    SCOPED_TRACE("link to itself: unreadable, so never replaced");
    TempHome home;
    fs::create_directories(fs::path(regularPath(home)).parent_path());
    fs::create_symlink(regularPath(home), regularPath(home));
    auto store = browser::makePreferenceFiles(kDomain, homeDirectory(), prefs::filePreferences());
    browser::setColors(store, wireTemplates(fresh), std::string("b"), 2);
    EXPECT_TRUE(fs::is_symlink(regularPath(home)));
    EXPECT_TRUE(browser::PreferencesSnapshot(store).loadTemplates().empty());
    EXPECT_TRUE(mcp::readPaletteSnapshot(mcp::PaletteReader{regularPath(home)}).palettes.empty());
    prefs::PreferencesDomain legacyPrefs = fileDomain();
    EXPECT_FALSE(legacy::setColors(wireTemplates(fresh, model::ColorKeys::Basic), "c", legacyPrefs,
                                   [](std::string_view) {}));
    EXPECT_EQ(entriesOf(fs::path(regularPath(home)).parent_path()),
              std::vector<std::string>{std::string(kDomain) + ".plist"});
  }
}

// The legacy host's log lies in a folder every local user may write to. A link planted at its
// path must not make the host write into the file the link names. The built program is run
// with a private /tmp (a tmpfs in its own mount namespace), so the real log is not touched.
TEST(PlantedPaths, LegacyLogPathPlantedAsASymbolicLink) {
  // The build folder itself may lie under /tmp (a CI clone does), so the program is copied
  // into the private /tmp before it is run.
  const std::string program = testing::readFile(testing::hostPath());
  const std::string host = "/tmp/TintdockHost";
  std::optional<int> status = inMountNamespace([&] {
#ifdef __linux__
    if (mount("tmpfs", "/tmp", "tmpfs", 0, "size=128m") != 0) return 77;
#else
    return 77;
#endif
    testing::writeFile(host, program);
    if (chmod(host.c_str(), 0755) != 0) return 19;
    testing::writeFile("/tmp/victim", "precious\n");
    if (symlink("/tmp/victim", "/tmp/tintdock_debug.log") != 0) return 20;
    setenv("HOME", "/tmp", 1);
    Child child(host);
    child.write(frame({{"type", "ping"}}));
    child.closeIn();
    auto replies = testing::parseFrames(child.readAll(10s));
    auto s = child.wait(10s);
    if (!s.exited || s.code != 0) return 21;
    if (replies.size() != 1 || replies[0]["type"] != "pong") return 22;
    if (testing::readFile("/tmp/victim") != "precious\n") return 23;
    struct stat st;
    if (lstat("/tmp/tintdock_debug.log", &st) != 0 || !S_ISLNK(st.st_mode)) return 24;
    return 0;
  });
  if (!status || *status == 77) {
    GTEST_SKIP() << "no private mount namespace here; legacy-host/debug_log_test.cpp covers the "
                    "log function itself";
  }
  EXPECT_EQ(*status, 0);
}

}  // namespace
}  // namespace tintdock::reliability

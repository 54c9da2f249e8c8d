// TintDockHelper's request path: the frame reader and handleMessage for every command, with
// the real setColors writing the real preference file in a scratch home.
//
// Input: one flag byte, then the stream the browser would write.
//   bit 0  the main application runs (the isRunning the replies report)
//   bit 1  a sandbox-container copy of the preference file exists
//   bit 2  ... and it is newer than the regular file
//   bit 3  the first line of the stream is stored as colorTemplates first (both files)
//   bit 4  every further line is framed here (else the stream holds raw frames)
// After the stream: every reply is one well-formed frame holding an object with a string
// "type"; both preference files are property-list dictionaries that still hold the main
// application's own keys unchanged; a colorTemplates that the host wrote decodes and keeps
// the limits.
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "browser-host/commands.h"
#include "browser-host/host_loop.h"
#include "browser-host/template_update.h"
#include "common/framing.h"
#include "common/home.h"
#include "fuzz_support.h"
#include "json/tree.h"
#include "prefs/preferences.h"
#include "template-model/template_model.h"
#include "testing/preference_file.h"
#include "unicode/unicode.h"

namespace {

using namespace tintdock;
using tintdock::fuzz::check;

std::string frameOf(std::string_view body) {
  uint32_t n = static_cast<uint32_t>(body.size());
  std::string out(reinterpret_cast<const char*>(&n), 4);
  out.append(body);
  return out;
}

void checkStoredTemplates(std::string_view bytes) {
  auto templates = model::decodeTemplates(bytes);
  check(templates.has_value(), "written colorTemplates do not decode");
  check(templates->size() <= browser::maxTemplates, "more templates stored than allowed");
  for (const auto& t : *templates) {
    check(!t.name.empty() && t.colors.size() <= browser::maxColorsPerTemplate,
          "a stored template breaks the limits");
    check(unicode::trimWhitespaceAndNewlines(t.name) == t.name, "untrimmed template name");
    check(unicode::prefixGraphemes(t.name, browser::maxTemplateNameLength) == t.name,
          "template name longer than allowed");
    for (const auto& c : t.colors) {
      check(browser::matchesHexPattern(c.hex), "a stored hex breaks the pattern");
      check(!c.name.empty() && unicode::trimWhitespaceAndNewlines(c.name) == c.name,
            "bad colour name stored");
      check(unicode::prefixGraphemes(c.name, browser::maxColorNameLength) == c.name,
            "colour name longer than allowed");
    }
  }
}

void checkFile(const std::string& path, std::string_view storedBefore) {
  prefs::Loaded loaded = tintdock::testing::loadDictionary(path);
  check(loaded.status == files::ReadStatus::Ok, "preference file no longer a dictionary");
  plist::Dictionary expected = fuzz::sampleDictionary(storedBefore, 0);
  plist::Value expectedValue{expected};
  for (const char* key : fuzz::kForeignKeys) {
    const plist::Value* now = loaded.root->find(key);
    const plist::Value* was = expectedValue.find(key);
    check(now && plist::equal(*now, *was), "a key of the main application was lost or changed");
  }
  const plist::Value* stored = loaded.root->find("colorTemplates");
  check(stored && stored->data(), "colorTemplates is gone");
  if (stored->data()->bytes != storedBefore) checkStoredTemplates(stored->data()->bytes);
  const plist::Value* time = loaded.root->find("colorLastModified");
  check(time && time->number(), "colorLastModified is not a number");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static fuzz::MemoryFd in;
  static fuzz::MemoryFd out;
  fuzz::scratchHome();
  if (size == 0) return 0;
  const uint8_t flags = data[0];
  std::string_view stream(reinterpret_cast<const char*>(data) + 1, size - 1);

  std::string stored = fuzz::kSampleTemplates;
  if (flags & 8) {
    size_t eol = stream.find('\n');
    stored = std::string(stream.substr(0, eol));
    stream = eol == std::string_view::npos ? std::string_view() : stream.substr(eol + 1);
  }
  const std::string regular = fuzz::regularPlistPath();
  const std::string sandbox = fuzz::sandboxPlistPath();
  fuzz::writeFile(regular, fuzz::sampleFile(stored, 1000));
  if (flags & 2) {
    fuzz::writeFile(sandbox, fuzz::sampleFile(stored, (flags & 4) ? 2000 : 500));
  } else {
    unlink(sandbox.c_str());
  }

  std::string input;
  if (flags & 16) {
    while (!stream.empty()) {
      size_t eol = stream.find('\n');
      input += frameOf(stream.substr(0, eol));
      stream = eol == std::string_view::npos ? std::string_view() : stream.substr(eol + 1);
    }
  } else {
    input = std::string(stream);
  }
  in.reset(input);
  out.reset();

  const browser::PreferenceFiles store =
      browser::makePreferenceFiles(build::kAppDomain, homeDirectory(), prefs::filePreferences());
  browser::CommandContext context;
  context.store = &store;
  context.send = [](std::string_view body) {
    return framing::sendFrame(out.fd(), body) == framing::SendStatus::Sent;
  };
  const framing::ReaderOptions reader{browser::maxMessageSize, {}};
  for (;;) {
    framing::ReadResult read = framing::readFrame(in.fd(), reader);
    if (read.status != framing::ReadStatus::Frame) break;
    json::Value request = read.document.root();
    check(request.isObject(), "the reader returned something other than an object");
    check(browser::handleMessage(request, flags & 1, context), "a reply could not be written");
  }

  // Replies: back-to-back frames, each an object with a string "type".
  const std::string replies = out.contents();
  std::string_view rest(replies);
  while (!rest.empty()) {
    check(rest.size() >= 4, "a reply frame is cut short");
    uint32_t length = 0;
    std::memcpy(&length, rest.data(), 4);
    check(rest.size() - 4 >= length, "a reply body is cut short");
    auto reply = json::parse(rest.substr(4, length));
    check(reply && reply->is_object(), "a reply is not a JSON object");
    auto type = reply->find("type");
    check(type != reply->end() && type->is_string(), "a reply without a type");
    rest.remove_prefix(4 + length);
  }

  checkFile(regular, stored);
  if (flags & 2) checkFile(sandbox, stored);
  return 0;
}

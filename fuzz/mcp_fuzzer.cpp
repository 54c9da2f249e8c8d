// TintdockMCP end to end: the line loop, handleRequest, the tools, the palette reader and the
// colour analysis, against a sample preference file in a scratch home.
//
// Input: one flag byte, then the lines the AI tool would write.
//   bit 0  the first line is stored as the preference file's colorTemplates data first (so
//          the palette reader and the colour analysis see fuzzed palettes and hex texts)
//   bit 1  the stream is served twice, the second time with the preference file rewritten to
//          the same bytes in between, so the second run answers from the kept palettes
// After the stream: every output line is one compact JSON-RPC reply, byte for byte what the
// tree serialiser writes for it (replies are written directly from the records), except a number
// id, which is the number text the stream holds; every tool
// text result is the serialiser's pretty text of its payload; replies from the kept palettes
// equal those of a fresh decode; the palettes kept equal a fresh decode of the file; the
// preference file is untouched; the usage record, when written, is a JSON object of numbers.
#include <fcntl.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "common/files.h"
#include "fuzz_support.h"
#include "json/tree.h"
#include "mcp-server/line_loop.h"
#include "mcp-server/palette_reader.h"
#include "mcp-server/server.h"

namespace {

using namespace tintdock;
using tintdock::fuzz::check;

bool samePalettes(const mcp::PaletteSnapshot& a, const mcp::PaletteSnapshot& b) {
  if (a.brandIndex != b.brandIndex || a.palettes.size() != b.palettes.size()) return false;
  for (size_t i = 0; i < a.palettes.size(); ++i) {
    const auto& p = a.palettes[i];
    const auto& q = b.palettes[i];
    if (p.id != q.id || p.name != q.name || p.colors.size() != q.colors.size()) return false;
    for (size_t j = 0; j < p.colors.size(); ++j) {
      const auto& c = p.colors[j];
      const auto& d = q.colors[j];
      if (c.id != d.id || c.name != d.name || c.hex != d.hex) return false;
    }
  }
  return true;
}

// The tree serialiser's text of `tree`, with its "id" written as `line` writes it when that is a
// number: a number id is echoed as the text the client sent, which `stream` must hold.
std::string expectedText(const json::Json& tree, std::string_view line, std::string_view stream) {
  std::string text = tree.dump();
  auto sent = json::lastTopLevelMember(line, "id");
  auto written = json::lastTopLevelMember(text, "id");
  if (!sent || !written || !tree["id"].is_number()) return text;
  check(stream.find(*sent) != std::string_view::npos, "a number id that the client never sent");
  const size_t at = static_cast<size_t>(written->data() - text.data());
  return text.replace(at, written->size(), *sent);
}

void checkReply(std::string_view line, std::string_view stream) {
  // The tree library's own reader and writer are the reference for the bytes.
  json::Json tree = json::Json::parse(line.begin(), line.end(), nullptr, false);
  check(!tree.is_discarded(), "a reply line the tree reader refuses");
  check(expectedText(tree, line, stream) == line,
        "a reply line that is not the tree serialiser's text");
  auto reply = json::parse(line);
  check(reply && reply->is_object(), "a reply line is not a JSON object");
  check(reply->value("jsonrpc", "") == "2.0", "a reply without jsonrpc 2.0");
  check(reply->contains("id"), "a reply without an id");
  const bool hasResult = reply->contains("result");
  check(hasResult != reply->contains("error"), "a reply needs exactly one of result and error");
  if (!hasResult) {
    const auto& error = (*reply)["error"];
    check(error.is_object() && error.size() == 2 && error["code"].is_number_integer() &&
              error["message"].is_string(),
          "malformed error member");
    return;
  }
  const auto& result = (*reply)["result"];
  check(result.is_object(), "a result that is not an object");
  auto content = result.find("content");
  if (content == result.end()) return;
  check(content->is_array() && content->size() == 1, "tool content is not one item");
  const auto& text = (*content)[0]["text"];
  check(text.is_string(), "tool content without text");
  if (!result.contains("isError")) {
    const std::string& payload = text.get_ref<const std::string&>();
    check(json::parse(payload).has_value(), "a tool's text is not JSON");
    json::Json payloadTree = json::Json::parse(payload, nullptr, false);
    check(!payloadTree.is_discarded() && payloadTree.dump(2) == payload,
          "a tool's text is not the tree serialiser's pretty text");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static fuzz::MemoryFd in;
  static fuzz::MemoryFd out;
  static const int devNull = open("/dev/null", O_WRONLY | O_CLOEXEC);
  const std::string& home = fuzz::scratchHome();
  if (size == 0) return 0;
  const uint8_t flags = data[0];
  std::string_view stream(reinterpret_cast<const char*>(data) + 1, size - 1);

  std::string stored = fuzz::kSampleTemplates;
  if (flags & 1) {
    size_t eol = stream.find('\n');
    stored = std::string(stream.substr(0, eol));
    stream = eol == std::string_view::npos ? std::string_view() : stream.substr(eol + 1);
  }
  const std::string prefsPath = fuzz::regularPlistPath();
  const std::string prefsBytes = fuzz::sampleFile(stored, 1000);
  fuzz::writeFile(prefsPath, prefsBytes);
  static const mcp::MCPServer server = mcp::makeServer({"TintdockMCP", "--client", "fuzz"}, {home});
  mcp::LoopOptions options;
  options.outFd = out.fd();
  options.errFd = devNull;
  options.maxLineBytes = 16 * 1024;  // the cap and the skipping after it, at a fuzzable size

  // Each input starts from nothing kept: its first tool call decodes the file afresh.
  server.reader.cache = mcp::PaletteCache();
  auto serve = [&] {
    in.reset(stream);
    out.reset();
    options.inFd = in.fd();
    check(mcp::runServer(server, options) == 0, "the server returned a non-zero status");
    return out.contents();
  };
  const std::string output = serve();
  std::string_view rest(output);
  while (!rest.empty()) {
    size_t eol = rest.find('\n');
    check(eol != std::string_view::npos, "a reply line without its newline");
    checkReply(rest.substr(0, eol), stream);
    rest.remove_prefix(eol + 1);
  }

  // What is kept is what the file's bytes decode to.
  check(samePalettes(mcp::readPaletteSnapshot(server.reader), mcp::decodeSnapshot(prefsBytes)),
        "the kept palettes differ from a fresh decode of the file");
  if (flags & 2) {
    fuzz::writeFile(prefsPath, prefsBytes);  // a new file with the same bytes
    // Replies hold no time, so the second run must answer byte for byte as the first.
    check(serve() == output, "replies from the kept palettes differ from a fresh decode's");
  }

  check(files::readWholeFile(prefsPath).bytes == prefsBytes, "the server changed the preferences");
  files::ReadResult usage = files::readWholeFile(server.usageRecordPath);
  if (usage.status == files::ReadStatus::Ok) {
    auto record = json::parse(usage.bytes);
    check(record && record->is_object(), "the usage record is not an object");
    for (const auto& [client, when] : record->items()) check(when.is_number(), "bad usage entry");
  }
  return 0;
}

// TintdockMCP in process: one "tools/call" line of each tool, from the request text to the
// reply text (parse, usage record, palette read, colour analysis, pretty payload, compact
// reply), on the 50-palette and the 500-palette file, warm (the file's bytes unchanged since
// the previous call, as in a session); the decode that a changed file costs; and the colour
// entries of a 200-colour palette.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "bench_fixtures.h"
#include "build_config.h"
#include "json/tree.h"
#include "mcp-server/color_analysis.h"
#include "mcp-server/line_loop.h"
#include "mcp-server/palette_reader.h"
#include "mcp-server/server.h"
#include "mcp-server/tools.h"
#include "mcp-server/usage_record.h"

namespace tintdock::bench {
namespace {

std::string callLine(const std::string& tool, const json::Json& arguments) {
  json::Json request = {{"jsonrpc", "2.0"},
                        {"id", 7},
                        {"method", "tools/call"},
                        {"params", {{"name", tool}, {"arguments", arguments}}}};
  return request.dump();
}

void toolsCall(benchmark::State& state, std::string tool, std::string fixtureHome) {
  TempHome home(fixtureHome);
  int devNull = open("/dev/null", O_WRONLY | O_CLOEXEC);
  mcp::MCPServer server = mcp::makeServer({"TintdockMCP", "--client", "bench"}, {home.path()});
  json::Json arguments = json::Json::object();
  if (tool == "get_palette") {
    // A palette in the middle of the store, by id.
    const auto& list = mcp::readPaletteSnapshot(server.reader).palettes;
    arguments["id"] = list.at(list.size() / 2).id;
  }
  const std::string line = callLine(tool, arguments);
  size_t replyBytes = 0;
  // As the loop serves lines: one reply buffer and one parser for all of them.
  std::string reply;
  json::Parser parser;
  for (auto _ : state) {
    reply.clear();
    if (!mcp::appendReplyToLine(server, line, reply, &parser) ||
        reply.find("\"isError\"") != std::string::npos) {
      state.SkipWithError("the tool call failed");
      break;
    }
    replyBytes = reply.size();
  }
  state.counters["reply_bytes"] = double(replyBytes);
  close(devNull);
}

const bool registered = [] {
  for (const char* tool : {"get_brand_palette", "list_palettes", "get_palette"}) {
    for (const char* size : {"50", "500"}) {
      std::string home = std::string("home") + size;
      benchmark::RegisterBenchmark(
          (std::string("BM_McpToolsCall/") + tool + "/" + size).c_str(),
          [tool, home](benchmark::State& state) { toolsCall(state, tool, home); })
          ->Unit(benchmark::kMicrosecond);
    }
  }
  return true;
}();

// The parts of one call, to show where its time goes. Reading the palettes while the file is
// unchanged: the read and the comparison of its bytes.
void BM_McpPalettes(benchmark::State& state) {
  TempHome home(state.range(0) == 50 ? "home50" : "home500");
  mcp::MCPServer server = mcp::makeServer({"TintdockMCP"}, {home.path()});
  for (auto _ : state) {
    const auto& list = mcp::readPaletteSnapshot(server.reader).palettes;
    if (list.size() != size_t(state.range(0))) {
      state.SkipWithError("the palettes did not read");
      break;
    }
    benchmark::DoNotOptimize(list);
  }
}
BENCHMARK(BM_McpPalettes)->Arg(50)->Arg(500)->Unit(benchmark::kMicrosecond);

void BM_McpBrandPalette(benchmark::State& state) {
  TempHome home(state.range(0) == 50 ? "home50" : "home500");
  mcp::MCPServer server = mcp::makeServer({"TintdockMCP"}, {home.path()});
  for (auto _ : state) {
    const mcp::Palette* brand = mcp::readPaletteSnapshot(server.reader).brandPalette();
    benchmark::DoNotOptimize(brand);
  }
}
BENCHMARK(BM_McpBrandPalette)->Arg(50)->Arg(500)->Unit(benchmark::kMicrosecond);

// What a changed file costs: the property list, the stored form and the brand choice.
void BM_McpDecodeSnapshot(benchmark::State& state) {
  const std::string bytes = readFixture(std::string(state.range(0) == 50 ? "home50" : "home500") +
                                        "/Library/Preferences/" + build::kAppDomain + ".plist");
  for (auto _ : state) {
    auto snapshot = mcp::decodeSnapshot(bytes);
    if (snapshot.palettes.size() != size_t(state.range(0))) {
      state.SkipWithError("the palettes did not decode");
      break;
    }
    benchmark::DoNotOptimize(snapshot);
  }
}
BENCHMARK(BM_McpDecodeSnapshot)->Arg(50)->Arg(500)->Unit(benchmark::kMicrosecond);

// Report and pretty text of one 10-colour palette, without reading anything.
void BM_McpPaletteReportText_10(benchmark::State& state) {
  TempHome home("home50");
  mcp::MCPServer server = mcp::makeServer({"TintdockMCP"}, {home.path()});
  const mcp::Palette palette = mcp::readPaletteSnapshot(server.reader).palettes.at(7);
  for (auto _ : state) {
    std::string payload, result;
    mcp::writePaletteReport(payload, palette, true);
    mcp::appendTextResult(result, payload);
    benchmark::DoNotOptimize(result);
  }
}
BENCHMARK(BM_McpPaletteReportText_10)->Unit(benchmark::kMicrosecond);

// The usage record's read, update and atomic rewrite (wall time holds its file syncs).
void BM_McpRecordUsage(benchmark::State& state) {
  TempHome home;
  mcp::MCPServer server = mcp::makeServer({"TintdockMCP", "--client", "bench"}, {home.path()});
  for (auto _ : state) mcp::recordUsage(server);
}
BENCHMARK(BM_McpRecordUsage)->Unit(benchmark::kMicrosecond)->UseRealTime();

// A palette of 200 colours (random opaque colours, a few shorthand and invalid texts, as users
// type them) and the entry of every colour, written as the payload holds them: n squared
// contrast ratios, each colour's luminance computed once.
void BM_ColorReport_200(benchmark::State& state) {
  std::mt19937 random(7);
  mcp::Palette palette;
  for (int i = 0; i < 200; ++i) {
    char hex[16];
    std::snprintf(hex, sizeof hex, i % 25 == 3 ? "#%03X" : "#%06X",
                  unsigned(random() % (i % 25 == 3 ? 0x1000 : 0x1000000)));
    palette.colors.push_back({"C" + std::to_string(i), "Colour " + std::to_string(i), hex});
  }
  for (auto _ : state) {
    std::vector<std::string> hexes;
    hexes.reserve(palette.colors.size());
    for (const auto& color : palette.colors) hexes.push_back(mcp::normalizedHex(color.hex));
    const auto analysis = mcp::analysePalette(hexes);
    std::string entries;
    json::Writer writer(entries, json::Layout::Pretty);
    writer.beginArray();
    for (size_t i = 0; i < palette.colors.size(); ++i) {
      mcp::writeColorReport(writer, palette.colors[i], analysis, i, hexes[i]);
    }
    writer.endArray();
    benchmark::DoNotOptimize(entries);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * 200);
}
BENCHMARK(BM_ColorReport_200)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tintdock::bench

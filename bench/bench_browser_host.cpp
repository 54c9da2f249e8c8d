// TintDockHelper in process: a ping through readMessage and handleMessage; setColors of a 1 MiB
// request with the write into the preference file; getColors from the large store. Replies are
// framed and written to /dev/null, as the host writes them to the browser.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "bench_fixtures.h"
#include "browser-host/commands.h"
#include "browser-host/host_loop.h"
#include "browser-host/preference_files.h"
#include "browser-host/template_update.h"
#include "build_config.h"
#include "common/framing.h"
#include "common/home.h"

namespace tintdock::bench {
namespace {

// A file holding `bytes`, opened for reading; the benchmark rewinds it before each read, so a
// frame of any size is read the way the host reads its standard input.
struct InputFile {
  int fd = -1;
  InputFile(const TempHome& home, const std::string& bytes) {
    std::string path = home.path() + "/request.bin";
    FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  }
  ~InputFile() { close(fd); }
  void rewind() const { lseek(fd, 0, SEEK_SET); }
};

struct Host {
  int devNull = open("/dev/null", O_WRONLY | O_CLOEXEC);
  std::mutex lock;
  browser::PreferenceFiles store =
      browser::makePreferenceFiles(build::kAppDomain, homeDirectory(), prefs::filePreferences());
  browser::CommandContext context;
  framing::ReaderOptions reader{browser::maxMessageSize, {}};
  Host() {
    context.store = &store;
    context.send = [this](std::string_view body) {
      return framing::sendFrame(devNull, body, &lock) == framing::SendStatus::Sent;
    };
  }
  ~Host() { close(devNull); }
};

// One request from its frame bytes to its reply frame.
void frameToReply(benchmark::State& state, std::string_view fixtureHome,
                  const std::string& frameBytes) {
  TempHome home(fixtureHome);
  Host host;
  InputFile input(home, frameBytes);
  for (auto _ : state) {
    input.rewind();
    framing::ReadResult read = framing::readFrame(input.fd, host.reader);
    if (read.status != framing::ReadStatus::Frame ||
        !browser::handleMessage(read.document.root(), false, host.context)) {
      state.SkipWithError("the request was not answered");
      break;
    }
  }
}

void BM_HelperPing(benchmark::State& state) {
  frameToReply(state, "home50", readFixture("frame_ping.bin"));
}
BENCHMARK(BM_HelperPing);

void BM_HelperGetColors_500x20(benchmark::State& state) {
  frameToReply(state, "home500", readFixture("frame_getcolors.bin"));
}
BENCHMARK(BM_HelperGetColors_500x20)->Unit(benchmark::kMillisecond);

void BM_HelperGetColors_50x10(benchmark::State& state) {
  frameToReply(state, "home50", readFixture("frame_getcolors.bin"));
}
BENCHMARK(BM_HelperGetColors_50x10)->Unit(benchmark::kMillisecond);

// From the frame's bytes: read and parse the 1 MiB body, check and convert the templates,
// write the preference file, send the reply.
void BM_HelperSetColors_1MiB(benchmark::State& state) {
  frameToReply(state, "home50", readFixture("frame_setcolors_1mib.bin"));
}
BENCHMARK(BM_HelperSetColors_1MiB)->Unit(benchmark::kMillisecond);

// The same without reading and parsing the body: handleMessage on the parsed request.
void BM_HelperSetColorsHandle_1MiB(benchmark::State& state) {
  TempHome home("home50");
  Host host;
  json::Document message;
  bool parsed = message.parse(readFixture("setcolors_1mib.json"));
  for (auto _ : state) {
    if (!parsed || !browser::handleMessage(message.root(), false, host.context)) {
      state.SkipWithError("the request was not answered");
      break;
    }
  }
}
BENCHMARK(BM_HelperSetColorsHandle_1MiB)->Unit(benchmark::kMillisecond);

// Only the JSON parse of the 1 MiB body.
void BM_ParseRequest_1MiB(benchmark::State& state) {
  const std::string body = readFixture("setcolors_1mib.json");
  json::Parser parser;
  for (auto _ : state) {
    json::Document message;
    benchmark::DoNotOptimize(message.parse(body, nullptr, &parser));
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(body.size()));
}
BENCHMARK(BM_ParseRequest_1MiB)->Unit(benchmark::kMillisecond);

// Only the write: the records that setColors built from the 1 MiB request, written into the
// preference file (encode, read-modify-write of the dictionary, atomic replacement).
void BM_HelperWriteTemplates_1MiB(benchmark::State& state) {
  TempHome home("home50");
  Host host;
  json::Document message;
  message.parse(readFixture("setcolors_1mib.json"));
  auto request = message.root().asObject();
  browser::setColors(host.store, *json::arrayMember(*request, "templates"), std::nullopt, 1.0);
  const auto templates = browser::PreferencesSnapshot(host.store).loadTemplates();
  if (templates.size() != 500) {
    state.SkipWithError("setColors did not store the request's templates");
    return;
  }
  double stamp = 2.0;
  for (auto _ : state) {
    browser::writeTemplatesToPlist(host.store, templates, std::string("A"), stamp += 1.0);
  }
}
BENCHMARK(BM_HelperWriteTemplates_1MiB)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tintdock::bench

#include "common/framing.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "testing/framing_trees.h"
#include "testing/testing.h"

namespace tintdock::framing {
namespace {

using json::Json;
using tintdock::testing::frame;

constexpr uint32_t kMax = 1'048'576;

struct Pipe {
  int read = -1;
  int write = -1;
  Pipe() {
    int fds[2];
    EXPECT_TRUE(platform::makePipe(fds));
    read = fds[0];
    write = fds[1];
  }
  ~Pipe() {
    closeRead();
    closeWrite();
  }
  void closeRead() {
    if (read >= 0) close(read);
    read = -1;
  }
  void closeWrite() {
    if (write >= 0) close(write);
    write = -1;
  }
};

void writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

std::string readAll(int fd) {
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return out;
    out.append(buf, static_cast<size_t>(n));
  }
}

std::string header(uint32_t length) { return std::string(reinterpret_cast<char*>(&length), 4); }

// Feeds `input` into a pipe from a thread (frames may exceed the pipe's buffer), then closes it.
class Feeder {
 public:
  explicit Feeder(std::string input, bool closeAfter = true)
      : thread_([this, input = std::move(input), closeAfter] {
          writeAll(pipe_.write, input);
          if (closeAfter) pipe_.closeWrite();
        }) {}
  ~Feeder() {
    pipe_.closeRead();  // unblocks a writer whose data nobody reads
    thread_.join();
  }
  int fd() const { return pipe_.read; }

 private:
  Pipe pipe_;
  std::thread thread_;
};

struct Logged {
  std::vector<std::string> lines;
  Log sink() {
    return [this](std::string_view line) { lines.emplace_back(line); };
  }
};

// A JSON object whose text is exactly `size` bytes long.
std::string objectOfSize(size_t size) {
  std::string body = "{\"a\":\"";
  body.append(size - body.size() - 2, 'x');
  body += "\"}";
  return body;
}

TEST(ReadMessage, Frames) {
  const std::string cafe = "{\"name\":\"caf\xC3\xA9 \xF0\x9F\x98\x80\"}";
  struct Case {
    const char* what;
    std::string input;
    std::optional<Json> expected;
    std::string logPrefix;  // empty: no log line
    ReadStatus status;
  };
  const Case cases[] = {
      {"empty object", frame("{}"), Json::object(), "", ReadStatus::Frame},
      {"object", frame("{\"type\":\"ping\",\"n\":[1,2]}"), Json{{"type", "ping"}, {"n", {1, 2}}},
       "", ReadStatus::Frame},
      {"length counts bytes", frame(cafe), Json{{"name", "caf\xC3\xA9 \xF0\x9F\x98\x80"}}, "",
       ReadStatus::Frame},
      {"no input", "", std::nullopt, "", ReadStatus::Ended},
      {"input ends after 2 bytes", header(2).substr(0, 2), std::nullopt, "", ReadStatus::Ended},
      {"input ends inside the body", header(10) + "{\"a\"", std::nullopt, "", ReadStatus::Ended},
      {"over the limit", header(kMax + 1) + "{}", std::nullopt,
       "Rejecting oversized message: ", ReadStatus::TooLarge},
      {"length 0", frame(""), std::nullopt, "Failed to parse JSON: ", ReadStatus::NotJson},
      {"array", frame("[{\"type\":\"ping\"}]"), std::nullopt, "", ReadStatus::NotObject},
      {"bare string", frame("\"ping\""), std::nullopt,
       "Failed to parse JSON: ", ReadStatus::NotJson},
      {"bare number", frame("12"), std::nullopt, "Failed to parse JSON: ", ReadStatus::NotJson},
      {"null", frame("null"), std::nullopt, "Failed to parse JSON: ", ReadStatus::NotJson},
      {"not JSON", frame("{type:ping}"), std::nullopt,
       "Failed to parse JSON: ", ReadStatus::NotJson},
      {"trailing text", frame("{} {}"), std::nullopt,
       "Failed to parse JSON: ", ReadStatus::NotJson},
      {"NUL after object", frame(std::string("{}\0", 3)), std::nullopt,
       "Failed to parse JSON: ", ReadStatus::NotJson},
      {"NUL in string", frame(std::string("{\"a\":\"\0\"}", 9)), std::nullopt,
       "Failed to parse JSON: ", ReadStatus::NotJson},
      {"invalid UTF-8", frame("{\"a\":\"\xFF\"}"), std::nullopt,
       "Failed to parse JSON: ", ReadStatus::NotJson},
  };
  for (const Case& c : cases) {
    Feeder feeder(c.input);
    Logged logged;
    ReadResult read = readFrame(feeder.fd(), {kMax, logged.sink()});
    EXPECT_EQ(read.status, c.status) << c.what;
    std::optional<Json> got;
    if (read.status == ReadStatus::Frame) got = json::toTree(read.document.root());
    EXPECT_EQ(got, c.expected) << c.what;
    if (c.logPrefix.empty()) {
      EXPECT_TRUE(logged.lines.empty()) << c.what << ": " << logged.lines.front();
    } else {
      ASSERT_EQ(logged.lines.size(), 1u) << c.what;
      EXPECT_EQ(logged.lines[0].rfind(c.logPrefix, 0), 0u) << c.what << ": " << logged.lines[0];
      EXPECT_GT(logged.lines[0].size(), c.logPrefix.size()) << c.what;
    }
  }
}

TEST(ReadMessage, LargestAcceptedSize) {
  const std::string body = objectOfSize(kMax);
  ASSERT_EQ(body.size(), kMax);
  Feeder feeder(frame(body));
  Logged logged;
  std::optional<Json> got = readMessage(feeder.fd(), {kMax, logged.sink()});
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ((*got)["a"].get<std::string>().size(), kMax - 8);
  EXPECT_TRUE(logged.lines.empty());
}

TEST(ReadMessage, OversizedFrameIsRefusedWithoutReadingBody) {
  const std::string body = objectOfSize(kMax + 1);
  Feeder feeder(frame(body));
  Logged logged;
  EXPECT_FALSE(readMessage(feeder.fd(), {kMax, logged.sink()}).has_value());
  EXPECT_EQ(logged.lines,
            std::vector<std::string>{"Rejecting oversized message: 1048577 bytes (max 1048576)"});
  // Everything after the length is still in the stream.
  EXPECT_EQ(readAll(feeder.fd()), body);
}

TEST(ReadMessage, LimitIsTheConfiguredOne) {
  Feeder feeder(frame("{\"abc\":1}"));
  Logged logged;
  EXPECT_FALSE(readMessage(feeder.fd(), {8, logged.sink()}).has_value());
  EXPECT_EQ(logged.lines, std::vector<std::string>{"Rejecting oversized message: 9 bytes (max 8)"});
}

TEST(ReadMessage, WithoutSinkStaysSilent) {
  Feeder feeder(frame("nope") + frame("{}"));
  EXPECT_FALSE(readMessage(feeder.fd(), {kMax, {}}).has_value());
}

TEST(ReadMessage, FramesBackToBack) {
  Feeder feeder(frame("{\"n\":1}") + frame("{\"n\":2}") + frame("[]"));
  ReaderOptions options{kMax, {}};
  EXPECT_EQ(readMessage(feeder.fd(), options), (Json{{"n", 1}}));
  EXPECT_EQ(readMessage(feeder.fd(), options), (Json{{"n", 2}}));
  EXPECT_EQ(readMessage(feeder.fd(), options), std::nullopt);
  EXPECT_EQ(readMessage(feeder.fd(), options), std::nullopt);  // end of input
}

TEST(ReadMessage, BodyArrivingInPieces) {
  Pipe p;
  std::thread writer([&] {
    std::string input = frame("{\"type\":\"ping\",\"pad\":\"" + std::string(200000, 'p') + "\"}");
    for (size_t i = 0; i < input.size(); i += 7777) {
      writeAll(p.write, std::string_view(input).substr(i, 7777));
      if (i < 40000) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    p.closeWrite();
  });
  std::optional<Json> got = readMessage(p.read, {std::nullopt, {}});
  writer.join();
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ((*got)["type"], "ping");
}

TEST(ReadMessage, UnlimitedReaderDoesNotAllocateAnnouncedLength) {
  struct rusage before;
  getrusage(RUSAGE_SELF, &before);
  Feeder feeder(header(0xFFFFFFFFu) + std::string(100000, '{'));
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(readMessage(feeder.fd(), {std::nullopt, {}}).has_value());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  struct rusage after;
  getrusage(RUSAGE_SELF, &after);
  EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 256 * 1024) << "kilobytes of peak growth";
}

TEST(ReadMessage, WakeFdEndsBlockedRead) {
  struct Case {
    const char* what;
    std::string sent;  // before the wake-up; the stream then stays open
  };
  const Case cases[] = {
      {"waiting for the length", ""},
      {"inside the length", header(20).substr(0, 3)},
      {"inside the body", header(20) + "{\"a\":"},
  };
  for (const Case& c : cases) {
    Pipe input;
    Pipe wake;
    writeAll(input.write, c.sent);
    std::thread waker([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      writeAll(wake.write, "x");
    });
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(readFrame(input.read, {kMax, {}}, wake.read).status, ReadStatus::Woken) << c.what;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3)) << c.what;
    waker.join();
  }
}

TEST(ReadMessage, WakeFdIgnoredUntilReadable) {
  Pipe wake;
  Feeder feeder(frame("{\"ok\":true}"));
  EXPECT_EQ(readMessage(feeder.fd(), {kMax, {}}, wake.read), (Json{{"ok", true}}));
}

class SendMessageTest : public ::testing::Test {
 protected:
  void SetUp() override { previous_ = signal(SIGPIPE, SIG_IGN); }
  void TearDown() override { signal(SIGPIPE, previous_); }

 private:
  void (*previous_)(int) = SIG_DFL;
};

TEST_F(SendMessageTest, WritesLengthThenCompactBody) {
  Pipe p;
  Json reply = {{"type", "pong"}, {"message", "Hello from TintDockHelper!"}};
  ASSERT_EQ(sendMessage(p.write, reply), SendStatus::Sent);
  p.closeWrite();
  std::string out = readAll(p.read);
  ASSERT_GE(out.size(), 4u);
  uint32_t length;
  std::memcpy(&length, out.data(), 4);
  EXPECT_EQ(length, out.size() - 4);
  const unsigned char* h = reinterpret_cast<const unsigned char*>(out.data());
  EXPECT_EQ(h[0] | h[1] << 8 | h[2] << 16 | h[3] << 24, static_cast<int>(length))
      << "little-endian on this machine";
  // Compact: no whitespace between tokens, no trailing newline.
  EXPECT_EQ(out.substr(4), "{\"message\":\"Hello from TintDockHelper!\",\"type\":\"pong\"}");
  std::string body = out.substr(4);
  EXPECT_EQ(Json::parse(body), reply);
}

TEST_F(SendMessageTest, LengthCountsBytesAndBadTextIsReplaced) {
  Pipe p;
  ASSERT_EQ(sendMessage(p.write, Json{{"n", "\xC3\xA9\xFF"}}), SendStatus::Sent);
  p.closeWrite();
  std::string out = readAll(p.read);
  EXPECT_EQ(out, frame("{\"n\":\"\xC3\xA9\xEF\xBF\xBD\"}"));
}

TEST_F(SendMessageTest, RoundTripThroughReader) {
  Pipe p;
  Json message = {{"type", "colors"}, {"templates", Json::array()}, {"lastModified", 1.5e12}};
  ASSERT_EQ(sendMessage(p.write, message), SendStatus::Sent);
  p.closeWrite();
  EXPECT_EQ(readMessage(p.read, {kMax, {}}), message);
}

TEST_F(SendMessageTest, ClosedPeerIsAFailure) {
  Pipe p;
  p.closeRead();
  EXPECT_EQ(sendMessage(p.write, Json{{"type", "pong"}}), SendStatus::PeerGone);
}

TEST_F(SendMessageTest, NonBlockingPeerGetsTheWholeFrameThroughShortWrites) {
  // A body several times the pipe's buffer, to a reader that takes its time: the writer sees
  // short writes and a full pipe, and must carry on where each write stopped.
  Pipe p;
  ASSERT_EQ(fcntl(p.write, F_SETFL, fcntl(p.write, F_GETFL) | O_NONBLOCK), 0);
  std::string body = objectOfSize(300'000);
  for (size_t i = 6; i + 2 < body.size(); ++i) body[i] = static_cast<char>('a' + i % 26);
  std::string collected;
  std::thread reader([&] {
    char buf[4096];
    for (;;) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
      ssize_t n = ::read(p.read, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      collected.append(buf, static_cast<size_t>(n));
    }
  });
  EXPECT_EQ(sendFrame(p.write, body), SendStatus::Sent);
  p.closeWrite();
  reader.join();
  EXPECT_TRUE(collected == frame(body)) << "got " << collected.size() << " bytes";
}

TEST_F(SendMessageTest, FramesFromTwoThreadsNeverInterleave) {
  Pipe p;
  std::string collected;
  std::thread reader([&] { collected = readAll(p.read); });
  std::mutex lock;
  const int perThread = 100;
  auto sender = [&](const std::string& who) {
    // Bodies far above the pipe's atomic-write size, so that unlocked writes would mix.
    Json message = {{"who", who}, {"pad", std::string(20000, who[0])}};
    for (int i = 0; i < perThread; ++i) {
      message["i"] = i;
      ASSERT_EQ(sendMessage(p.write, message, &lock), SendStatus::Sent);
    }
  };
  std::thread a(sender, "a");
  std::thread b(sender, "b");
  a.join();
  b.join();
  p.closeWrite();
  reader.join();
  std::vector<Json> frames = tintdock::testing::parseFrames(collected);
  ASSERT_EQ(frames.size(), 2u * perThread);
  int next[2] = {0, 0};
  for (const Json& f : frames) {
    int who = f["who"] == "a" ? 0 : 1;
    EXPECT_EQ(f["i"], next[who]++);
    EXPECT_EQ(f["pad"].get<std::string>(), std::string(20000, who == 0 ? 'a' : 'b'));
  }
}

}  // namespace
}  // namespace tintdock::framing

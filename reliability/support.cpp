#include "support.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "files.h"
#include "json_util.h"
#include "platform.h"
#include "preferences.h"
#include "testing.h"

extern char** environ;

namespace tintdock::reliability {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// ---- Children ------------------------------------------------------------------------------

Child::Child(const std::string& path, const std::vector<std::string>& args) {
  int inPipe[2];
  int outPipe[2];
  if (!platform::makePipe(inPipe) || !platform::makePipe(outPipe)) {
    throw std::runtime_error("cannot make a pipe");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, inPipe[0], 0);
  posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // The child starts with SIGPIPE at its default, as a browser would start it; the test
  // process itself ignores it (writes to a killed child must not end the test).
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
  std::vector<std::string> argvStrings{path};
  argvStrings.insert(argvStrings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argvStrings) argv.push_back(a.data());
  argv.push_back(nullptr);
  int rc = posix_spawn(&pid_, path.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  close(inPipe[0]);
  close(outPipe[1]);
  in_ = inPipe[1];
  out_ = outPipe[0];
  if (rc != 0) {
    closeIn();
    closeOut();
    throw std::runtime_error("cannot start " + path + ": " + std::strerror(rc));
  }
}

Child::~Child() {
  if (!status_ && pid_ > 0) {
    ::kill(pid_, SIGKILL);
    int st;
    waitpid(pid_, &st, 0);
  }
  closeIn();
  closeOut();
}

bool Child::write(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(in_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

void Child::closeIn() {
  if (in_ >= 0) close(in_);
  in_ = -1;
}

void Child::closeOut() {
  if (out_ >= 0) close(out_);
  out_ = -1;
}

std::string Child::read(size_t count, std::chrono::milliseconds timeout) {
  std::string out(count, '\0');
  struct pollfd p{out_, POLLIN, 0};
  if (poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return {};
  ssize_t n = ::read(out_, out.data(), count);
  out.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return out;
}

std::string Child::readAll(std::chrono::milliseconds timeout) {
  std::string all;
  const auto deadline = Clock::now() + timeout;
  char buf[65536];
  while (Clock::now() < deadline) {
    struct pollfd p{out_, POLLIN, 0};
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (poll(&p, 1, static_cast<int>(std::max<int64_t>(left.count(), 1))) <= 0) continue;
    ssize_t n = ::read(out_, buf, sizeof buf);
    if (n <= 0) break;
    all.append(buf, static_cast<size_t>(n));
  }
  return all;
}

Child::Status Child::wait(std::chrono::milliseconds timeout) {
  if (status_) return *status_;
  Status status;
  const auto deadline = Clock::now() + timeout;
  int st = 0;
  for (;;) {
    pid_t r = waitpid(pid_, &st, WNOHANG);
    if (r == pid_) break;
    if (Clock::now() >= deadline) {
      ::kill(pid_, SIGKILL);
      waitpid(pid_, &st, 0);
      status.timedOut = true;
      break;
    }
    std::this_thread::sleep_for(2ms);
  }
  status.exited = WIFEXITED(st);
  if (status.exited) status.code = WEXITSTATUS(st);
  if (WIFSIGNALED(st)) status.signal = WTERMSIG(st);
  status_ = status;
  return status;
}

void Child::kill(int signal) {
  if (!status_ && pid_ > 0) ::kill(pid_, signal);
}

std::string describe(const Child::Status& status) {
  if (status.timedOut) return "still running at the deadline (killed)";
  if (status.exited) return "exit status " + std::to_string(status.code);
  return std::string("killed by signal ") + strsignal(status.signal);
}

int runGuarded(const std::function<int()>& body) {
  // An exception must not unwind into the forked copy of the test runner, which would go on
  // to run the remaining tests a second time.
  try {
    return body();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "exception in a child: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "exception in a child\n");
  }
  return 99;
}

std::optional<int> inMountNamespace(const std::function<int()>& body) {
  int ready[2];
  if (pipe(ready) != 0) return std::nullopt;
  pid_t child = fork();
  if (child < 0) return std::nullopt;
  if (child == 0) {
    close(ready[0]);
    char ok = 1;
#ifdef __linux__
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      ok = 0;
    }
#else
    ok = 0;  // mount namespaces are Linux's
#endif
    [[maybe_unused]] ssize_t n = ::write(ready[1], &ok, 1);
    close(ready[1]);
    if (!ok) _exit(0);
    _exit(runGuarded(body));
  }
  close(ready[1]);
  char ok = 0;
  ssize_t n = ::read(ready[0], &ok, 1);
  close(ready[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (n != 1 || !ok) return std::nullopt;
  if (!WIFEXITED(status)) return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  return WEXITSTATUS(status);
}

int asUnprivilegedUser(const std::function<int()>& body) {
  pid_t child = fork();
  if (child < 0) return -1;
  if (child == 0) {
    if (setgroups(0, nullptr) != 0 && geteuid() == 0) _exit(90);
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(91);
    _exit(runGuarded(body));
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// ---- Fixtures ------------------------------------------------------------------------------

plist::Dictionary foreignKeys() {
  plist::Dictionary d;
  plist::setValue(d, "brandTemplateId", plist::makeString("0E1F1B9C-5D0B-4C44-9A53-1D7C4A2B8E11"));
  plist::setValue(d, "NSWindow Frame Main", plist::makeString("12 34 560 780 0 0 1440 900 "));
  plist::setValue(d, "launchCount",
                  std::make_shared<plist::Value>(plist::Value{plist::Integer{42}}));
  plist::setValue(d, "SUEnableAutomaticChecks", plist::makeBool(true));
  plist::Dictionary nested;
  plist::setValue(nested, "recent", plist::makeData(std::string("\x00\x01\xff", 3)));
  plist::setValue(d, "MenuBarState", plist::makeDictionary(std::move(nested)));
  return d;
}

plist::Dictionary preferenceDictionary(std::string_view storedTemplates,
                                       std::optional<std::string> activeTemplateId,
                                       std::optional<double> lastModified) {
  plist::Dictionary d = foreignKeys();
  plist::setValue(d, "colorTemplates", plist::makeData(std::string(storedTemplates)));
  if (activeTemplateId) plist::setValue(d, "activeTemplateId", plist::makeString(*activeTemplateId));
  if (lastModified) plist::setValue(d, "colorLastModified", plist::makeReal(*lastModified));
  return d;
}

void writeDictionary(const std::string& path, const plist::Dictionary& dict) {
  auto bytes = plist::writeBinary(plist::Value{dict});
  if (!bytes) throw std::runtime_error("cannot serialise a fixture");
  testing::writeFile(path, *bytes);
}

std::vector<model::ColorTemplate> makeTemplates(size_t count, size_t colorsEach,
                                                std::string_view tag) {
  std::vector<model::ColorTemplate> out;
  auto uuid = [](uint32_t a, uint32_t b) {
    model::Uuid u;
    for (int i = 0; i < 4; ++i) {
      u.bytes[i] = static_cast<uint8_t>(a >> (8 * i));
      u.bytes[4 + i] = static_cast<uint8_t>(b >> (8 * i));
    }
    u.bytes[8] = 0x9A;
    return u;
  };
  const uint32_t salt = static_cast<uint32_t>(std::hash<std::string_view>{}(tag));
  for (size_t t = 0; t < count; ++t) {
    model::ColorTemplate tmpl;
    tmpl.id = uuid(salt, static_cast<uint32_t>(t));
    tmpl.name = std::string(tag) + " palette " + std::to_string(t);
    for (size_t c = 0; c < colorsEach; ++c) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "#%06X", static_cast<unsigned>((t * 7919 + c * 104729) & 0xFFFFFF));
      tmpl.colors.push_back({uuid(salt ^ 0x5555u, static_cast<uint32_t>(t * 1000 + c)),
                             "Colour " + std::to_string(c), hex, false, false});
    }
    out.push_back(std::move(tmpl));
  }
  return out;
}

Json wireTemplates(const std::vector<model::ColorTemplate>& templates, model::ColorKeys keys) {
  Json array = Json::array();
  for (const auto& t : templates) array.push_back(model::templateWireObject(t, keys));
  return array;
}

std::string frameBytes(std::string_view body) {
  uint32_t n = static_cast<uint32_t>(body.size());
  std::string out(reinterpret_cast<const char*>(&n), 4);
  out.append(body);
  return out;
}

std::string frame(const Json& message) { return frameBytes(message.dump()); }

std::string checkKeepsForeignKeys(const std::string& path) {
  prefs::Loaded loaded = prefs::loadDictionary(path);
  if (loaded.status != prefs::LoadStatus::Ok) {
    return "not a property-list dictionary (status " + std::to_string(static_cast<int>(loaded.status)) + ")";
  }
  for (const auto& [key, value] : foreignKeys()) {
    const plist::Value* now = loaded.root->find(key.text);
    if (!now) return "lost the key " + key.text;
    if (!plist::equal(*now, *value)) return "changed the key " + key.text;
  }
  return "";
}

std::vector<std::string> entriesOf(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

std::string writeTool(const std::string& dir, const std::string& name, const std::string& body) {
  const std::string path = dir + "/" + name;
  testing::writeFile(path, "#!/bin/sh\n" + body + "\n");
  chmod(path.c_str(), 0755);
  return path;
}

// ---- Hand-made binary property lists -------------------------------------------------------

namespace {

std::string bigEndian(uint64_t value, int size) {
  std::string out(static_cast<size_t>(size), '\0');
  for (int i = size - 1; i >= 0; --i) {
    out[static_cast<size_t>(i)] = static_cast<char>(value & 0xFF);
    value >>= 8;
  }
  return out;
}

std::string marker(uint8_t kind, size_t count) {
  if (count < 15) return std::string(1, static_cast<char>(kind | count));
  return std::string(1, static_cast<char>(kind | 0xF)) + "\x13" + bigEndian(count, 8);
}

}  // namespace

std::string binaryPlist(const std::vector<std::string>& objects, int refSize, int offsetSize,
                        uint64_t top) {
  std::string out = "bplist00";
  std::vector<uint64_t> offsets;
  for (const auto& o : objects) {
    offsets.push_back(out.size());
    out += o;
  }
  const uint64_t tableAt = out.size();
  for (uint64_t off : offsets) out += bigEndian(off, offsetSize);
  out += std::string(6, '\0');
  out += static_cast<char>(offsetSize);
  out += static_cast<char>(refSize);
  out += bigEndian(objects.size(), 8);
  out += bigEndian(top, 8);
  out += bigEndian(tableAt, 8);
  return out;
}

std::string bplistAscii(std::string_view text) { return marker(0x50, text.size()) + std::string(text); }

std::string bplistData(std::string_view bytes) { return marker(0x40, bytes.size()) + std::string(bytes); }

std::string bplistArray(const std::vector<uint64_t>& refs, int refSize) {
  std::string out = marker(0xA0, refs.size());
  for (uint64_t r : refs) out += bigEndian(r, refSize);
  return out;
}

std::string bplistDict(const std::vector<uint64_t>& keyRefs, const std::vector<uint64_t>& valueRefs,
                       int refSize) {
  std::string out = marker(0xD0, keyRefs.size());
  for (uint64_t r : keyRefs) out += bigEndian(r, refSize);
  for (uint64_t r : valueRefs) out += bigEndian(r, refSize);
  return out;
}

}  // namespace tintdock::reliability

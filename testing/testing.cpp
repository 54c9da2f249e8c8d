#include "testing/testing.h"

#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace tintdock::testing {

namespace fs = std::filesystem;

namespace {

std::string makeTempDir(const char* prefix) {
  const char* tmp = getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + prefix + "XXXXXX";
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
  return buf.data();
}

}  // namespace

TempHome::TempHome() : path_(makeTempDir("tintdock-home-")) {
  if (const char* h = getenv("HOME")) previous_ = h;
  setenv("HOME", path_.c_str(), 1);
}

TempHome::~TempHome() {
  if (previous_) {
    setenv("HOME", previous_->c_str(), 1);
  } else {
    unsetenv("HOME");
  }
  std::error_code ec;
  // Tests may leave read-only folders behind; make them writable so that removal succeeds.
  for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    if (it->is_directory(ec) && !it->is_symlink(ec)) {
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
  }
  fs::remove_all(path_, ec);
}

std::string TempHome::preferencesFile(std::string_view fileName) const {
  std::string dir = path_ + "/Library/Preferences";
  fs::create_directories(dir);
  return dir + "/" + std::string(fileName);
}

void writeFile(const std::string& path, std::string_view bytes) {
  fs::path p(path);
  if (p.has_parent_path()) fs::create_directories(p.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string frame(std::string_view body) {
  uint32_t n = static_cast<uint32_t>(body.size());
  std::string out(reinterpret_cast<const char*>(&n), 4);
  out.append(body);
  return out;
}

std::string frameJson(const nlohmann::json& message) { return frame(message.dump()); }

std::vector<nlohmann::json> parseFrames(std::string_view stream) {
  std::vector<nlohmann::json> out;
  while (!stream.empty()) {
    if (stream.size() < 4) throw std::runtime_error("truncated frame length");
    uint32_t n;
    std::memcpy(&n, stream.data(), 4);
    stream.remove_prefix(4);
    if (stream.size() < n) throw std::runtime_error("truncated frame body");
    out.push_back(nlohmann::json::parse(stream.substr(0, n)));
    stream.remove_prefix(n);
  }
  return out;
}

RunResult runProgram(const std::string& path, const RunOptions& options) {
  const auto start = std::chrono::steady_clock::now();
  Child child(path, {options.args, Stream::Pipe, Stream::Pipe, Stream::Pipe});

  // Feed stdin from a thread so that a child that writes a lot before reading cannot deadlock.
  std::thread feeder([&child, &options] {
    child.write(options.input);
    if (options.closeStdin) child.closeIn();
  });

  RunResult result;
  pollfd fds[2] = {{child.out(), POLLIN, 0}, {child.err(), POLLIN, 0}};
  int open = 2;
  auto deadline = start + options.timeout;
  bool killed = false;
  char buf[65536];
  while (open > 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      if (killed) break;  // something else still holds the pipes open
      child.kill(SIGKILL);
      killed = true;
      deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      continue;
    }
    int r = poll(fds, 2, static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR) continue;
    for (auto& p : fds) {
      if (p.fd < 0 || !(p.revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = read(p.fd, buf, sizeof buf);
      if (n > 0) {
        (p.fd == child.out() ? result.out : result.err).append(buf, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        p.fd = -1;
        --open;
      }
    }
  }
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  Child::Status status =
      child.wait(std::max(left, std::chrono::milliseconds(0)) + std::chrono::seconds(5));
  result.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - start);
  feeder.join();
  if (status.exited) {
    result.exitStatus = status.code;
  } else {
    result.signal = status.signal;
  }
  if (killed) result.err += "\n[killed by the test: timeout]";
  return result;
}

std::string helperPath() { return TINTDOCK_HELPER_PATH; }
std::string mcpPath() { return TINTDOCK_MCP_PATH; }
std::string hostPath() { return TINTDOCK_HOST_PATH; }

std::string processesNamed(std::string_view processName) {
  const std::string pgrep = access("/usr/bin/pgrep", X_OK) == 0 ? "/usr/bin/pgrep" : "/bin/pgrep";
  RunOptions lookUp;
  lookUp.args = {"-x", std::string(processName)};
  return runProgram(pgrep, lookUp).out;
}

std::string mainAppSkipReason(std::string_view processName) {
  // A stand-in that the previous test is just stopping gets two seconds to go.
  std::string found = processesNamed(processName);
  for (int i = 0; i < 20 && !found.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    found = processesNamed(processName);
  }
  if (found.empty()) return {};
  while (!found.empty() && found.back() == '\n') found.pop_back();
  for (char& c : found) {
    if (c == '\n') c = ' ';
  }
  return "a process named '" + std::string(processName) + "' that this suite did not " +
         "start is running (pid " + found + "), so whether the main application runs cannot " +
         "be controlled here; quit it to run this test";
}

StandInMainApp::StandInMainApp(std::string_view processName) : dir_(makeTempDir("tintdock-app-")) {
  std::string exe = dir_ + "/" + std::string(processName);
  fs::copy_file("/bin/sleep", exe);
  fs::permissions(exe, fs::perms::owner_all);
  process_.emplace(exe, ChildOptions{{"600"}, Stream::Null, Stream::Inherit, Stream::Inherit});
  // Wait until the process has exec'd, so that pgrep sees its new name.
  for (int i = 0; i < 200; ++i) {
    std::string found = processesNamed(processName);
    if (("\n" + found).find("\n" + std::to_string(pid()) + "\n") != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

void StandInMainApp::stop() { process_.reset(); }

pid_t StandInMainApp::pid() const { return process_ ? process_->pid() : -1; }

StandInMainApp::~StandInMainApp() {
  stop();
  std::error_code ec;
  fs::remove_all(dir_, ec);
}

std::string python(std::string_view script, const std::vector<std::string>& args) {
  // plistlib reads and writes nested containers by recursion, two frames a level; fixtures
  // nest as deep as the reader's bound.
  std::string full =
      "import sys, json, plistlib, datetime, base64\nsys.setrecursionlimit(20000)\n" +
      std::string(script);
  RunOptions options;
  options.args = {"-c", full};
  options.args.insert(options.args.end(), args.begin(), args.end());
  RunResult r = runProgram("/usr/bin/python3", options);
  if (r.exitStatus != 0) throw std::runtime_error("python failed: " + r.err);
  return r.out;
}

}  // namespace tintdock::testing

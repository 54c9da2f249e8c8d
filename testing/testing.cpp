#include "testing.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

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

void setCloexec(int fd) { fcntl(fd, F_SETFD, FD_CLOEXEC); }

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
  int in[2], out[2], err[2];
  if (pipe(in) || pipe(out) || pipe(err)) throw std::runtime_error("pipe failed");
  for (int fd : {in[1], out[0], err[0]}) setCloexec(fd);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  std::vector<std::string> argvStore{path};
  argvStore.insert(argvStore.end(), options.args.begin(), options.args.end());
  std::vector<char*> argv;
  for (auto& a : argvStore) argv.push_back(a.data());
  argv.push_back(nullptr);

  auto start = std::chrono::steady_clock::now();
  pid_t pid;
  int rc = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(in[0]);
  close(out[1]);
  close(err[1]);
  if (rc != 0) {
    close(in[1]);
    close(out[0]);
    close(err[0]);
    throw std::runtime_error("cannot start " + path + ": " + strerror(rc));
  }

  // Feed stdin from a thread so that a child that writes a lot before reading cannot deadlock.
  signal(SIGPIPE, SIG_IGN);
  std::thread feeder([fd = in[1], input = options.input, close = options.closeStdin] {
    size_t off = 0;
    while (off < input.size()) {
      ssize_t n = write(fd, input.data() + off, input.size() - off);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      off += static_cast<size_t>(n);
    }
    if (close) ::close(fd);
  });

  RunResult result;
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  int open = 2;
  auto deadline = start + options.timeout;
  bool killed = false;
  char buf[65536];
  while (open > 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      if (!killed) kill(pid, SIGKILL);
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
        (p.fd == out[0] ? result.out : result.err).append(buf, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        close(p.fd);
        p.fd = -1;
        --open;
      }
    }
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  result.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - start);
  if (!options.closeStdin) close(in[1]);
  feeder.join();
  if (WIFEXITED(status)) {
    result.exitStatus = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
  }
  if (killed) result.err += "\n[killed by the test: timeout]";
  return result;
}

std::string helperPath() { return TINTDOCK_HELPER_PATH; }
std::string mcpPath() { return TINTDOCK_MCP_PATH; }
std::string hostPath() { return TINTDOCK_HOST_PATH; }

StandInMainApp::StandInMainApp(std::string_view processName) : dir_(makeTempDir("tintdock-app-")) {
  std::string exe = dir_ + "/" + std::string(processName);
  fs::copy_file("/bin/sleep", exe);
  fs::permissions(exe, fs::perms::owner_all);
  std::string exeArg = exe;
  std::string seconds = "600";
  char* argv[] = {exeArg.data(), seconds.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  int rc = posix_spawn(&pid_, exe.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot start stand-in main application");
  // Wait until the process has exec'd, so that pgrep sees its new name.
  const std::string lookUp = "pgrep -x '" + std::string(processName) + "'";
  for (int i = 0; i < 200; ++i) {
    std::string found;
    if (FILE* pgrep = popen(lookUp.c_str(), "r")) {
      char line[64];
      while (fgets(line, sizeof line, pgrep)) found += line;
      pclose(pgrep);
    }
    if (("\n" + found).find("\n" + std::to_string(pid_) + "\n") != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

void StandInMainApp::stop() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    int status;
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }
}

StandInMainApp::~StandInMainApp() {
  stop();
  std::error_code ec;
  fs::remove_all(dir_, ec);
}

std::string python(std::string_view script, const std::vector<std::string>& args) {
  std::string full = "import sys, json, plistlib, datetime, base64\n" + std::string(script);
  RunOptions options;
  options.args = {"-c", full};
  options.args.insert(options.args.end(), args.begin(), args.end());
  RunResult r = runProgram("/usr/bin/python3", options);
  if (r.exitStatus != 0) throw std::runtime_error("python failed: " + r.err);
  return r.out;
}

}  // namespace tintdock::testing

#include "setup-tool/signals.h"

#include <signal.h>

namespace tintdock::setup {

namespace {

struct NamedSignal {
  int number;
  const char* name;
};

// The signals POSIX names, with each system's own numbers.
constexpr NamedSignal kSignals[] = {
    {SIGHUP, "SIGHUP"},       {SIGINT, "SIGINT"},   {SIGQUIT, "SIGQUIT"}, {SIGILL, "SIGILL"},
    {SIGTRAP, "SIGTRAP"},     {SIGABRT, "SIGABRT"}, {SIGBUS, "SIGBUS"},   {SIGFPE, "SIGFPE"},
    {SIGKILL, "SIGKILL"},     {SIGUSR1, "SIGUSR1"}, {SIGSEGV, "SIGSEGV"}, {SIGUSR2, "SIGUSR2"},
    {SIGPIPE, "SIGPIPE"},     {SIGALRM, "SIGALRM"}, {SIGTERM, "SIGTERM"}, {SIGCHLD, "SIGCHLD"},
    {SIGCONT, "SIGCONT"},     {SIGSTOP, "SIGSTOP"}, {SIGTSTP, "SIGTSTP"}, {SIGTTIN, "SIGTTIN"},
    {SIGTTOU, "SIGTTOU"},     {SIGURG, "SIGURG"},   {SIGXCPU, "SIGXCPU"}, {SIGXFSZ, "SIGXFSZ"},
    {SIGVTALRM, "SIGVTALRM"}, {SIGPROF, "SIGPROF"}, {SIGSYS, "SIGSYS"},
};

}  // namespace

std::string signalName(int signal) {
  for (const NamedSignal& s : kSignals) {
    if (s.number == signal) return s.name;
  }
  return "signal " + std::to_string(signal);
}

std::string killedBy(int signal) {
  const std::string name = signalName(signal);
  if (name.rfind("SIG", 0) != 0) return "killed by " + name;
  return "killed by " + name + " (signal " + std::to_string(signal) + ")";
}

std::string likelyCause(int signal, Layout layout) {
  const bool mac = layout == Layout::MacOS;
  switch (signal) {
    case SIGKILL:
      return mac ? "macOS kills a program this way when it refuses to run it: a quarantined "
                   "program, or one whose code signature is missing or invalid (see the "
                   "quarantine and signature checks)"
                 : "something outside it ended it (a kill -9, or the system short of memory)";
    case SIGSEGV:
    case SIGBUS:
    case SIGILL:
    case SIGFPE:
    case SIGTRAP:
      return mac ? "it crashed (a program built for a newer macOS or another processor can "
                   "end this way too)"
                 : "it crashed";
    case SIGABRT:
      return "it stopped itself after an internal error";
    case SIGSYS:
      return "the system refused one of its calls (a sandbox)";
    case SIGTERM:
    case SIGINT:
    case SIGHUP:
    case SIGQUIT:
      return "something asked it to stop";
    case SIGPIPE:
      return "it wrote to a pipe that was closed";
    case SIGXCPU:
    case SIGXFSZ:
      return "it went past a resource limit (ulimit)";
    default:
      return "";
  }
}

}  // namespace tintdock::setup

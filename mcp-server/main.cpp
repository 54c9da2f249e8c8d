// TintdockMCP: the MCP server that AI tools start with "--client <name>".
#include <string>
#include <vector>

#include "common/home.h"
#include "common/startup.h"
#include "mcp-server/line_loop.h"
#include "mcp-server/server.h"

int main(int argc, char** argv) {
  // A client that has gone away must not kill us with a signal: the failed write ends the
  // loop and the process exits 0. A call reads the whole preference file and decodes it:
  // megabytes of fresh memory in a process that often lives for one call.
  tintdock::startProcess();
  // A client that is done sends a termination signal, often right after closing our input
  // (a throwaway process that only answered its version probe): the loop ends as at the end of
  // input, after the request in hand, and the exit status stays 0.
  tintdock::mcp::LoopOptions options;
  options.stopFd = tintdock::stopLoopOnTerminationSignals();
  std::vector<std::string> args(argv, argv + argc);
  auto server = tintdock::mcp::makeServer(args, {tintdock::homeDirectory()});
  return tintdock::mcp::runServer(server, options);
}

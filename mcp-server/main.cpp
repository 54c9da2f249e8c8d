// TintdockMCP: the MCP server that AI tools start with "--client <name>".
#include <string>
#include <vector>

#include "common/home.h"
#include "common/startup.h"
#include "line_loop.h"
#include "server.h"

int main(int argc, char** argv) {
  // A client that has gone away must not kill us with a signal: the failed write ends the
  // loop and the process exits 0. A call reads the whole preference file and decodes it:
  // megabytes of fresh memory in a process that often lives for one call.
  tintdock::startProcess();
  std::vector<std::string> args(argv, argv + argc);
  auto server = tintdock::mcp::makeServer(args, tintdock::homeDirectory());
  return tintdock::mcp::runServer(server);
}

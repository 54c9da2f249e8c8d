// TintdockMCP: the MCP server that AI tools start with "--client <name>".
#include <signal.h>

#include <string>
#include <vector>

#include "common/home.h"
#include "line_loop.h"
#include "platform/platform.h"
#include "server.h"
#include "common/temporary_files.h"

int main(int argc, char** argv) {
  // A client that has gone away must not kill us with a signal: the failed write ends the
  // loop and the process exits 0.
  signal(SIGPIPE, SIG_IGN);
  // Killed by SIGTERM, SIGINT or SIGHUP in the middle of a write of the usage record, the
  // process removes its temporary file first and still ends by that signal, as a parent expects.
  tintdock::files::removeTemporaryFilesOnTermination();
  // A call reads the whole preference file and decodes it: megabytes of fresh memory in a
  // process that often lives for one call.
  tintdock::platform::preferLargePagesForHeap();
  std::vector<std::string> args(argv, argv + argc);
  auto server = tintdock::mcp::makeServer(args, tintdock::homeDirectory());
  return tintdock::mcp::runServer(server);
}

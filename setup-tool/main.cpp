// tintdock-setup: the set-up steps that the user scripts cannot do in a shell alone (see
// help.cpp). Unlike the three programs it is a command for a person: it reports on standard
// output and standard error and tells with its exit status.
#include <iostream>
#include <string>
#include <vector>

#include "common/startup.h"
#include "setup-tool/cli.h"

int main(int argc, char** argv) {
  // A program under check that closes its input must not kill the check with SIGPIPE, and an
  // interrupted merge leaves no temporary file.
  tintdock::startProcess();
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  const int status = tintdock::setup::runSetupTool(args, std::cout, std::cerr);
  std::cout.flush();
  return status;
}

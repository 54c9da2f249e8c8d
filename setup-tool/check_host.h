// check-host: each native-messaging manifest given tried as the browser would try it, with
// what is wrong and how to fix it.
#pragma once

#include <chrono>
#include <iosfwd>
#include <string>
#include <vector>

#include "setup-tool/check_report.h"
#include "setup-tool/layout.h"

namespace tintdock::setup {

struct CheckHostRequest {
  std::vector<std::string> manifests;      // the files to check
  std::string name;                        // the host name; empty: each file's own name
  std::vector<std::string> wantedOrigins;  // extensions that must be allowed
  std::chrono::duration<double> timeout{5};
  bool json = false;
  Layout layout = Layout::Linux;
  std::string searchPath;  // the PATH that xattr and codesign are looked up in
  std::string machine;     // the processor, as uname reports it
};

// The checks of one manifest, in the order they are printed.
ManifestReport checkOneManifest(const std::string& file, const std::string& name,
                                const CheckHostRequest& request);

// Checks every manifest, prints the report (lines, or JSON with request.json) on `out`.
// The exit status: 0 when every manifest is right and its program answered a pong, else 1.
int runCheckHost(const CheckHostRequest& request, std::ostream& out);

// A manifest's host name as its file name gives it: the name without its folder and ".json".
std::string hostNameOfFile(const std::string& file);

}  // namespace tintdock::setup

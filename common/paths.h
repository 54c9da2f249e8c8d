// Path text, taken apart without asking the file system.
#pragma once

#include <string>

namespace tintdock::files {

// The folder part of `path`: everything before its last '/', "/" for a file in the root, "."
// for a bare name. No normalising: "a//b" gives "a/", "a/b/" gives "a/b".
std::string folderOf(const std::string& path);

// The last component of `path`: everything after its last '/' (all of it without one).
std::string fileNameOf(const std::string& path);

}  // namespace tintdock::files

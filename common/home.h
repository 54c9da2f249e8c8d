// The current user's home directory.
#pragma once

#include <string>

namespace tintdock {

// $HOME when set and non-empty, else the password database's entry for the real user id,
// else "/". No trailing slash (except for "/").
std::string homeDirectory();

}  // namespace tintdock

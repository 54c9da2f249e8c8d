// The current user's home directory. Each program's main() reads it once at start-up and hands
// it to the code that builds paths under it.
#pragma once

#include <string>

namespace tintdock {

// $HOME when set and non-empty, else the password database's entry for the real user id,
// else "/". No trailing slash (except for "/").
std::string homeDirectory();

// The password database's home folder for the real user id, whatever $HOME says; empty when
// there is no entry. Looked up once per process.
const std::string& accountHomeDirectory();

}  // namespace tintdock

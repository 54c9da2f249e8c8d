// The preference file read whole, as a rewrite reads it: what tests compare a stored file by.
#pragma once

#include <string>

#include "common/files.h"
#include "prefs/file.h"

namespace tintdock::testing {

inline prefs::Loaded loadDictionary(const std::string& path) {
  return prefs::loadDictionary(files::readWholeFile(path));
}

}  // namespace tintdock::testing

// Helpers shared by the legacy host's tests: preference-file fixtures written and read with
// Python's plistlib (an independent implementation), and scratch files.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/home.h"
#include "prefs/preferences.h"
#include "testing/testing.h"

namespace tintdock::legacy::test {

using Json = nlohmann::json;

inline constexpr const char* kDomain = "com.tintdock.Tintdock";

// The domain `name` under the current $HOME (a testing::TempHome), kept in its file.
inline prefs::PreferencesDomain fileDomain(std::string_view name = kDomain) {
  return prefs::openDomain(homeDirectory(), name, prefs::filePreferences());
}

// Writes a property list at `path` holding the keys of `dict`; the keys named in `dataKeys`
// hold text that is stored as a data value. `xml` chooses the XML format, else binary; either
// is written by Python's plistlib.
inline void writePlist(const std::string& path, Json dict,
                       const std::vector<std::string>& dataKeys = {}, bool xml = true) {
  for (const std::string& key : dataKeys)
    dict[key] = testing::dataValue(dict[key].get<std::string>());
  testing::writePlist(path, *testing::plistFromJson(dict),
                      xml ? testing::PlistWriter::PythonXml : testing::PlistWriter::PythonBinary);
}

// The property list at `path` as JSON: data values become {"data": text}, the file's format
// is reported under "$format".
inline Json readPlist(const std::string& path) {
  return Json::parse(testing::python(R"(
raw = open(sys.argv[1], 'rb').read()
d = plistlib.loads(raw)
def conv(v):
    if isinstance(v, bytes): return {'data': v.decode()}
    if isinstance(v, dict): return {k: conv(x) for k, x in v.items()}
    if isinstance(v, list): return [conv(x) for x in v]
    return v
out = conv(d)
out['$format'] = 'binary' if raw.startswith(b'bplist00') else 'xml'
print(json.dumps(out))
)",
                                     {path}));
}

// A scratch file, removed on destruction; `fd` is open for reading and writing.
struct ScratchFile {
  std::string path;
  int fd = -1;
  ScratchFile() {
    const char* tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/tintdock-legacy-XXXXXX";
    fd = mkstemp(pattern.data());
    if (fd < 0) throw std::runtime_error("mkstemp failed");
    path = pattern;
  }
  ~ScratchFile() {
    close(fd);
    unlink(path.c_str());
  }
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;
  std::string contents() const { return testing::readFile(path); }
};

}  // namespace tintdock::legacy::test

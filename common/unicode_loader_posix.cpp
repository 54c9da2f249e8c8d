// ICU on other POSIX systems: libicuuc under the major version of the build's ICU headers when
// there are headers (with the function suffix they give), else the unversioned development
// name with plain function names.
#include "unicode_loader.h"

#if __has_include(<unicode/uvernum.h>)
#include "unicode_loader_versioned.h"

namespace tintdock::unicode::icu {

std::vector<std::string> libraryNames() {
  return {std::string("libicuuc.so.") + kHeaderMajorVersion,
          std::string("libicuuc.") + kHeaderMajorVersion + ".dylib"};
}

std::string exportedName(const char* name) {
  return std::string(name) + std::string(kHeaderFunctionSuffix);
}

}  // namespace tintdock::unicode::icu

#else

namespace tintdock::unicode::icu {

std::vector<std::string> libraryNames() { return {"libicuuc.so", "libicuuc.dylib"}; }

std::string exportedName(const char* name) { return name; }

}  // namespace tintdock::unicode::icu

#endif

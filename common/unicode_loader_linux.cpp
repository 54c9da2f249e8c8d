// ICU on Linux: the distribution's libicuuc.so.<major>, whose C functions carry the version in
// their names (ubrk_open_72), both as the ICU headers of the build say, so the program looks
// for exactly the ICU it was compiled against.
#include "unicode_loader.h"
#include "unicode_loader_versioned.h"

namespace tintdock::unicode::icu {

std::vector<std::string> libraryNames() {
  return {std::string("libicuuc.so.") + kHeaderMajorVersion};
}

std::string exportedName(const char* name) {
  return std::string(name) + std::string(kHeaderFunctionSuffix);
}

}  // namespace tintdock::unicode::icu

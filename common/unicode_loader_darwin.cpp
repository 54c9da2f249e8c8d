// ICU on macOS: the system's libicucore, which every macOS release ships and which exports the
// C functions under their plain names. Apple's SDK has no ICU headers; the declarations in
// unicode_loader.h are all that is needed.
#include "unicode_loader.h"

namespace tintdock::unicode::icu {

std::vector<std::string> libraryNames() { return {"/usr/lib/libicucore.dylib"}; }

std::string exportedName(const char* name) { return name; }

}  // namespace tintdock::unicode::icu

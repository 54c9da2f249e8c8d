#include "unicode_loader.h"

#include <dlfcn.h>

#include <type_traits>

namespace tintdock::unicode::icu {

namespace {

// All or nothing: a library that lacks one function is not used at all.
bool loadFrom(void* library, Api& api) {
  bool complete = true;
  auto take = [&](auto& slot, const char* name) {
    void* found = dlsym(library, exportedName(name).c_str());
    if (!found) complete = false;
    slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(found);
  };
  take(api.utext_openUTF8, "utext_openUTF8");
  take(api.utext_close, "utext_close");
  take(api.ubrk_open, "ubrk_open");
  take(api.ubrk_setUText, "ubrk_setUText");
  take(api.ubrk_first, "ubrk_first");
  take(api.ubrk_next, "ubrk_next");
  take(api.ubrk_close, "ubrk_close");
  return complete;
}

const Api* load() {
  static Api loaded;
#ifdef TINTDOCK_ICU_LIBRARY
  // Tests build a copy of these helpers that looks for a library of this name instead.
  const std::vector<std::string> names = {TINTDOCK_ICU_LIBRARY};
#else
  const std::vector<std::string> names = libraryNames();
#endif
  for (const std::string& name : names) {
    // RTLD_LOCAL keeps ICU's symbols (and the C++ runtime it brings) out of the way of the
    // program's own.
    void* library = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) continue;
    if (loadFrom(library, loaded)) return &loaded;
    dlclose(library);
  }
  return nullptr;
}

}  // namespace

const Api* api() {
  static const Api* const loaded = load();
  return loaded;
}

}  // namespace tintdock::unicode::icu

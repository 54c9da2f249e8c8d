// The few ICU C functions the grapheme cut needs, taken from the system's shared ICU library at
// run time instead of linking it: ICU with its data is about 30 MB, and loading it costs every
// process start even though plain ASCII text never needs it. Only unicode_graphemes.cpp and the
// tests use this header.
//
// The declarations below are written from ICU's documented, stable C API (ubrk.h, utext.h); the
// platform's ICU headers are not needed to use them (Apple's SDK has none).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tintdock::unicode::icu {

// Opaque ICU objects.
struct UText;
struct UBreakIterator;

// ICU's UErrorCode: zero is success, negative values are warnings, positive values failures.
using ErrorCode = int;
inline constexpr ErrorCode kZeroError = 0;
inline bool failed(ErrorCode code) { return code > kZeroError; }

inline constexpr int kCharacterBreaks = 0;  // UBRK_CHARACTER: extended grapheme clusters
inline constexpr int32_t kBreakDone = -1;   // UBRK_DONE

// The functions, under their unversioned names.
struct Api {
  UText* (*utext_openUTF8)(UText* reuse, const char* text, int64_t length, ErrorCode* status);
  UText* (*utext_close)(UText* text);
  UBreakIterator* (*ubrk_open)(int type, const char* locale, const char16_t* text, int32_t length,
                               ErrorCode* status);
  void (*ubrk_setUText)(UBreakIterator* breaks, UText* text, ErrorCode* status);
  int32_t (*ubrk_first)(UBreakIterator* breaks);
  int32_t (*ubrk_next)(UBreakIterator* breaks);
  void (*ubrk_close)(UBreakIterator* breaks);
};

// The loaded functions, or null when the library or any one of the functions cannot be found.
// The first call loads the library (once per process, safe from any thread); the library
// stays loaded until the process ends, so the pointers never dangle.
const Api* api();

// Where this system keeps ICU, one file per platform (unicode_loader_<system>.cpp):
// the library names to hand to dlopen, tried in order, and the name under which the library
// exports the C function `name` (ICU may append its version, as in ubrk_open_72).
std::vector<std::string> libraryNames();
std::string exportedName(const char* name);

}  // namespace tintdock::unicode::icu

// What the ICU headers of the build say about the library they belong to: its major version
// and the suffix appended to every C function's name. Included only by the per-platform
// loader files of systems that have the headers.
#pragma once

#include <unicode/umachine.h>  // brings urename.h, which renames the C functions
#include <unicode/uvernum.h>

#include <string_view>

#define TINTDOCK_ICU_TEXT_(x) #x
#define TINTDOCK_ICU_TEXT(x) TINTDOCK_ICU_TEXT_(x)

namespace tintdock::unicode::icu {

// "72" for ICU 72.
inline constexpr const char* kHeaderMajorVersion = TINTDOCK_ICU_TEXT(U_ICU_VERSION_MAJOR_NUM);

// The headers rename every C function with the same suffix ("_72"; empty when renaming is
// disabled); spelling one function's name through them gives it.
inline constexpr std::string_view kRenamedProbe = TINTDOCK_ICU_TEXT(ubrk_open);
inline constexpr std::string_view kHeaderFunctionSuffix =
    kRenamedProbe.substr(std::string_view("ubrk_open").size());

}  // namespace tintdock::unicode::icu

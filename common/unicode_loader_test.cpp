#include "unicode_loader.h"

#include <gtest/gtest.h>

#include <string>

namespace tintdock::unicode::icu {
namespace {

// Every other Unicode test would fail too, but less clearly: this one names what was tried.
TEST(UnicodeLoader, FindsTheSystemLibraryAndEveryFunction) {
  std::string tried;
  for (const std::string& name : libraryNames()) tried += name + " ";
  EXPECT_NE(api(), nullptr) << "tried " << tried << "for " << exportedName("ubrk_open")
                            << " and the other functions";
}

}  // namespace
}  // namespace tintdock::unicode::icu

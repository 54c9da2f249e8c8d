#include "setup-tool/layout.h"

#include <string_view>

#include "platform/platform.h"

namespace tintdock::setup {

std::optional<Layout> chooseLayout(const char* override) {
  if (override == nullptr || *override == '\0') {
    // Only the macOS build links the Darwin layer.
    return std::string_view(platform::name()) == "darwin" ? Layout::MacOS : Layout::Linux;
  }
  const std::string_view given(override);
  if (given == "macos") return Layout::MacOS;
  if (given == "linux") return Layout::Linux;
  return std::nullopt;
}

const char* layoutName(Layout layout) { return layout == Layout::MacOS ? "macos" : "linux"; }

}  // namespace tintdock::setup

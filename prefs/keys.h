// The keys of the main application's preferences that the programs read or write. The main
// application defines them; every program reads the same names.
#pragma once

namespace tintdock {

// Data: the stored JSON form of the templates.
inline constexpr const char* kColorTemplatesKey = "colorTemplates";
// Text: the id of the template the user works with.
inline constexpr const char* kActiveTemplateIdKey = "activeTemplateId";
// Double: milliseconds since 1970 of the templates' last change.
inline constexpr const char* kColorLastModifiedKey = "colorLastModified";
// Text: the id of the user's brand template.
inline constexpr const char* kBrandTemplateIdKey = "brandTemplateId";

}  // namespace tintdock

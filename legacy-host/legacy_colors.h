// The legacy host's "getColors" and "setColors" handlers: the templates and the active template
// id of the app domain, read and written through the three preferences calls. Colours carry
// "id", "name" and "hex" only; "colorLastModified" and every other key are left alone.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "json/tree.h"
#include "prefs/backend.h"
#include "prefs/keys.h"

namespace tintdock::legacy {

using Json = nlohmann::json;
using LogFunction = std::function<void(std::string_view)>;

// `appDomain` is the main application's domain, opened where the host's options place it.
//
// {"type": "colors", "templates": [...], "activeTemplateId": "..."}. Never fails: templates that
// are missing, not data or undecodable give an empty list (logged), an active id that is
// missing or not a string gives "".
Json getColors(const prefs::PreferencesDomain& appDomain, const LogFunction& log);
// The same reply as the compact text its tree would be written as, made straight from the
// records.
std::string getColorsText(const prefs::PreferencesDomain& appDomain, const LogFunction& log);

// Replaces the stored templates with those built from `templates` (the request's array of
// objects; the caller checks) and stores `activeTemplateId` as given, then synchronises once.
// True when both were written; false (logged "Failed to encode/save templates: ...") when
// encoding or writing failed, in which case the stored values are as before.
bool setColors(const json::Array& templates, const std::string& activeTemplateId,
               const prefs::PreferencesDomain& appDomain, const LogFunction& log);
// The same for a list held as a tree (tests, tools).
bool setColors(const Json& templates, const std::string& activeTemplateId,
               const prefs::PreferencesDomain& appDomain, const LogFunction& log);

}  // namespace tintdock::legacy

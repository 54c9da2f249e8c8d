// The legacy host's "getColors" and "setColors" handlers: the templates and the active template
// id of the app domain, read and written through the three preferences calls
// (app_preferences.h) on the domain the host holds. Colours carry "id", "name" and "hex" only;
// "colorLastModified" and every other key are left alone.
#pragma once

#include <string>

#include "common/log.h"
#include "json/reader.h"
#include "prefs/keys.h"
#include "prefs/preferences.h"

namespace tintdock::legacy {

// {"type": "colors", "templates": [...], "activeTemplateId": "..."} as compact text, keys in
// sorted order, written straight from the records. Never fails: templates that are missing,
// not data or undecodable give an empty list (logged), an active id that is missing or not a
// string gives "".
std::string getColors(const prefs::PreferencesDomain& preferences, const Log& log);

// Replaces the stored templates with those built from `templates` (the request's array of
// objects; the caller checks) and stores `activeTemplateId` as given, then synchronises once.
// True when both were written; false (logged "Failed to encode/save templates: ...") when
// encoding or writing failed, in which case the stored values are as before.
bool setColors(const json::Array& templates, const std::string& activeTemplateId,
               prefs::PreferencesDomain& preferences, const Log& log);

}  // namespace tintdock::legacy

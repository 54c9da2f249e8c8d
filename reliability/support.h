// Helpers of the fault and hostile-input tests: the built programs as children with pipes on
// their standard streams (the tests' common runner), a child in a private mount namespace,
// preference-file fixtures and checks, and hand-made binary property lists.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/home.h"
#include "plist/plist.h"
#include "prefs/preferences.h"
#include "template-model/template_model.h"
#include "testing/testing.h"

namespace tintdock::reliability {

using Json = nlohmann::json;
using namespace std::chrono_literals;

inline constexpr const char* kDomain = "com.tintdock.Tintdock";

// The app domain under the current $HOME (a testing::TempHome), kept in its file.
inline prefs::PreferencesDomain fileDomain() {
  return prefs::openDomain(homeDirectory(), kDomain, prefs::filePreferences());
}

// ---- Children ------------------------------------------------------------------------------

// A built program with pipes on stdin and stdout (stderr goes to /dev/null): the tests' one
// child-process runner.
using Child = tintdock::testing::Child;
using tintdock::testing::describe;

// `body`'s result, or 99 (logged) when it throws: for the bodies of forked children.
using tintdock::testing::runGuarded;

// Runs `body` in a forked child inside a private mount namespace (mounts made there vanish with
// it). The child's exit status is the body's result. Nothing when the namespace cannot be made
// (no privilege): the caller skips or takes another way.
std::optional<int> inMountNamespace(const std::function<int()>& body);

// ---- Fixtures ------------------------------------------------------------------------------

// The main application's keys that no program of this system owns; each writer must keep them.
plist::Dictionary foreignKeys();

// A preference dictionary: foreignKeys() plus the three shared keys.
plist::Dictionary preferenceDictionary(std::string_view storedTemplates,
                                       std::optional<std::string> activeTemplateId,
                                       std::optional<double> lastModified);

// Clean templates: upper-case ids, trimmed names, valid hex, no flags, so that the stored form
// the hosts write for them is exactly encodeTemplates of these records. `tag` makes every
// generation distinct.
std::vector<model::ColorTemplate> makeTemplates(size_t count, size_t colorsEach,
                                                std::string_view tag);
Json wireTemplates(const std::vector<model::ColorTemplate>& templates,
                   model::ColorKeys keys = model::ColorKeys::Full);
// Frames as the browser writes them (the tests' common framing).
inline std::string frame(const Json& message) { return testing::frameJson(message); }
inline std::string frameBytes(std::string_view body) { return testing::frame(body); }

// "" when the file at `path` is a property-list dictionary that holds every key of
// foreignKeys() unchanged; otherwise what is wrong.
std::string checkKeepsForeignKeys(const std::string& path);

// Entries of a folder (names only, sorted).
std::vector<std::string> entriesOf(const std::string& folder);

// A stand-in process-lookup tool: an executable shell script at `dir`/`name`.
std::string writeTool(const std::string& dir, const std::string& name, const std::string& body);

// ---- Hand-made binary property lists -------------------------------------------------------

// Builds "bplist00" from objects already encoded (marker byte and payload, references of
// `refSize` bytes), an offset table of `offsetSize` bytes, and a trailer naming `top`.
std::string binaryPlist(const std::vector<std::string>& objects, int refSize, int offsetSize,
                        uint64_t top);
// Encoders for the objects above.
std::string bplistAscii(std::string_view text);
std::string bplistData(std::string_view bytes);
std::string bplistArray(const std::vector<uint64_t>& refs, int refSize);
std::string bplistDict(const std::vector<uint64_t>& keyRefs, const std::vector<uint64_t>& valueRefs,
                       int refSize);

}  // namespace tintdock::reliability

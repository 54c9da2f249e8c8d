// Where the main application's preference file lies and how the browser host reads it: the
// regular file and the sandbox-container copy, the newer one winning, with the app domain's
// user defaults as the fallback for each value.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/log.h"
#include "plist/plist.h"
#include "prefs/keys.h"
#include "prefs/preferences.h"
#include "template-model/template_model.h"

namespace tintdock::browser {

// Where the main application's preference files lie, whether the container copy was there at
// start-up, and where diagnostics go: fixed once and read-only afterwards.
struct PreferenceFiles {
  std::string appDomain;
  // home/Library/Containers/<domain>/Data/Library/Preferences/<domain>.plist
  std::string sandboxPlistPath;
  std::string regularPlistPath;     // home/Library/Preferences/<domain>.plist
  bool sandboxPlistExists = false;  // tested once, at start-up
  Log log;                          // diagnostics ("Using sandbox plist ..."); may be empty
  std::string home;                 // the home folder the paths lie under
  // The store of the domains opened through the preferences interface (appDefaults and the
  // host's own defaults); never null.
  const prefs::PreferencesBackend* preferences = &prefs::filePreferences();
};

// Builds the paths under `home` and tests the container file once; the domains opened through
// the preferences interface go to `preferences`.
PreferenceFiles makePreferenceFiles(std::string_view appDomain, std::string_view home,
                                    const prefs::PreferencesBackend& preferences, Log log = {});

// colorLastModified of the file at `path`; 0 when unavailable or not a number.
double readPlistTimestamp(const std::string& path);

// The dictionary of the chosen file (sandbox copy when strictly newer, else the regular one
// when its time is positive, else whichever is readable, container first), or null. It holds
// only the keys the host reads: colorTemplates, activeTemplateId and colorLastModified.
plist::ValuePtr readPreferencesPlist(const PreferenceFiles& store);

// The app domain's user defaults (our preferences layer), opened afresh.
prefs::PreferencesDomain appDefaults(const PreferenceFiles& store);

// One read of the preference files for one message: the file is chosen (readPreferencesPlist)
// and parsed once, and the templates, the active id and the time are all taken from that one
// save. Each value falls back to the app domain's user defaults on its own when the chosen file
// does not yield it. Each snapshot chooses the file afresh, so a save of the main application
// shows in the next one. Safe on any thread (no shared state, no lock): the main thread and
// the check timer may each read a snapshot of their own at the same time.
class PreferencesSnapshot {
 public:
  explicit PreferencesSnapshot(const PreferenceFiles& store);

  // The templates: the chosen file's colorTemplates when it decodes (an empty list included),
  // else the app domain's (synchronised first), else none. Decoded on first use (a sync
  // request that Chrome wins never needs them).
  const std::vector<model::ColorTemplate>& loadTemplates();
  // The chosen file's activeTemplateId when it is a string, else the app domain's, else none.
  const std::optional<std::string>& loadActiveTemplateId() const { return activeTemplateId_; }
  // The chosen file's colorLastModified when it is a number, else the app domain's, else 0.
  double loadLastModified() const { return lastModified_; }

 private:
  const PreferenceFiles& store_;
  plist::ValuePtr dictionary_;
  std::optional<std::vector<model::ColorTemplate>> templates_;
  std::optional<std::string> activeTemplateId_;
  double lastModified_ = 0;
};

// A time in milliseconds as decimal text for diagnostics: whole numbers without a fraction.
std::string decimalText(double value);

}  // namespace tintdock::browser

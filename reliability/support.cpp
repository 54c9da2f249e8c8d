#include "support.h"

#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "common/files.h"
#include "json/tree.h"
#include "prefs/preferences.h"
#include "testing/model_trees.h"
#include "testing/preference_file.h"
#include "testing/testing.h"

namespace tintdock::reliability {

namespace fs = std::filesystem;

// ---- Children in a changed setting ----------------------------------------------------------

std::optional<int> inMountNamespace(const std::function<int()>& body) {
  int ready[2];
  if (pipe(ready) != 0) return std::nullopt;
  pid_t child = fork();
  if (child < 0) return std::nullopt;
  if (child == 0) {
    close(ready[0]);
    char ok = 1;
#ifdef __linux__
    if (unshare(CLONE_NEWNS) != 0 ||
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      ok = 0;
    }
#else
    ok = 0;  // mount namespaces are Linux's
#endif
    [[maybe_unused]] ssize_t n = ::write(ready[1], &ok, 1);
    close(ready[1]);
    if (!ok) _exit(0);
    _exit(runGuarded(body));
  }
  close(ready[1]);
  char ok = 0;
  ssize_t n = ::read(ready[0], &ok, 1);
  close(ready[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (n != 1 || !ok) return std::nullopt;
  if (!WIFEXITED(status)) return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  return WEXITSTATUS(status);
}

// ---- Fixtures ------------------------------------------------------------------------------

plist::Dictionary foreignKeys() {
  plist::Dictionary d;
  plist::setValue(d, "brandTemplateId", plist::makeString("0E1F1B9C-5D0B-4C44-9A53-1D7C4A2B8E11"));
  plist::setValue(d, "NSWindow Frame Main", plist::makeString("12 34 560 780 0 0 1440 900 "));
  plist::setValue(d, "launchCount",
                  std::make_shared<plist::Value>(plist::Value{plist::Integer{42}}));
  plist::setValue(d, "SUEnableAutomaticChecks", plist::makeBool(true));
  plist::Dictionary nested;
  plist::setValue(nested, "recent", plist::makeData(std::string("\x00\x01\xff", 3)));
  plist::setValue(d, "MenuBarState", plist::makeDictionary(std::move(nested)));
  return d;
}

plist::Dictionary preferenceDictionary(std::string_view storedTemplates,
                                       std::optional<std::string> activeTemplateId,
                                       std::optional<double> lastModified) {
  plist::Dictionary d = foreignKeys();
  plist::setValue(d, "colorTemplates", plist::makeData(std::string(storedTemplates)));
  if (activeTemplateId)
    plist::setValue(d, "activeTemplateId", plist::makeString(*activeTemplateId));
  if (lastModified) plist::setValue(d, "colorLastModified", plist::makeReal(*lastModified));
  return d;
}

std::vector<model::ColorTemplate> makeTemplates(size_t count, size_t colorsEach,
                                                std::string_view tag) {
  std::vector<model::ColorTemplate> out;
  auto uuid = [](uint32_t a, uint32_t b) {
    model::Uuid u;
    for (int i = 0; i < 4; ++i) {
      u.bytes[i] = static_cast<uint8_t>(a >> (8 * i));
      u.bytes[4 + i] = static_cast<uint8_t>(b >> (8 * i));
    }
    u.bytes[8] = 0x9A;
    return u;
  };
  const uint32_t salt = static_cast<uint32_t>(std::hash<std::string_view>{}(tag));
  for (size_t t = 0; t < count; ++t) {
    model::ColorTemplate tmpl;
    tmpl.id = uuid(salt, static_cast<uint32_t>(t));
    tmpl.name = std::string(tag) + " palette " + std::to_string(t);
    for (size_t c = 0; c < colorsEach; ++c) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "#%06X",
                    static_cast<unsigned>((t * 7919 + c * 104729) & 0xFFFFFF));
      tmpl.colors.push_back({uuid(salt ^ 0x5555u, static_cast<uint32_t>(t * 1000 + c)),
                             "Colour " + std::to_string(c), hex, false, false});
    }
    out.push_back(std::move(tmpl));
  }
  return out;
}

Json wireTemplates(const std::vector<model::ColorTemplate>& templates, model::ColorKeys keys) {
  Json array = Json::array();
  for (const auto& t : templates) array.push_back(model::wireObjectTree(t, keys));
  return array;
}

std::string checkKeepsForeignKeys(const std::string& path) {
  prefs::Loaded loaded = tintdock::testing::loadDictionary(path);
  if (loaded.status != files::ReadStatus::Ok) {
    return "not a property-list dictionary (status " +
           std::to_string(static_cast<int>(loaded.status)) + ")";
  }
  for (const auto& [key, value] : foreignKeys()) {
    const plist::Value* now = loaded.root->find(key.text);
    if (!now) return "lost the key " + key.text;
    if (!plist::equal(*now, *value)) return "changed the key " + key.text;
  }
  return "";
}

std::vector<std::string> entriesOf(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

std::string writeTool(const std::string& dir, const std::string& name, const std::string& body) {
  const std::string path = dir + "/" + name;
  testing::writeFile(path, "#!/bin/sh\n" + body + "\n");
  chmod(path.c_str(), 0755);
  return path;
}

// ---- Hand-made binary property lists -------------------------------------------------------

namespace {

std::string bigEndian(uint64_t value, int size) {
  std::string out(static_cast<size_t>(size), '\0');
  for (int i = size - 1; i >= 0; --i) {
    out[static_cast<size_t>(i)] = static_cast<char>(value & 0xFF);
    value >>= 8;
  }
  return out;
}

std::string marker(uint8_t kind, size_t count) {
  if (count < 15) return std::string(1, static_cast<char>(kind | count));
  return std::string(1, static_cast<char>(kind | 0xF)) + "\x13" + bigEndian(count, 8);
}

}  // namespace

std::string binaryPlist(const std::vector<std::string>& objects, int refSize, int offsetSize,
                        uint64_t top) {
  std::string out = "bplist00";
  std::vector<uint64_t> offsets;
  for (const auto& o : objects) {
    offsets.push_back(out.size());
    out += o;
  }
  const uint64_t tableAt = out.size();
  for (uint64_t off : offsets) out += bigEndian(off, offsetSize);
  out += std::string(6, '\0');
  out += static_cast<char>(offsetSize);
  out += static_cast<char>(refSize);
  out += bigEndian(objects.size(), 8);
  out += bigEndian(top, 8);
  out += bigEndian(tableAt, 8);
  return out;
}

std::string bplistAscii(std::string_view text) {
  return marker(0x50, text.size()) + std::string(text);
}

std::string bplistData(std::string_view bytes) {
  return marker(0x40, bytes.size()) + std::string(bytes);
}

std::string bplistArray(const std::vector<uint64_t>& refs, int refSize) {
  std::string out = marker(0xA0, refs.size());
  for (uint64_t r : refs) out += bigEndian(r, refSize);
  return out;
}

std::string bplistDict(const std::vector<uint64_t>& keyRefs, const std::vector<uint64_t>& valueRefs,
                       int refSize) {
  std::string out = marker(0xD0, keyRefs.size());
  for (uint64_t r : keyRefs) out += bigEndian(r, refSize);
  for (uint64_t r : valueRefs) out += bigEndian(r, refSize);
  return out;
}

}  // namespace tintdock::reliability

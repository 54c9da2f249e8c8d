// macOS: the preferences daemon's store, through CoreFoundation. Values cross as binary
// property-list bytes (see backend.h), so this file only moves bytes in and out
// of CoreFoundation's own reader and writer.
#ifdef TINTDOCK_COREFOUNDATION_DECLARATIONS
#include "prefs/corefoundation.h"  // no Apple SDK here (the cross-build)
#else
#include <CoreFoundation/CoreFoundation.h>
#endif

#include "prefs/backend.h"

namespace tintdock::prefs {

namespace {

// Releases a CoreFoundation object at the end of the scope.
template <typename Ref>
class Owned {
 public:
  explicit Owned(Ref ref) : ref_(ref) {}
  ~Owned() {
    if (ref_) CFRelease(ref_);
  }
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  Ref get() const { return ref_; }

 private:
  Ref ref_;
};

CFStringRef makeString(std::string_view text) {
  return CFStringCreateWithBytes(kCFAllocatorDefault, reinterpret_cast<const UInt8*>(text.data()),
                                 static_cast<CFIndex>(text.size()), kCFStringEncodingUTF8, false);
}

// Our bytes to a CoreFoundation value (null when CoreFoundation cannot read them).
CFPropertyListRef propertyListFromBytes(const std::string& bytes) {
  Owned<CFDataRef> data(CFDataCreate(kCFAllocatorDefault,
                                     reinterpret_cast<const UInt8*>(bytes.data()),
                                     static_cast<CFIndex>(bytes.size())));
  if (!data.get()) return nullptr;
  return CFPropertyListCreateWithData(kCFAllocatorDefault, data.get(), kCFPropertyListImmutable,
                                      nullptr, nullptr);
}

// A CoreFoundation value to binary property-list bytes.
std::optional<std::string> bytesFromPropertyList(CFPropertyListRef value) {
  Owned<CFDataRef> data(CFPropertyListCreateData(kCFAllocatorDefault, value,
                                                 kCFPropertyListBinaryFormat_v1_0, 0, nullptr));
  if (!data.get()) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(CFDataGetBytePtr(data.get())),
                     static_cast<size_t>(CFDataGetLength(data.get())));
}

plist::ValuePtr systemCopyValue(const PreferencesDomain& domain, std::string_view key) {
  Owned<CFStringRef> application(makeString(domain.name));
  Owned<CFStringRef> name(makeString(key));
  if (!application.get() || !name.get()) return nullptr;
  Owned<CFPropertyListRef> value(CFPreferencesCopyAppValue(name.get(), application.get()));
  if (!value.get()) return nullptr;
  // In a one-element array, as the shared reader expects it.
  const void* items[1] = {value.get()};
  Owned<CFArrayRef> list(CFArrayCreate(kCFAllocatorDefault, items, 1, &kCFTypeArrayCallBacks));
  if (!list.get()) return nullptr;
  std::optional<std::string> bytes = bytesFromPropertyList(list.get());
  return bytes ? firstValueOfPropertyList(*bytes) : nullptr;
}

// The daemon keeps the domain in memory: each value is one call there.
std::vector<plist::ValuePtr> systemCopyValues(const PreferencesDomain& domain,
                                              std::span<const std::string_view> keys) {
  std::vector<plist::ValuePtr> values;
  values.reserve(keys.size());
  for (std::string_view key : keys) values.push_back(systemCopyValue(domain, key));
  return values;
}

bool systemStore(const PreferencesDomain& domain, const std::vector<Change>& changes) {
  Owned<CFStringRef> application(makeString(domain.name));
  std::optional<std::string> bytes = valuesAsPropertyList(changes);
  if (!application.get() || !bytes) return false;
  Owned<CFPropertyListRef> list(propertyListFromBytes(*bytes));
  if (!list.get() || CFGetTypeID(list.get()) != CFArrayGetTypeID()) return false;
  const CFArrayRef values = static_cast<CFArrayRef>(list.get());
  CFIndex next = 0;
  for (const Change& change : changes) {
    Owned<CFStringRef> name(makeString(change.key));
    if (!name.get()) return false;
    CFPropertyListRef value = nullptr;  // removes the key
    if (change.value) {
      if (next >= CFArrayGetCount(values)) return false;
      value = CFArrayGetValueAtIndex(values, next++);
    }
    CFPreferencesSetAppValue(name.get(), value, application.get());
  }
  return CFPreferencesAppSynchronize(application.get());
}

}  // namespace

const PreferencesBackend* systemPreferences() {
  static const PreferencesBackend coreFoundation{systemCopyValue, systemCopyValues, systemStore};
  return &coreFoundation;
}

}  // namespace tintdock::prefs

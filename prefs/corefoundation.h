// CoreFoundation, declared only as far as backend_corefoundation.cpp uses it, for building
// macOS programs where Apple's SDK is absent (the cross-build). With the SDK present its own
// <CoreFoundation/CoreFoundation.h> is used instead; CMake decides which, and links either the
// SDK's framework or cmake/macos-stubs/CoreFoundation.framework, a text stub that names the
// same functions and data for the linker. At run time the system's CoreFoundation serves them.
//
// Types, values and signatures as Apple's CoreFoundation reference documents them for 64-bit
// macOS (CFIndex and the option flags are as wide as a pointer there).
#pragma once

extern "C" {

typedef unsigned char UInt8;
typedef unsigned int UInt32;
typedef unsigned char Boolean;
typedef long CFIndex;
typedef unsigned long CFTypeID;
typedef unsigned long CFOptionFlags;
typedef UInt32 CFStringEncoding;

typedef const void* CFTypeRef;
typedef CFTypeRef CFPropertyListRef;
typedef const struct __CFAllocator* CFAllocatorRef;
typedef const struct __CFString* CFStringRef;
typedef const struct __CFData* CFDataRef;
typedef const struct __CFArray* CFArrayRef;
typedef struct __CFError* CFErrorRef;

// Only ever passed by address: its members are not used here.
typedef struct CFArrayCallBacks CFArrayCallBacks;

typedef CFIndex CFPropertyListFormat;
constexpr CFPropertyListFormat kCFPropertyListBinaryFormat_v1_0 = 200;
constexpr CFOptionFlags kCFPropertyListImmutable = 0;
constexpr CFStringEncoding kCFStringEncodingUTF8 = 0x08000100;

extern const CFAllocatorRef kCFAllocatorDefault;
extern const CFArrayCallBacks kCFTypeArrayCallBacks;

void CFRelease(CFTypeRef cf);
CFTypeID CFGetTypeID(CFTypeRef cf);

CFStringRef CFStringCreateWithBytes(CFAllocatorRef alloc, const UInt8* bytes, CFIndex numBytes,
                                    CFStringEncoding encoding, Boolean isExternalRepresentation);

CFDataRef CFDataCreate(CFAllocatorRef allocator, const UInt8* bytes, CFIndex length);
const UInt8* CFDataGetBytePtr(CFDataRef theData);
CFIndex CFDataGetLength(CFDataRef theData);

CFArrayRef CFArrayCreate(CFAllocatorRef allocator, const void** values, CFIndex numValues,
                         const CFArrayCallBacks* callBacks);
CFTypeID CFArrayGetTypeID(void);
CFIndex CFArrayGetCount(CFArrayRef theArray);
const void* CFArrayGetValueAtIndex(CFArrayRef theArray, CFIndex idx);

CFPropertyListRef CFPropertyListCreateWithData(CFAllocatorRef allocator, CFDataRef data,
                                               CFOptionFlags options, CFPropertyListFormat* format,
                                               CFErrorRef* error);
CFDataRef CFPropertyListCreateData(CFAllocatorRef allocator, CFPropertyListRef propertyList,
                                   CFPropertyListFormat format, CFOptionFlags options,
                                   CFErrorRef* error);

CFPropertyListRef CFPreferencesCopyAppValue(CFStringRef key, CFStringRef applicationID);
void CFPreferencesSetAppValue(CFStringRef key, CFPropertyListRef value, CFStringRef applicationID);
Boolean CFPreferencesAppSynchronize(CFStringRef applicationID);

}  // extern "C"

# The shared part of the macOS cross-build's toolchain files (macos-arm64.cmake,
# macos-x86_64.cmake): Zig's clang, with the macOS libc headers, libc++ and libSystem stub it
# ships, compiles and links Mach-O without Apple's SDK. The file that includes this one sets
# TINTDOCK_MACOS_ARCH to Zig's name of the processor (aarch64 or x86_64).
#
# The oldest macOS the programs load on, written into each program (LC_BUILD_VERSION minos):
# 13.0 is the newest macOS whose headers and libSystem stub this Zig carries, and older than the
# 14.6 the programs are made for, so every macOS they support loads them.
set(TINTDOCK_MACOS_VERSION 13.0)

set(CMAKE_SYSTEM_NAME Darwin)
set(CMAKE_SYSTEM_VERSION ${TINTDOCK_MACOS_VERSION})
if(TINTDOCK_MACOS_ARCH STREQUAL "aarch64")
  set(CMAKE_SYSTEM_PROCESSOR arm64)
else()
  set(CMAKE_SYSTEM_PROCESSOR ${TINTDOCK_MACOS_ARCH})
endif()

# Zig's target carries the architecture and the oldest macOS; its cc and c++ both take it, for
# compiling and for linking. CMake's own Apple flags (-arch, -isysroot, -mmacosx-version-min)
# stay empty: the target says it all.
set(zig_target ${TINTDOCK_MACOS_ARCH}-macos.${TINTDOCK_MACOS_VERSION})
set(zig_tools "${CMAKE_CURRENT_LIST_DIR}/zig")
set(CMAKE_C_COMPILER "${zig_tools}/zig-cc" -target ${zig_target})
set(CMAKE_CXX_COMPILER "${zig_tools}/zig-c++" -target ${zig_target})
set(CMAKE_AR "${zig_tools}/zig-ar")
set(CMAKE_RANLIB "${zig_tools}/zig-ranlib")
# The checks CMake compiles and links at configure time use the optimised flags too, so that
# they and the programs share the one libc++ Zig builds for each target and optimisation.
set(CMAKE_TRY_COMPILE_CONFIGURATION Release)
set(CMAKE_OSX_ARCHITECTURES "" CACHE STRING "Not used: the Zig target names the architecture")
set(CMAKE_OSX_DEPLOYMENT_TARGET "" CACHE STRING "Not used: the Zig target names the version")
set(CMAKE_OSX_SYSROOT "" CACHE PATH "Not used: Zig carries the macOS headers")

# Libraries, headers and CMake packages only from the target's own folders, which the caller
# names in CMAKE_FIND_ROOT_PATH (expat built for the target, nlohmann-json's headers): the
# build machine's /usr/include holds glibc's headers, its /usr/lib ELF libraries. Programs
# (pgrep's path, Python) are the build machine's.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

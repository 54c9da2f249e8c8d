# What the build takes from outside the project: the packages found on the system, simdjson
# built from its pinned source, the process-lookup tool the programs run, and the tests'
# libraries. Every package comes through a package client by name; CMake downloads nothing.

# Homebrew installs ICU keg-only (outside the default search path) and, on Apple silicon, all
# of its packages under /opt/homebrew: search there unless the caller has said where.
if(APPLE)
  foreach(brew_prefix /opt/homebrew /usr/local)
    if(IS_DIRECTORY "${brew_prefix}/opt")
      list(APPEND CMAKE_PREFIX_PATH "${brew_prefix}")
      if(NOT ICU_ROOT AND NOT DEFINED ENV{ICU_ROOT})
        file(GLOB brew_icu LIST_DIRECTORIES true "${brew_prefix}/opt/icu4c*")
        if(brew_icu)
          list(SORT brew_icu COMPARE NATURAL ORDER DESCENDING)  # the newest version first
          list(GET brew_icu 0 ICU_ROOT)
        endif()
      endif()
    endif()
  endforeach()
endif()

find_package(nlohmann_json 3.10 REQUIRED)
# The programs use no ICU: upper-casing and the grapheme cut come from tables generated from the
# Unicode data files (unicode/tools/). The tests check those tables against ICU where it
# is installed (required on Linux, where CI runs them; optional elsewhere).
if(TINTDOCK_BUILD_TESTS)
  if(APPLE)
    find_package(ICU 72 QUIET COMPONENTS uc)
  else()
    find_package(ICU 72 REQUIRED COMPONENTS uc)
  endif()
endif()
find_package(EXPAT REQUIRED)
find_package(Threads REQUIRED)

# The one JSON reader, simdjson 3.0.1. Debian ships it only as a shared library, which would load
# the shared libstdc++ into every program (two copies of libstdc++ in one process do not mix, so
# the programs could not link theirs statically, and start-up pays for both loads). So it is
# built here as a static library, from Debian's own source of that version: the one amalgamated
# file, compiled with this project's flags (sanitizers, fuzzing and libc++ reach it too).
# scripts/setup fetches that source by package name (scripts/lib/debian-source runs apt-get
# source) into ${XDG_CACHE_HOME:-$HOME/.cache}/tintdock/sources/simdjson/; CMake downloads
# nothing.
if(TINTDOCK_SYSTEM_SIMDJSON)
  # No version in the request: simdjson's package accepts only its own minor version, and
  # Homebrew's is newer than Debian's.
  find_package(simdjson REQUIRED)
  if(simdjson_VERSION VERSION_LESS 3)
    message(FATAL_ERROR "simdjson ${simdjson_VERSION} is too old: 3.0 or later is needed")
  endif()
  set(TINTDOCK_STATIC_LIBSTDCXX OFF)
  set(TINTDOCK_STATIC_PROGRAMS OFF)  # the shared library comes with the shared libstdc++
else()
  # The checksum Debian's simdjson_3.0.1-1.dsc gives for this file.
  set(simdjson_sha256 "156b1bc5eb0561b2bd166b46d191fd3d95a3e709cc63761477d3b7aec2b6e9ed")
  set(simdjson_dir "${CMAKE_BINARY_DIR}/_deps/simdjson")
  set(simdjson_archive "${TINTDOCK_SIMDJSON_ARCHIVE}")
  if(NOT simdjson_archive)
    if(NOT "$ENV{XDG_CACHE_HOME}" STREQUAL "")
      set(simdjson_cache "$ENV{XDG_CACHE_HOME}")
    else()
      set(simdjson_cache "$ENV{HOME}/.cache")
    endif()
    set(simdjson_archive
        "${simdjson_cache}/tintdock/sources/simdjson/simdjson_3.0.1.orig.tar.gz")
    if(NOT EXISTS "${simdjson_archive}")
      message(FATAL_ERROR "simdjson 3.0.1's source is not in ${simdjson_archive}. Run "
              "scripts/setup, which fetches it from Debian's archive with apt-get source, or pass "
              "-DTINTDOCK_SIMDJSON_ARCHIVE=/path/to/simdjson_3.0.1.orig.tar.gz, or "
              "-DTINTDOCK_SYSTEM_SIMDJSON=ON to use the system's shared library.")
    endif()
  endif()
  file(SHA256 "${simdjson_archive}" simdjson_got)
  if(NOT simdjson_got STREQUAL simdjson_sha256)
    message(FATAL_ERROR "${simdjson_archive} is not simdjson 3.0.1's source: its SHA-256 is "
            "${simdjson_got}, not ${simdjson_sha256}")
  endif()
  if(NOT EXISTS "${simdjson_dir}/${simdjson_sha256}.extracted")
    file(ARCHIVE_EXTRACT INPUT "${simdjson_archive}" DESTINATION "${simdjson_dir}"
         PATTERNS simdjson-3.0.1/singleheader/simdjson.h simdjson-3.0.1/singleheader/simdjson.cpp
                  simdjson-3.0.1/LICENSE)
    file(TOUCH "${simdjson_dir}/${simdjson_sha256}.extracted")
  endif()
  set(simdjson_src "${simdjson_dir}/simdjson-3.0.1/singleheader")
  add_library(tintdock_simdjson STATIC "${simdjson_src}/simdjson.cpp")
  # Its headers are included as a system's, and its own warnings are not this project's.
  target_include_directories(tintdock_simdjson SYSTEM PUBLIC "${simdjson_src}")
  target_compile_options(tintdock_simdjson PRIVATE -w)
  target_compile_features(tintdock_simdjson PUBLIC cxx_std_17)
  add_library(simdjson::simdjson ALIAS tintdock_simdjson)
endif()

# The process-lookup tool: where this system keeps it (macOS and Debian: /usr/bin).
find_program(TINTDOCK_PGREP_PATH pgrep PATHS /usr/bin /bin NO_DEFAULT_PATH)
if(NOT TINTDOCK_PGREP_PATH)
  set(TINTDOCK_PGREP_PATH /usr/bin/pgrep CACHE FILEPATH "The process-lookup tool" FORCE)
endif()

# The tests' own: GoogleTest, registered with CTest test by test.
if(TINTDOCK_BUILD_TESTS)
  enable_testing()
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()

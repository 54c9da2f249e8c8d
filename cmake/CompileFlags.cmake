# The compile options of every target, simdjson's source included: warnings, no path of the
# build machine in a Release build, sanitizers and fuzzing instrumentation when asked for.
add_compile_options(-Wall -Wextra)
# A Release build writes no path of the machine it was built on into the programs: the file names
# the compiler records (__FILE__, debug information) start from the source folder and the build
# folder, and the user's cache folders (simdjson's source, the macOS cross-build's expat) from ~.
# Clang 16 takes the longest prefix that matches and GCC the last one given, so the order below
# (home, source, build: each at least as long as the one before when inside it) suits both.
if(CMAKE_BUILD_TYPE STREQUAL "Release")
  set(tintdock_prefix_maps "${CMAKE_SOURCE_DIR}=." "${CMAKE_BINARY_DIR}=.")
  if(NOT "$ENV{HOME}" STREQUAL "" AND NOT "$ENV{HOME}" STREQUAL "/")
    list(PREPEND tintdock_prefix_maps "$ENV{HOME}=~")
  endif()
  foreach(map IN LISTS tintdock_prefix_maps)
    add_compile_options("-ffile-prefix-map=${map}")
  endforeach()
endif()
if(TINTDOCK_SANITIZE)
  add_compile_options(-fsanitize=${TINTDOCK_SANITIZE} -fno-omit-frame-pointer
                      -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${TINTDOCK_SANITIZE})
endif()
if(TINTDOCK_BUILD_FUZZERS)
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

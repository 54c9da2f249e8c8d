# How the programs are linked: which libraries are taken statically, and tintdock_program(),
# which every program's folder calls on its executable.

# Linked shared, expat is one more library for the dynamic loader to find and relocate at every
# start; linked statically it adds about 0.2 MB to each program. The imported target is pointed
# at the static archive beside the shared one.
if(TINTDOCK_STATIC_EXPAT AND NOT TINTDOCK_SANITIZE AND NOT TINTDOCK_BUILD_FUZZERS)
  function(tintdock_use_static_archive target)
    get_target_property(shared ${target} IMPORTED_LOCATION)
    if(NOT shared)
      get_target_property(shared ${target} IMPORTED_LOCATION_RELEASE)
    endif()
    get_filename_component(dir "${shared}" DIRECTORY)
    get_filename_component(name "${shared}" NAME_WE)
    if(NOT EXISTS "${dir}/${name}.a")
      # macOS ships expat as a stub of the system's library, with no archive: it stays shared.
      message(STATUS "No ${dir}/${name}.a: ${target} is linked shared")
      return()
    endif()
    set_target_properties(${target} PROPERTIES IMPORTED_LOCATION "${dir}/${name}.a"
                          IMPORTED_LOCATION_RELEASE "${dir}/${name}.a"
                          IMPORTED_LOCATION_DEBUG "${dir}/${name}.a")
  endfunction()
  tintdock_use_static_archive(EXPAT::EXPAT)
endif()

# Every program: static libstdc++ unless a sanitizer runtime needs the shared one. Only GNU's
# toolchain on Linux has it (Apple's clang refuses the flags; libc++ is the system's there).
if(CMAKE_SYSTEM_NAME STREQUAL "Linux" AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  set(tintdock_can_link_libstdcxx_statically TRUE)
else()
  set(tintdock_can_link_libstdcxx_statically FALSE)
endif()
# The programs load no shared library at run time, so with GCC on Linux they are linked fully
# statically (static PIE, so the addresses still change from run to run): with no dynamic
# loader, no shared libc and libm are mapped and relocated at start, which is most of what the
# MCP server costs at start (figures in docs/performance.md, "Static programs"). GNU ld warns at the link that the account lookup
# (getpwuid_r, the home folder when HOME is unset) loads the system's NSS modules at run time,
# which must come from the glibc it was linked with: they do, where it was built. Sanitizer and
# fuzzer builds need their shared runtimes, and Apple's toolchain links nothing statically.
# Where the linker can pack the static programs' relocations (GNU ld 2.38 and glibc 2.36 on),
# start-up applies them from a few hundred bytes of bitmaps instead of tens of kilobytes of
# entries (figures in docs/performance.md, "Packed relocations").
if(TINTDOCK_STATIC_PROGRAMS AND tintdock_can_link_libstdcxx_statically)
  include(CheckLinkerFlag)
  set(CMAKE_REQUIRED_LINK_OPTIONS -static-pie)
  check_linker_flag(CXX "-Wl,-z,pack-relative-relocs" tintdock_linker_packs_relocations)
  unset(CMAKE_REQUIRED_LINK_OPTIONS)
endif()
function(tintdock_program target)
  set(sanitized FALSE)
  if(TINTDOCK_SANITIZE OR TINTDOCK_BUILD_FUZZERS)
    set(sanitized TRUE)
  endif()
  if(TINTDOCK_STATIC_PROGRAMS AND tintdock_can_link_libstdcxx_statically AND NOT sanitized)
    target_link_options(${target} PRIVATE -static-pie)
    if(tintdock_linker_packs_relocations)
      target_link_options(${target} PRIVATE -Wl,-z,pack-relative-relocs)
    endif()
  elseif(TINTDOCK_STATIC_LIBSTDCXX AND tintdock_can_link_libstdcxx_statically AND NOT sanitized)
    target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc)
  endif()
  # On macOS a program records every library it was linked with and loads them all at start:
  # the ones it calls nothing from (CoreFoundation, for the MCP server) are left out. A Release
  # program is stripped by the linker itself (-S: no debug map, which names every object file
  # by its path), so the ad-hoc signature the linker writes for arm64 covers the final bytes: a
  # strip afterwards would leave that signature invalid.
  if(APPLE)
    target_link_options(${target} PRIVATE -Wl,-dead_strip_dylibs $<$<CONFIG:Release>:-Wl,-S>)
  endif()
  install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endfunction()

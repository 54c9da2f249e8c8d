# The platform layer (platform.h): one implementation per system, chosen here.
if(APPLE)
  set(TINTDOCK_PLATFORM darwin)
elseif(CMAKE_SYSTEM_NAME STREQUAL "Linux" AND NOT TINTDOCK_FORCE_PORTABLE)
  set(TINTDOCK_PLATFORM linux)
else()
  set(TINTDOCK_PLATFORM posix)
endif()
message(STATUS "Platform layer: ${TINTDOCK_PLATFORM}")
target_sources(tintdock_common PRIVATE platform_${TINTDOCK_PLATFORM}.cpp platform_preferences.cpp)
if(APPLE)
  # What goes through the system's preferences goes through CoreFoundation there. Apple's SDK
  # brings its header and framework. Without the SDK (the cross-build, cmake/macos-zig.cmake)
  # the few calls used are declared here (platform_corefoundation.h) and the linker takes
  # their names from a text stub of the framework; the system's CoreFoundation serves them.
  target_sources(tintdock_common PRIVATE platform_preferences_darwin.cpp)
  include(CheckIncludeFileCXX)
  check_include_file_cxx(CoreFoundation/CoreFoundation.h TINTDOCK_HAVE_COREFOUNDATION_HEADER)
  if(TINTDOCK_HAVE_COREFOUNDATION_HEADER)
    find_library(COREFOUNDATION CoreFoundation REQUIRED)
    target_link_libraries(tintdock_common PUBLIC ${COREFOUNDATION})
  else()
    message(STATUS "No Apple SDK: CoreFoundation through platform_corefoundation.h and a stub")
    set_source_files_properties(platform_preferences_darwin.cpp PROPERTIES
                                COMPILE_DEFINITIONS TINTDOCK_COREFOUNDATION_DECLARATIONS=1)
    target_link_options(tintdock_common PUBLIC "-F${PROJECT_SOURCE_DIR}/cmake/macos-stubs")
    target_link_libraries(tintdock_common PUBLIC "-framework CoreFoundation")
  endif()
endif()

# tintdock_library(NAME SOURCES...): one folder's static library. Its headers are included by
# folder ("plist/plist.h"), so every library puts the project's root on the include path.
function(tintdock_library name)
  add_library(${name} STATIC ${ARGN})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/generated)
endfunction()

# tintdock_folder_test(NAME SOURCES... LIBRARIES libs... [DEPENDS programs...]
#                      [PROPERTIES name value...] [LINUX_ONLY gtest-filter]): one folder's test
# binary, registered with CTest test by test. TINTDOCK_SOURCE_DIR lets tests find fixtures kept
# in the tree. DEPENDS names the programs the tests run, built first. PROPERTIES are CTest
# properties of every test. The tests LINUX_ONLY matches take the label "linux-only" in place
# of any LABELS (a discovered test takes one label here), so that other systems can leave them
# out (ctest -LE linux-only).
function(tintdock_folder_test name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "LINUX_ONLY" "SOURCES;LIBRARIES;DEPENDS;PROPERTIES")
  add_executable(${name} ${arg_SOURCES})
  target_link_libraries(${name} PRIVATE ${arg_LIBRARIES} GTest::gtest_main)
  if(arg_DEPENDS)
    add_dependencies(${name} ${arg_DEPENDS})
  endif()
  set(environment ENVIRONMENT "TINTDOCK_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
  if(NOT arg_LINUX_ONLY)
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 30
      PROPERTIES ${environment} ${arg_PROPERTIES})
    return()
  endif()
  set(linux_properties ${environment})
  set(rest ${arg_PROPERTIES})
  while(rest)
    list(POP_FRONT rest property value)
    if(NOT property STREQUAL "LABELS")
      list(APPEND linux_properties ${property} ${value})
    endif()
  endwhile()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 30 TEST_FILTER "-${arg_LINUX_ONLY}"
    PROPERTIES ${environment} ${arg_PROPERTIES})
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 30 TEST_FILTER "${arg_LINUX_ONLY}"
    PROPERTIES ${linux_properties} LABELS linux-only)
endfunction()

# tintdock_library(NAME SOURCES...): one folder's static library. Its headers are included by
# folder ("plist/plist.h"), so every library puts the project's root on the include path.
function(tintdock_library name)
  add_library(${name} STATIC ${ARGN})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/generated)
endfunction()

# tintdock_folder_test(NAME SOURCES... LIBRARIES libs...): one folder's test binary, registered
# with CTest test by test. TINTDOCK_SOURCE_DIR lets tests find fixtures kept in the tree.
function(tintdock_folder_test name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "SOURCES;LIBRARIES")
  add_executable(${name} ${arg_SOURCES})
  target_link_libraries(${name} PRIVATE ${arg_LIBRARIES} GTest::gtest_main)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 30
    PROPERTIES ENVIRONMENT "TINTDOCK_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
endfunction()

# Registers a GoogleTest program with ctest once per test suite instead of once per case: every
# program start of a sanitizer build with Qt costs a second or more, so a suite's cases share one
# process. gtest's own output still names the failing case, and `ctest -R` selects suites.
#
# quelto_add_gtest_suites(<target> PREFIX <text> TIMEOUT <seconds>)
#
# The suites are listed when ctest runs (the program's --gtest_list_tests), and listed again only
# when the program has changed since.
set(QUELTO_GTEST_SUITES_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/gtest_suites_list.cmake)

function(quelto_add_gtest_suites target)
  cmake_parse_arguments(arg "" "PREFIX;TIMEOUT" "" ${ARGN})
  set(include_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites_include.cmake")
  set(list_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake")
  file(GENERATE OUTPUT "${include_file}" CONTENT
"set(quelto_cmake [==[${CMAKE_COMMAND}]==])
set(quelto_program [==[$<TARGET_FILE:${target}>]==])
set(quelto_list_file [==[${list_file}]==])
set(quelto_include_file [==[${include_file}]==])
set(quelto_prefix [==[${arg_PREFIX}]==])
set(quelto_timeout ${arg_TIMEOUT})
include([==[${QUELTO_GTEST_SUITES_SCRIPT}]==])
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
endfunction()

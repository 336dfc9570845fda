# Run by ctest (through the program's include file, see gtest_suites.cmake): lists a test
# program's suites and adds one test per suite.
# Reads quelto_cmake, quelto_program, quelto_list_file, quelto_include_file, quelto_prefix and
# quelto_timeout.

# A program that is missing or can't list its tests shows as one failing test.
if(NOT EXISTS "${quelto_program}")
  add_test("${quelto_prefix}NOT_BUILT" "${quelto_cmake}" -E false)
  return()
endif()

if(NOT EXISTS "${quelto_list_file}" OR "${quelto_program}" IS_NEWER_THAN "${quelto_list_file}"
   OR "${quelto_include_file}" IS_NEWER_THAN "${quelto_list_file}")
  execute_process(
    COMMAND "${quelto_cmake}" -E env QT_QPA_PLATFORM=offscreen ASAN_OPTIONS=detect_leaks=0
      "${quelto_program}" --gtest_list_tests
    OUTPUT_VARIABLE quelto_listing
    ERROR_VARIABLE quelto_listing_errors
    RESULT_VARIABLE quelto_listing_result
    TIMEOUT 120)
  if(NOT quelto_listing_result EQUAL 0)
    message(WARNING "listing the tests of ${quelto_program} failed (${quelto_listing_result}):\n"
      "${quelto_listing}${quelto_listing_errors}")
    add_test("${quelto_prefix}NOT_LISTED" "${quelto_cmake}" -E false)
    return()
  endif()

  # gtest lists "Suite." lines (a typed or value-parameterised one may carry "  # ..." after it),
  # each followed by its cases indented by two spaces.
  string(REPLACE ";" "\\;" quelto_listing "${quelto_listing}")
  string(REPLACE "\n" ";" quelto_lines "${quelto_listing}")
  set(quelto_script "")
  set(quelto_suite "")
  set(quelto_suite_has_cases FALSE)
  macro(quelto_close_suite)
    if(NOT quelto_suite STREQUAL "" AND quelto_suite_has_cases)
      string(APPEND quelto_script
        "add_test([==[${quelto_prefix}${quelto_suite}]==] [==[${quelto_program}]==] [==[--gtest_filter=${quelto_suite}.*]==])\n"
        "set_tests_properties([==[${quelto_prefix}${quelto_suite}]==] PROPERTIES TIMEOUT ${quelto_timeout}"
        " ENVIRONMENT QT_QPA_PLATFORM=offscreen)\n")
    endif()
  endmacro()
  foreach(quelto_line IN LISTS quelto_lines)
    string(REGEX REPLACE " +#.*$" "" quelto_line "${quelto_line}")
    if(quelto_line MATCHES "^([^ ].*)\\.$")
      quelto_close_suite()
      set(quelto_suite "${CMAKE_MATCH_1}")
      set(quelto_suite_has_cases FALSE)
      if(quelto_suite MATCHES "(^|/)DISABLED_")
        set(quelto_suite "")
      endif()
    elseif(quelto_line MATCHES "^  ([^ ]+)$" AND NOT quelto_suite STREQUAL "")
      if(NOT CMAKE_MATCH_1 MATCHES "^DISABLED_")
        set(quelto_suite_has_cases TRUE)
      endif()
    endif()
  endforeach()
  quelto_close_suite()
  file(WRITE "${quelto_list_file}" "${quelto_script}")
endif()

include("${quelto_list_file}")

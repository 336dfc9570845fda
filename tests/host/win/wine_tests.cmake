# The host's Windows-only code has no Qt (Debian has no Qt for mingw), so the tests build it with
# mingw-w64 into one Windows test program, with the program file's resources linked in, and run
# each case under wine inside xvfb-run, in a prefix of its own under the build folder. A missing
# tool fails the tests with the reason; they never pass without running.
set(host_win_dir ${PROJECT_SOURCE_DIR}/host/win)
set(host_win_test_dir ${CMAKE_CURRENT_SOURCE_DIR}/host/win)
set(host_win_exe ${CMAKE_CURRENT_BINARY_DIR}/host_win_tests.exe)
set(host_win_cases text instance theme resources)

find_program(MINGW_CXX x86_64-w64-mingw32-g++)
find_program(MINGW_WINDRES x86_64-w64-mingw32-windres)

if(MINGW_CXX AND MINGW_WINDRES)
  set(host_win_sources
    ${host_win_test_dir}/host_win_tests.cpp
    ${host_win_dir}/win_console.cpp ${host_win_dir}/win_single_instance.cpp
    ${host_win_dir}/win_text.cpp ${host_win_dir}/win_window.cpp)
  file(GLOB host_win_headers CONFIGURE_DEPENDS ${host_win_dir}/*.h)
  add_custom_command(OUTPUT ${host_win_exe}
    COMMAND ${MINGW_WINDRES} -I${host_win_dir} ${host_win_dir}/quelto.rc -O coff
      -o ${CMAKE_CURRENT_BINARY_DIR}/host_win_resources.o
    COMMAND ${MINGW_CXX} -std=c++20 -O1 -Wall -Wextra -Werror -municode -static -I${host_win_dir}
      ${host_win_sources} ${CMAKE_CURRENT_BINARY_DIR}/host_win_resources.o
      -ldwmapi -lshell32 -ladvapi32 -lversion -luser32 -o ${host_win_exe}
    DEPENDS ${host_win_sources} ${host_win_headers} ${host_win_dir}/quelto.rc ${host_win_dir}/quelto.ico
      ${host_win_dir}/quelto.manifest
    COMMENT "Cross-compiling the host's Windows code for the wine tests"
    VERBATIM)
  add_custom_target(host_win_tests ALL DEPENDS ${host_win_exe})
  foreach(case ${host_win_cases})
    add_test(NAME host.win.${case}
      COMMAND ${host_win_test_dir}/run_under_wine.sh ${host_win_exe} ${CMAKE_BINARY_DIR}/wine-prefix ${case})
  endforeach()
else()
  foreach(case ${host_win_cases})
    add_test(NAME host.win.${case} COMMAND ${CMAKE_COMMAND} -E echo
      "mingw-w64 (x86_64-w64-mingw32-g++, -windres) is not installed: scripts/install-deps installs it")
    set_tests_properties(host.win.${case} PROPERTIES WILL_FAIL ON)
  endforeach()
endif()
# One prefix and one wine server: the cases run one after another. The first one initialises the
# prefix, which can take a while on a loaded machine.
foreach(case ${host_win_cases})
  set_tests_properties(host.win.${case} PROPERTIES RESOURCE_LOCK wine_prefix TIMEOUT 300)
endforeach()

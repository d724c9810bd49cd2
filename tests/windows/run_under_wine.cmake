# Runs the cross-compiled Windows platform tests under Wine, in a Wine prefix
# of this build's own. Prints "SKIPPED: …" (and ctest counts the test as
# skipped) when MinGW-w64, Wine or GoogleTest's sources were missing when the
# build was configured. Variables: WINE, PROGRAM, PREFIX.
if(NOT WINE OR NOT PROGRAM)
  message("SKIPPED: the Windows platform tests need MinGW-w64 (g++-mingw-w64-x86-64), Wine (wine, wine64) "
          "and GoogleTest's sources (googletest) at configure time; scripts/install-deps.sh installs them")
  return()
endif()
set(ENV{WINEPREFIX} "${PREFIX}")
set(ENV{WINEDEBUG} "-all")
# No Mono or Gecko download prompts while the prefix is made; no window system.
set(ENV{WINEDLLOVERRIDES} "mscoree,mshtml=")
unset(ENV{DISPLAY})
unset(ENV{WAYLAND_DISPLAY})
execute_process(COMMAND "${WINE}" "${PROGRAM}" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the Windows platform tests failed under Wine (${status})")
endif()

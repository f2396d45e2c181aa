# SPDX-License-Identifier: GPL-3.0-or-later
# Runs one boundary probe (tests/boundaries): compiles probe.cpp, a file holding only
# `#include HEADER`, in the probe's own folder PROBE_DIR, with the compiler, flags, include
# folders, definitions and options written beside it in probe.cmake, and nothing else.
#   cmake -DPROBE_DIR=... -DEXPECT=builds|found|missing -P boundary_probe.cmake
# builds:  the file compiles.
# found:   the file preprocesses: HEADER and everything it includes are found.
# missing: the compile fails with the compiler's own report that HEADER, included on the
#          probe's first line, is not found. Any other failure (another header missing, a
#          syntax error, no compiler) fails the probe.
cmake_minimum_required(VERSION 3.25)

include(${PROBE_DIR}/probe.cmake)

set(command ${compiler} ${flags})
foreach(definition IN LISTS definitions)
  list(APPEND command -D${definition})
endforeach()
list(APPEND command ${options})
foreach(folder IN LISTS includes)
  list(APPEND command -I${folder})
endforeach()
if(EXPECT STREQUAL "found")
  list(APPEND command -E -o probe.i)
else()
  list(APPEND command -fsyntax-only)
endif()
list(APPEND command -fdiagnostics-color=never probe.cpp)

# The compiler's reports in English, whatever the caller's locale.
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env LC_ALL=C LANG=C --unset=LANGUAGE ${command}
  WORKING_DIRECTORY ${PROBE_DIR}
  RESULT_VARIABLE result
  OUTPUT_VARIABLE output
  ERROR_VARIABLE output)

list(JOIN command " " shown)
if(EXPECT STREQUAL "builds" OR EXPECT STREQUAL "found")
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${header} should be reachable, but the probe failed "
                        "(${result}):\n${output}\nThe command: ${shown}")
  endif()
  message(STATUS "${header}: ${EXPECT}")
elseif(EXPECT STREQUAL "missing")
  if(result EQUAL 0)
    message(FATAL_ERROR "${header} is reachable across the seam:\n${output}\nThe command: ${shown}")
  endif()
  # The file name begins in column 10, after `#include `. GCC's words, then Clang's.
  string(REGEX REPLACE "^[<\"](.*)[>\"]$" "\\1" name "${header}")
  set(gcc_report "probe.cpp:1:10: fatal error: ${name}: No such file or directory")
  set(clang_report "probe.cpp:1:10: fatal error: '${name}' file not found")
  string(REGEX MATCH "^[^\n]*" first_line "${output}")
  if(NOT first_line STREQUAL gcc_report AND NOT first_line STREQUAL clang_report)
    message(FATAL_ERROR "The probe failed, but not because ${header} is out of reach "
                        "(${result}):\n${output}\nThe command: ${shown}")
  endif()
  message(STATUS "${header} is out of reach: ${first_line}")
else()
  message(FATAL_ERROR "EXPECT is builds, found or missing, not '${EXPECT}'")
endif()

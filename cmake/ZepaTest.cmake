# SPDX-License-Identifier: GPL-3.0-or-later
# zepa_reach_internals(TARGET LIBRARY...): a white-box test (or its helper program) TARGET
# links each LIBRARY and includes its internal headers too (its src/ folder,
# zepa_library_folders in ZepaLibrary.cmake).
function(zepa_reach_internals target)
  foreach(library IN LISTS ARGN)
    get_target_property(internals ${library} ZEPA_INTERNALS)
    if(NOT internals)
      message(FATAL_ERROR "zepa_reach_internals(${target}): ${library} has no internal folder")
    endif()
    target_link_libraries(${target} PRIVATE ${library})
    target_include_directories(${target} PRIVATE ${internals})
  endforeach()
endfunction()

# The environment every test runs in.
set(ZEPA_TEST_ENVIRONMENT "QTWEBENGINE_CHROMIUM_FLAGS=--disable-gpu;LC_ALL=C.UTF-8")
# Runs a test with an SMB share of its own: `${ZEPA_SHARE_SCRIPT} run [--no-gvfs] -- CMD`.
set(ZEPA_SHARE_SCRIPT ${PROJECT_SOURCE_DIR}/tools/smb-share.sh)

# zepa_add_test(NAME SOURCES... LIBS... [INTERNALS lib...] [GUI] [WEB] [BUILD_ONLY]
#               [RESOURCE_LOCK name])
#   INTERNALS: libraries the test links and whose internal headers it includes.
#   GUI: a widget test, run on the offscreen platform.
#   WEB: needs QtWebEngine and a display: runs under a private Xvfb (tools/with-display.sh).
#   BUILD_ONLY: builds the test program; its CTest entries are registered by the caller.
#   RESOURCE_LOCK: the tests holding one name (a fixed port, say) take turns: within this
#     suite through CTest, and with another suite on the machine through a lock file of
#     that name in /tmp (flock, where the machine has it).
find_program(ZEPA_FLOCK flock)
function(zepa_add_test name)
  cmake_parse_arguments(T "GUI;WEB;BUILD_ONLY" "RESOURCE_LOCK;TIMEOUT" "SOURCES;LIBS;INTERNALS"
    ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE Qt6::Test ${T_LIBS})
  zepa_reach_internals(${name} ${T_INTERNALS})
  if(T_BUILD_ONLY)
    return()
  endif()
  set(cmd $<TARGET_FILE:${name}>)
  set(turn "")
  if(T_RESOURCE_LOCK AND ZEPA_FLOCK)
    set(turn ${ZEPA_FLOCK} -w 240 /tmp/zepa-tests-${T_RESOURCE_LOCK}.lock)
  endif()
  if(T_WEB)
    add_test(NAME ${name} COMMAND ${turn} ${PROJECT_SOURCE_DIR}/tools/with-display.sh ${cmd})
  elseif(T_GUI)
    add_test(NAME ${name} COMMAND ${turn} ${cmd} -platform offscreen)
  else()
    add_test(NAME ${name} COMMAND ${turn} ${cmd})
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT}
    ENVIRONMENT "${ZEPA_TEST_ENVIRONMENT}")
  if(T_RESOURCE_LOCK)
    set_tests_properties(${name} PROPERTIES RESOURCE_LOCK ${T_RESOURCE_LOCK})
  endif()
endfunction()

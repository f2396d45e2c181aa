# SPDX-License-Identifier: GPL-3.0-or-later
# zepa_library_folders(TARGET FOLDER): TARGET's public headers are in FOLDER/include, handed
# on to whatever links it; its sources and internal headers in FOLDER/src, seen by its own
# files alone (and by white-box tests, zepa_reach_internals in ZepaTest.cmake). A
# header-only (INTERFACE) target has only FOLDER/include. FOLDER is relative to the calling
# CMakeLists.txt (`.` for its own folder).
function(zepa_library_folders target folder)
  if(folder STREQUAL ".")
    set(root ${CMAKE_CURRENT_SOURCE_DIR})
  else()
    set(root ${CMAKE_CURRENT_SOURCE_DIR}/${folder})
  endif()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${target} INTERFACE ${root}/include)
    return()
  endif()
  target_include_directories(${target} PUBLIC ${root}/include PRIVATE ${root}/src)
  set_property(TARGET ${target} PROPERTY ZEPA_INTERNALS ${root}/src)
endfunction()

# Fails when a source includes a header of a layer above its own. Run by ctest (layer_includes):
#   cmake -DVAEL_SOURCE_DIR=<tree> "-DVAEL_LAYER_ORDER=core;store;..." -P tools/CheckLayerIncludes.cmake
# A file's layer is its folder: core/, store/, crypto/ and api/ at the top, app/<layer>/, and
# tests/, bench/ and fuzz/<layer>/ for the code that exercises that layer. Files outside them (the
# executable's entry, tools, the end-to-end tests) sit above every layer.
cmake_minimum_required(VERSION 3.25)
if(NOT VAEL_SOURCE_DIR OR NOT VAEL_LAYER_ORDER)
  message(FATAL_ERROR "usage: cmake -DVAEL_SOURCE_DIR=<tree> -DVAEL_LAYER_ORDER=<layers> -P ${CMAKE_CURRENT_LIST_FILE}")
endif()

# The layer of a path relative to the tree, or "" for none.
function(layer_of path out)
  set(layer "")
  if(path MATCHES "^(app|tests|bench|fuzz)/([^/]+)/")
    set(candidate ${CMAKE_MATCH_2})
  elseif(path MATCHES "^([^/]+)/")
    set(candidate ${CMAKE_MATCH_1})
  endif()
  if(DEFINED candidate AND candidate IN_LIST VAEL_LAYER_ORDER)
    set(layer ${candidate})
  endif()
  set(${out} "${layer}" PARENT_SCOPE)
endfunction()

file(GLOB_RECURSE sources RELATIVE ${VAEL_SOURCE_DIR}
  ${VAEL_SOURCE_DIR}/core/*.h ${VAEL_SOURCE_DIR}/core/*.cpp
  ${VAEL_SOURCE_DIR}/store/*.h ${VAEL_SOURCE_DIR}/store/*.cpp
  ${VAEL_SOURCE_DIR}/crypto/*.h ${VAEL_SOURCE_DIR}/crypto/*.cpp
  ${VAEL_SOURCE_DIR}/api/*.h ${VAEL_SOURCE_DIR}/api/*.cpp
  ${VAEL_SOURCE_DIR}/app/*.h ${VAEL_SOURCE_DIR}/app/*.cpp
  ${VAEL_SOURCE_DIR}/tests/*.h ${VAEL_SOURCE_DIR}/tests/*.cpp
  ${VAEL_SOURCE_DIR}/bench/*.h ${VAEL_SOURCE_DIR}/bench/*.cpp
  ${VAEL_SOURCE_DIR}/fuzz/*.h ${VAEL_SOURCE_DIR}/fuzz/*.cpp)

set(failures 0)
foreach(source IN LISTS sources)
  layer_of(${source} own)
  if(own STREQUAL "")
    continue()
  endif()
  list(FIND VAEL_LAYER_ORDER ${own} ownIndex)
  get_filename_component(folder ${source} DIRECTORY)
  file(STRINGS ${VAEL_SOURCE_DIR}/${source} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*" "\\1" included "${line}")
    # Resolved as the compiler does: beside the file, from the tree, from the tests' folder.
    set(target "")
    foreach(base IN ITEMS ${folder} "" tests)
      if(base STREQUAL "")
        set(candidate ${included})
      else()
        set(candidate ${base}/${included})
      endif()
      if(EXISTS ${VAEL_SOURCE_DIR}/${candidate})
        set(target ${candidate})
        break()
      endif()
    endforeach()
    if(target STREQUAL "")
      set(target ${included})
    endif()
    layer_of(${target} theirs)
    if(theirs STREQUAL "")
      continue()
    endif()
    list(FIND VAEL_LAYER_ORDER ${theirs} theirIndex)
    if(theirIndex GREATER ownIndex)
      message("${source} (${own}) includes ${included} (${theirs}), a layer above its own")
      math(EXPR failures "${failures} + 1")
    endif()
  endforeach()
endforeach()

if(failures GREATER 0)
  message(FATAL_ERROR "${failures} include(s) reach a layer above their own; layers, bottom-up: ${VAEL_LAYER_ORDER}")
endif()
list(LENGTH sources checked)
message("${checked} files include only their own layer and those below it")

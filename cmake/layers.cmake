# SPDX-License-Identifier: MIT
# The program's layers: each a static library of one folder, or of one part
# of a folder that the layer map splits, linking only the layers beneath
# it. A layer's headers are seen through a directory of links of its own in
# the build tree, which only the layer itself and the layers linking it
# have on their include path: an include of a header from a layer that is
# not beneath is not found, and the build fails there. doc/ARCHITECTURE.md
# draws the map.
#
#   gravik_layer(NAME FOLDER folder [SOURCES file...] [HEADERS file...]
#                [LINKS layer...])
#
# Files are named relative to the folder. A layer without sources (a header
# alone) is an interface library. Every layer is listed in the global
# property gravik_layers, for settings that all of the program's code takes.
function(gravik_layer name)
  cmake_parse_arguments(PARSE_ARGV 1 layer "" "FOLDER" "SOURCES;HEADERS;LINKS")
  set(tree ${PROJECT_BINARY_DIR}/layers/${name})
  file(REMOVE_RECURSE ${tree})
  file(MAKE_DIRECTORY ${tree}/${layer_FOLDER})
  foreach(header IN LISTS layer_HEADERS)
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${layer_FOLDER}/${header}
         ${tree}/${layer_FOLDER}/${header} SYMBOLIC)
  endforeach()

  if(layer_SOURCES)
    list(TRANSFORM layer_SOURCES PREPEND ${PROJECT_SOURCE_DIR}/${layer_FOLDER}/)
    add_library(${name} STATIC ${layer_SOURCES})
    target_include_directories(${name} PUBLIC ${tree})
    target_link_libraries(${name} PUBLIC ${layer_LINKS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${tree})
    target_link_libraries(${name} INTERFACE ${layer_LINKS})
  endif()
  set_property(GLOBAL APPEND PROPERTY gravik_layers ${name})
endfunction()

# The settings of every layer with sources, taken from the layers' list once
# they are all made: for instrumenting all of the program's code.
function(gravik_layers_compile_options)
  get_property(layers GLOBAL PROPERTY gravik_layers)
  foreach(layer IN LISTS layers)
    get_target_property(type ${layer} TYPE)
    if(NOT type STREQUAL "INTERFACE_LIBRARY")
      target_compile_options(${layer} PRIVATE ${ARGN})
    endif()
  endforeach()
endfunction()

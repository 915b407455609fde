# SPDX-License-Identifier: MIT
# Compares the table of layers in NOTE (rows "| `gravik_x` | ... | links |",
# the links by their names without "gravik_", "—" for none) with MAP, the
# build's "layer=link,link" for every layer.
file(STRINGS ${NOTE} rows REGEX "^\\| `gravik_[a-z0-9_]+` \\|")
set(drawn "")
foreach(row IN LISTS rows)
  string(REGEX MATCH "^\\| `(gravik_[a-z0-9_]+)` \\|" _ "${row}")
  set(layer ${CMAKE_MATCH_1})
  string(REGEX MATCH "\\| ([^|]*) \\|$" _ "${row}")
  string(REPLACE " " "" links "${CMAKE_MATCH_1}")
  string(REPLACE "," ";" links "${links}")
  list(REMOVE_ITEM links "—")
  list(SORT links)
  list(JOIN links "," links)
  list(APPEND drawn "${layer}=${links}")
endforeach()
list(SORT drawn)
list(SORT MAP)
if(NOT drawn STREQUAL MAP)
  message(FATAL_ERROR "the note draws\n  ${drawn}\nthe build has\n  ${MAP}")
endif()
list(LENGTH MAP count)
message(STATUS "${NOTE}: the ${count} layers and their links agree with the build")

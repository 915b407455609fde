# SPDX-License-Identifier: MIT
# What `cmake --install` does beyond copying files when it installs into
# the system itself (DESTDIR empty; a staging directory, cpack's included,
# is left as it is): it notes the directories it makes, in
# install_directories.txt of the build tree, and registers the info manual
# in the directory of info manuals when install-info is there. The build
# tree's uninstall.cmake undoes it all (see README.md).

set(GRAVIK_INSTALL_SETTINGS ${CMAKE_BINARY_DIR}/install_settings.cmake)

# install(...) for files that go into DESTINATION, which is noted for the
# directories the install may make.
function(gravik_install)
  install(${ARGN})
  list(FIND ARGN DESTINATION at)
  math(EXPR at "${at} + 1")
  list(GET ARGN ${at} destination)
  set_property(GLOBAL APPEND PROPERTY gravik_install_destinations ${destination})
endfunction()

# The first step of the install, before any file is copied: the
# directories it will make are those missing now.
function(gravik_install_begin)
  install(CODE "include(\"${GRAVIK_INSTALL_SETTINGS}\")\ngravik_note_new_directories()")
endfunction()

# After the info manual INFO (a path under the prefix) is installed.
function(gravik_install_info_entry info)
  install(CODE "include(\"${GRAVIK_INSTALL_SETTINGS}\")\ngravik_register_info(\"${info}\")")
endfunction()

# At the end of the configure, once every destination is known.
function(gravik_write_install_settings)
  get_property(destinations GLOBAL PROPERTY gravik_install_destinations)
  list(REMOVE_DUPLICATES destinations)
  file(WRITE ${GRAVIK_INSTALL_SETTINGS}
       "set(GRAVIK_INSTALL_DESTINATIONS \"${destinations}\")\n"
       "set(GRAVIK_INSTALL_RECORD \"${CMAKE_BINARY_DIR}/install_directories.txt\")\n"
       "include(\"${PROJECT_SOURCE_DIR}/cmake/install_steps.cmake\")\n")
  file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/uninstall.cmake CONTENT [[
# SPDX-License-Identifier: MIT
# Generated: cmake -P @CMAKE_BINARY_DIR@/uninstall.cmake
set(GRAVIK_BUILD_DIR "@CMAKE_BINARY_DIR@")
include("@PROJECT_SOURCE_DIR@/cmake/uninstall.cmake")
]] @ONLY)
endfunction()

# SPDX-License-Identifier: MIT
# Steps of `cmake --install` that only an install into the system itself
# takes (DESTDIR empty), run with the settings of cmake/installation.cmake.

# A destination as the install takes it, under its prefix.
function(gravik_installed_path destination out)
  cmake_path(ABSOLUTE_PATH destination BASE_DIRECTORY "${CMAKE_INSTALL_PREFIX}"
             NORMALIZE OUTPUT_VARIABLE path)
  string(REGEX REPLACE "/$" "" path "${path}")
  set(${out} "${path}" PARENT_SCOPE)
endfunction()

# Adds the directories on the way to each destination that do not exist
# yet to the record, which an earlier install may have begun.
function(gravik_note_new_directories)
  if(NOT "$ENV{DESTDIR}" STREQUAL "")
    return()
  endif()
  set(made "")
  if(EXISTS "${GRAVIK_INSTALL_RECORD}")
    file(STRINGS "${GRAVIK_INSTALL_RECORD}" made)
  endif()
  foreach(destination IN LISTS GRAVIK_INSTALL_DESTINATIONS)
    gravik_installed_path("${destination}" path)
    while(NOT IS_DIRECTORY "${path}" AND NOT path STREQUAL "/")
      list(APPEND made "${path}")
      get_filename_component(path "${path}" DIRECTORY)
    endwhile()
  endforeach()
  list(REMOVE_DUPLICATES made)
  list(JOIN made "\n" lines)
  file(WRITE "${GRAVIK_INSTALL_RECORD}" "${lines}\n")
endfunction()

# Registers the info manual in the `dir` file beside it, as a package's
# would be, so that `info gravik` finds it. A `dir` file made here is
# recorded, for the uninstall to remove once it lists nothing more.
function(gravik_register_info info)
  find_program(install_info install-info NO_CACHE)
  if(NOT "$ENV{DESTDIR}" STREQUAL "" OR NOT install_info)
    return()
  endif()
  gravik_installed_path("${info}" path)
  get_filename_component(dir "${path}" DIRECTORY)
  if(NOT EXISTS "${dir}/dir")
    file(APPEND "${GRAVIK_INSTALL_RECORD}" "${dir}/dir\n")
  endif()
  message(STATUS "Registering: ${path} in ${dir}/dir")
  execute_process(COMMAND "${install_info}" "--info-dir=${dir}" "${path}"
                  COMMAND_ERROR_IS_FATAL ANY)
endfunction()

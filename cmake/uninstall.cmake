# SPDX-License-Identifier: MIT
# Removes what `cmake --install` installed from a build tree: the info
# manual's entry in the directory of info manuals, every file of the
# install's manifest, and then the directories and the `dir` file that the
# install made, once nothing else is in them. Directories that were there
# before, shared ones such as share/info among them, stay.
#
#   cmake -P BUILD_DIR/uninstall.cmake [-D MANIFEST=FILE]
#
# MANIFEST: the install's list of files, install_manifest.txt of the build
# tree unless given.

if(NOT MANIFEST)
  set(MANIFEST "${GRAVIK_BUILD_DIR}/install_manifest.txt")
endif()
if(NOT EXISTS "${MANIFEST}")
  message(FATAL_ERROR "${MANIFEST} does not exist: nothing was installed from this build tree")
endif()
set(record "${GRAVIK_BUILD_DIR}/install_directories.txt")

file(STRINGS "${MANIFEST}" files)
find_program(install_info install-info NO_CACHE)
foreach(file IN LISTS files)
  if(install_info AND file MATCHES "\\.info$" AND EXISTS "${file}")
    get_filename_component(dir "${file}" DIRECTORY)
    execute_process(COMMAND "${install_info}" --delete "--info-dir=${dir}" "${file}"
                    OUTPUT_QUIET ERROR_QUIET)
  endif()
endforeach()
foreach(file IN LISTS files)
  if(EXISTS "${file}" OR IS_SYMLINK "${file}")
    message(STATUS "Removing: ${file}")
    file(REMOVE "${file}")
  endif()
endforeach()

# The deepest first, so that a directory is empty once those in it are gone.
set(made "")
if(EXISTS "${record}")
  file(STRINGS "${record}" made)
endif()
list(SORT made ORDER DESCENDING)
foreach(path IN LISTS made)
  if(IS_DIRECTORY "${path}")
    file(GLOB left LIST_DIRECTORIES true "${path}/*" "${path}/.*")
    if(NOT left)
      message(STATUS "Removing: ${path}")
      file(REMOVE_RECURSE "${path}")
    endif()
  elseif(EXISTS "${path}")
    # A `dir` file install-info made: removed once it has no entry.
    file(STRINGS "${path}" entries REGEX "^\\* [^:]+: ")
    if(NOT entries)
      message(STATUS "Removing: ${path}")
      file(REMOVE "${path}")
    endif()
  endif()
endforeach()
file(REMOVE "${record}")

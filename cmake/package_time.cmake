# SPDX-License-Identifier: MIT
# Read by cpack before it makes the package: every file in it, and the
# archive's members, take the time SOURCE_DATE_EPOCH gives, so that two
# builds of one commit give the same bytes. When the caller sets none, the
# time is that of the commit the source tree is checked out at; when the
# tree is no git checkout (a source tarball), the day of the release in
# NEWS.md, at midnight UTC.

# The commit's time, or nothing when the source directory is not the top
# of a git checkout (inside some other checkout, say).
function(commit_time out)
  set(${out} "" PARENT_SCOPE)
  execute_process(COMMAND git -C "${CPACK_GRAVIK_SOURCE_DIR}" rev-parse --show-toplevel
                  OUTPUT_VARIABLE top OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE failed ERROR_QUIET)
  if(failed OR NOT top)
    return()
  endif()
  file(REAL_PATH "${top}" top)
  file(REAL_PATH "${CPACK_GRAVIK_SOURCE_DIR}" source)
  if(NOT top STREQUAL source)
    return()
  endif()
  execute_process(COMMAND git -C "${source}" log -1 --format=%ct
                  OUTPUT_VARIABLE time OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE failed ERROR_QUIET)
  if(NOT failed AND time MATCHES "^[0-9]+$")
    set(${out} ${time} PARENT_SCOPE)
  endif()
endfunction()

if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  commit_time(time)
  if(NOT time)
    execute_process(COMMAND date -u -d "${CPACK_GRAVIK_RELEASE_DATE}" +%s
                    OUTPUT_VARIABLE time OUTPUT_STRIP_TRAILING_WHITESPACE
                    COMMAND_ERROR_IS_FATAL ANY)
  endif()
  set(ENV{SOURCE_DATE_EPOCH} ${time})
endif()

# SPDX-License-Identifier: MIT
# Compares the tests that skipped in the last run of ctest in a build tree
# with what tests/prerequisites.cmake says will skip there: every test that
# skipped must be one it names for something missing, and every test it
# names that ran must have skipped. Each name it gives must match a test of
# the build. The processors are counted here, so run this under the same
# affinity mask as ctest ran.
#
#   cmake -D BUILD_DIR=DIR [-D RESULTS=FILE] -P tests/check_skips.cmake
#
# RESULTS is the JUnit file of the run (--output-junit; the test presets
# write ctest-results.xml in the build tree, the default).

if(NOT BUILD_DIR)
  message(FATAL_ERROR "usage: cmake -D BUILD_DIR=DIR [-D RESULTS=FILE] -P tests/check_skips.cmake")
endif()
if(NOT RESULTS)
  set(RESULTS ${BUILD_DIR}/ctest-results.xml)
endif()
include(${BUILD_DIR}/tests/skips.cmake)

execute_process(COMMAND nproc OUTPUT_VARIABLE processors OUTPUT_STRIP_TRAILING_WHITESPACE)
set(expected ${GRAVIK_SKIPS})
if(processors LESS 2)
  list(APPEND expected ${GRAVIK_SKIPS_ON_ONE_PROCESSOR})
endif()

# A name of the needs as a regular expression: * for any text.
function(name_pattern name out)
  string(REGEX REPLACE "([][.+?^$()|\\\\])" "\\\\\\1" pattern "${name}")
  string(REPLACE "*" ".*" pattern "${pattern}")
  set(${out} "^${pattern}$" PARENT_SCOPE)
endfunction()

# Whether `test` is one of `names`.
function(named test names out)
  set(${out} OFF PARENT_SCOPE)
  foreach(name IN LISTS names)
    name_pattern("${name}" pattern)
    if(test MATCHES "${pattern}")
      set(${out} ON PARENT_SCOPE)
      return()
    endif()
  endforeach()
endfunction()

file(READ "${RESULTS}" results)
string(REGEX MATCHALL "<testcase name=\"[^\"]*\"[^>]*status=\"[a-z]*\"" cases "${results}")
if(NOT cases)
  message(FATAL_ERROR "${RESULTS} holds no test")
endif()
set(problems "")
set(skipped_count 0)
foreach(case IN LISTS cases)
  string(REGEX REPLACE "^<testcase name=\"([^\"]*)\".*" "\\1" test "${case}")
  string(REGEX REPLACE ".*status=\"([a-z]*)\"$" "\\1" status "${case}")
  named("${test}" "${expected}" should_skip)
  if(status STREQUAL "notrun")
    math(EXPR skipped_count "${skipped_count} + 1")
    if(NOT should_skip)
      string(APPEND problems "  skipped, and tests/prerequisites.cmake does not say why: ${test}\n")
    endif()
  elseif(should_skip)
    string(APPEND problems "  ran, though tests/prerequisites.cmake says it skips here: ${test}\n")
  endif()
endforeach()

# Names that match no test are out of date.
get_filename_component(cmake_dir "${CMAKE_COMMAND}" DIRECTORY)
execute_process(COMMAND "${cmake_dir}/ctest" --test-dir "${BUILD_DIR}" -N
                OUTPUT_VARIABLE listing COMMAND_ERROR_IS_FATAL ANY)
string(REGEX MATCHALL "Test +#[0-9]+: [^\n]+" listed "${listing}")
list(TRANSFORM listed REPLACE "^Test +#[0-9]+: " "")
foreach(name IN LISTS GRAVIK_SKIP_NAMES)
  name_pattern("${name}" pattern)
  set(matched OFF)
  foreach(test IN LISTS listed)
    if(test MATCHES "${pattern}")
      set(matched ON)
      break()
    endif()
  endforeach()
  if(NOT matched)
    string(APPEND problems "  no test of ${BUILD_DIR} is named ${name}\n")
  endif()
endforeach()

list(LENGTH cases count)
if(problems)
  message(FATAL_ERROR "${RESULTS}: the skips are not those of the configure summary:\n${problems}")
endif()
message(STATUS "${RESULTS}: ${skipped_count} of ${count} tests skipped, as the summary says")

# SPDX-License-Identifier: MIT
# Builds the message template from the program's sources, and with
# MODE=check also proves that every translation covers it.
#
# It runs through the catalogue_settings.cmake that po/CMakeLists.txt
# writes for a build (SOURCE_DIR, GENERATED_DIR, WORK_DIR, VERSION,
# PACKAGE_NAME, COPYRIGHT_HOLDER, BUGS_ADDRESS, LANGUAGES, the gettext
# tools, MODE and POT).
#
# build_settings.h is read from GENERATED_DIR: its configured messages hold
# the addresses chosen for this build.

file(MAKE_DIRECTORY ${WORK_DIR})

file(GLOB_RECURSE sources RELATIVE ${SOURCE_DIR}
     ${SOURCE_DIR}/driver/*.cpp ${SOURCE_DIR}/driver/*.h
     ${SOURCE_DIR}/engine/*.cpp ${SOURCE_DIR}/engine/*.h
     ${SOURCE_DIR}/check/*.cpp ${SOURCE_DIR}/check/*.h
     ${SOURCE_DIR}/lib/*.cpp ${SOURCE_DIR}/lib/*.h)
list(SORT sources)

execute_process(
  COMMAND ${XGETTEXT} --language=C++ --from-code=UTF-8
          --keyword=_ --keyword=N_ --keyword=NP_:1,2 --keyword=dcngettext:2,3
          --add-comments=TRANSLATORS: --sort-by-file
          --package-name=${PACKAGE_NAME} --package-version=${VERSION}
          --msgid-bugs-address=${BUGS_ADDRESS} --copyright-holder=${COPYRIGHT_HOLDER}
          --directory=${SOURCE_DIR} --directory=${GENERATED_DIR}
          --output=${POT} ${sources} build_settings.h
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "xgettext failed")
endif()

if(MODE STREQUAL "check")
  foreach(language IN LISTS LANGUAGES)
    execute_process(COMMAND ${MSGCMP} ${SOURCE_DIR}/po/${language}.po ${POT}
                    RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "${language}.po does not translate every message")
    endif()
  endforeach()
endif()

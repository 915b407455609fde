# Builds the message template from the program's sources, and with
# MODE=check also proves that every translation covers it.
#
# It runs through the catalogue_settings.cmake that po/CMakeLists.txt
# writes for a build (SOURCE_DIR, GENERATED_DIR, WORK_DIR, VERSION,
# BUGS_ADDRESS, LANGUAGES, the gettext tools, MODE and POT).
#
# build_settings.h is read from GENERATED_DIR: its configured messages hold
# the addresses chosen for this build.

set(indirect ${SOURCE_DIR}/po/indirect_messages.pot)
file(MAKE_DIRECTORY ${WORK_DIR})

file(GLOB_RECURSE sources RELATIVE ${SOURCE_DIR}
     ${SOURCE_DIR}/driver/*.cpp ${SOURCE_DIR}/driver/*.h
     ${SOURCE_DIR}/engine/*.cpp ${SOURCE_DIR}/engine/*.h
     ${SOURCE_DIR}/check/*.cpp ${SOURCE_DIR}/check/*.h
     ${SOURCE_DIR}/lib/*.cpp ${SOURCE_DIR}/lib/*.h)
list(SORT sources)

# A text of the indirect list that no source holds any more is stale.
set(all_sources "")
foreach(source IN LISTS sources)
  file(READ ${SOURCE_DIR}/${source} text)
  string(APPEND all_sources "${text}")
endforeach()
file(STRINGS ${indirect} indirect_ids REGEX "^msgid(_plural)? \".+\"$")
set(plural_exclusions "")
foreach(line IN LISTS indirect_ids)
  string(REGEX REPLACE "^msgid(_plural)? " "" literal "${line}")
  string(FIND "${all_sources}" "${literal}" found)
  if(found EQUAL -1)
    message(FATAL_ERROR "${indirect}: no source holds ${literal}")
  endif()
  # The plural halves are marked one by one in the sources; keep them from
  # turning up as messages of their own.
  if(line MATCHES "^msgid_plural ")
    string(APPEND plural_exclusions "msgid ${literal}\nmsgstr \"\"\n\n")
  endif()
endforeach()
file(WRITE ${WORK_DIR}/plural_halves.pot "${plural_exclusions}")

execute_process(
  COMMAND ${XGETTEXT} --language=C++ --from-code=UTF-8
          --keyword=_ --keyword=N_ --keyword=dcngettext:2,3
          --add-comments=TRANSLATORS: --sort-by-file
          --package-name=Ferrow\ toolkin --package-version=${VERSION}
          --msgid-bugs-address=${BUGS_ADDRESS} --copyright-holder=the\ gravik\ authors
          --directory=${SOURCE_DIR} --directory=${GENERATED_DIR}
          --exclude-file=${indirect} --exclude-file=${WORK_DIR}/plural_halves.pot
          --output=${WORK_DIR}/extracted.pot ${sources} build_settings.h
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "xgettext failed")
endif()
execute_process(
  COMMAND ${MSGCAT} --use-first --sort-by-file --output-file=${POT}
          ${WORK_DIR}/extracted.pot ${indirect}
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "msgcat failed")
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

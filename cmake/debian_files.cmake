# SPDX-License-Identifier: MIT
# Run by cpack once it has installed the files into its staging directory,
# to give them the form a Debian package holds them in: the program
# stripped, the manual page and the info manual compressed, and the release
# notes as the changelog. `cmake --install` leaves all this out.

set(root "${CPACK_TEMPORARY_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}")

# No name or time stored (-n), so that two builds give the same bytes.
function(compress file)
  execute_process(COMMAND gzip -9nf "${file}" COMMAND_ERROR_IS_FATAL ANY)
endfunction()

# The release notes' items, which are "- " lines continued by lines indented
# with two spaces, become the entries' "  * " lines continued with four.
function(debian_changelog news out)
  file(STRINGS "${news}" lines)
  set(changelog "")
  set(entry "")
  set(newest "")
  foreach(line IN LISTS lines)
    string(REPLACE "`" "" line "${line}")
    if(line MATCHES "^## ([0-9][^ ]*) \\(([0-9]+-[0-9]+-[0-9]+)\\)$")
      string(APPEND changelog "${entry}")
      set(version ${CMAKE_MATCH_1})
      execute_process(COMMAND date -u -R -d ${CMAKE_MATCH_2} OUTPUT_VARIABLE date
                      OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
      if(NOT newest)
        set(newest ${version})
      endif()
      string(APPEND changelog "${CPACK_PACKAGE_NAME} (${version}) unstable; urgency=medium\n\n")
      set(entry "\n -- ${CPACK_DEBIAN_PACKAGE_MAINTAINER}  ${date}\n\n")
    elseif(line MATCHES "^## ")
      # Not released: not part of this package's history.
      string(APPEND changelog "${entry}")
      set(entry "")
      set(version "")
    elseif(version AND line MATCHES "^- (.*)")
      string(APPEND changelog "  * ${CMAKE_MATCH_1}\n")
    elseif(version AND line MATCHES "^  (.*)")
      string(APPEND changelog "    ${CMAKE_MATCH_1}\n")
    endif()
  endforeach()
  string(APPEND changelog "${entry}")
  if(NOT newest STREQUAL CPACK_PACKAGE_VERSION)
    message(FATAL_ERROR "${news}: the newest release is '${newest}', "
                        "not the package's version ${CPACK_PACKAGE_VERSION}")
  endif()
  string(STRIP "${changelog}" changelog)
  file(WRITE "${out}" "${changelog}\n")
endfunction()

# As Debian strips programs: no symbols, and no .comment or .note section
# with the compilers' notes.
file(GLOB programs "${root}/${CPACK_GRAVIK_BINDIR}/*")
foreach(program IN LISTS programs)
  execute_process(COMMAND "${CPACK_GRAVIK_STRIP}" --remove-section=.comment
                          --remove-section=.note "${program}" COMMAND_ERROR_IS_FATAL ANY)
endforeach()

foreach(dir IN LISTS CPACK_GRAVIK_COMPRESSED_DIRS)
  file(GLOB_RECURSE files "${root}/${dir}/*")
  foreach(file IN LISTS files)
    compress("${file}")
  endforeach()
endforeach()

debian_changelog("${CPACK_GRAVIK_NEWS}" "${root}/${CPACK_GRAVIK_DOCDIR}/changelog")
compress("${root}/${CPACK_GRAVIK_DOCDIR}/changelog")

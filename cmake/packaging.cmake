# SPDX-License-Identifier: MIT
# The licence that goes with every copy, and the Debian package that
# `cpack -G DEB` makes in a build directory from what `cmake --install`
# installs, in the form Debian holds it.

gravik_install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} RENAME copyright)

set(GRAVIK_PACKAGE_MAINTAINER "the gravik authors <gravik@ferrow.example>" CACHE STRING
    "Maintainer named in the Debian package, as: name <address>")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "print or check BLAKE2b checksums")
set(CPACK_PACKAGE_DESCRIPTION
    "gravik hashes files or standard input with BLAKE2b (RFC 7693) at any digest
length from 8 to 512 bits, and writes one checksum line per file, in a plain
or a tagged form. With --check it reads such lines back, hashes every listed
file again, and reports each one as OK, FAILED or FAILED open or read.")
# The program reads its catalogues under the prefix it was built for.
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${GRAVIK_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${GRAVIK_HOME_PAGE})
# The dependencies come from the libraries the binary links (dpkg-shlibdeps).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# What a Debian package holds that an install does not: a stripped program,
# compressed manuals, and a changelog made from the release notes.
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/debian_files.cmake)
set(CPACK_GRAVIK_STRIP ${CMAKE_STRIP})
set(CPACK_GRAVIK_BINDIR ${CMAKE_INSTALL_BINDIR})
set(CPACK_GRAVIK_NEWS ${PROJECT_SOURCE_DIR}/NEWS.md)
set(CPACK_GRAVIK_DOCDIR ${CMAKE_INSTALL_DOCDIR})
set(CPACK_GRAVIK_COMPRESSED_DIRS ${CMAKE_INSTALL_MANDIR} ${CMAKE_INSTALL_INFODIR})
# The same bytes from every build of one commit: file times from the
# commit, or the release date of NEWS.md outside a git checkout.
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/package_time.cmake)
set(CPACK_GRAVIK_SOURCE_DIR ${PROJECT_SOURCE_DIR})
set(CPACK_GRAVIK_RELEASE_DATE ${GRAVIK_RELEASE_DATE})
include(CPack)

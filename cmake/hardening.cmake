# SPDX-License-Identifier: MIT
# Hardening of every program built here: stack protector, stack clash and
# control-flow protection, fortified library calls, PIE, and relocations
# made read-only after immediate binding. Each flag is used only when the
# compiler and linker take it for this target.
#
# The builder's flags stay in charge: ours go before CXXFLAGS, CPPFLAGS and
# LDFLAGS on the command line, so the later flag of a pair wins, and what a
# builder decides in its own flags (the fortify level, PIE or not) is left
# to it, since defining _FORTIFY_SOURCE twice would warn.
include(CheckCXXCompilerFlag)
include(CheckLinkerFlag)
include(CheckPIESupported)

option(GRAVIK_HARDEN "Build with stack protection, fortified calls, PIE and immediate binding" ON)

# CMake takes CXXFLAGS and LDFLAGS from the environment of the first
# configure, but never CPPFLAGS; it is taken the same way here.
set(GRAVIK_CPPFLAGS "$ENV{CPPFLAGS}" CACHE STRING
    "Preprocessor flags of the builder (CPPFLAGS when first configured)")
set(builder_flags "${GRAVIK_CPPFLAGS} ${CMAKE_CXX_FLAGS}")

set(hardening_compile_flags "")
set(hardening_link_flags "")
if(GRAVIK_HARDEN)
  foreach(flag IN ITEMS -fstack-protector-strong -fstack-clash-protection -fcf-protection)
    string(MAKE_C_IDENTIFIER "GRAVIK_CXX_HAS${flag}" supported)
    check_cxx_compiler_flag(${flag} ${supported})
    if(${supported})
      string(APPEND hardening_compile_flags " ${flag}")
    endif()
  endforeach()

  check_linker_flag(CXX "-Wl,-z,relro,-z,now" GRAVIK_LINKER_HAS_BIND_NOW)
  if(GRAVIK_LINKER_HAS_BIND_NOW)
    string(APPEND hardening_link_flags " -Wl,-z,relro,-z,now")
  endif()

  if(NOT builder_flags MATCHES "(^| )-f?no-pie( |$)|(^| )-fno-PIE( |$)")
    check_pie_supported(LANGUAGES CXX)
    if(CMAKE_CXX_LINK_PIE_SUPPORTED)
      set(CMAKE_POSITION_INDEPENDENT_CODE ON)
    endif()
  endif()

  # The library's checks need optimisation: the optimised build types, or
  # a builder's -O. Sanitizer builds check every access themselves, which
  # the fortified calls would partly hide from them.
  if(NOT GRAVIK_SANITIZE AND NOT builder_flags MATCHES "_FORTIFY_SOURCE")
    if(builder_flags MATCHES "(^| )-O([1-3gsz]|fast)?( |$)")
      add_compile_definitions(_FORTIFY_SOURCE=2)
    else()
      add_compile_definitions($<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:_FORTIFY_SOURCE=2>)
    endif()
  endif()
endif()

string(STRIP "${hardening_compile_flags} ${GRAVIK_CPPFLAGS} ${CMAKE_CXX_FLAGS}" CMAKE_CXX_FLAGS)
string(STRIP "${hardening_link_flags} ${CMAKE_EXE_LINKER_FLAGS}" CMAKE_EXE_LINKER_FLAGS)

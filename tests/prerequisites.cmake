# SPDX-License-Identifier: MIT
# What some tests need beyond the build: locales, programs, processor
# features and kinds of build. A test that lacks one skips, saying why; this
# prints, at configure time, one summary of what is missing here and which
# tests will therefore skip, named as ctest names them (* for any text).
#
# One line per condition at the end of this file. The checks run at every
# configure, so the summary follows what is installed now.

set_property(GLOBAL PROPERTY gravik_test_skips "")
set_property(GLOBAL PROPERTY gravik_test_install_hint OFF)

# gravik_test_needs(AVAILABLE WHAT TEST...): when AVAILABLE is false, WHAT
# is missing and the tests will skip.
function(gravik_test_needs available what)
  if(NOT available)
    set_property(GLOBAL APPEND PROPERTY gravik_test_skips "${what}:")
    foreach(test IN LISTS ARGN)
      set_property(GLOBAL APPEND PROPERTY gravik_test_skips "    ${test}")
    endforeach()
  endif()
endfunction()

# The same for what can be installed, which the summary then points to the
# README for.
function(gravik_test_needs_installed available what)
  gravik_test_needs("${available}" "${what}" ${ARGN})
  if(NOT available)
    set_property(GLOBAL PROPERTY gravik_test_install_hint ON)
  endif()
endfunction()

# A locale as the tests ask for it: by name, taken by the C library only
# when installed, with this character set.
function(gravik_test_needs_locale name charmap)
  execute_process(COMMAND env LC_ALL=${name} locale charmap
                  OUTPUT_VARIABLE found OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  string(COMPARE EQUAL "${found}" "${charmap}" available)
  gravik_test_needs_installed("${available}" "the locale ${name}" ${ARGN})
endfunction()

# A program at the path the tests run it from.
function(gravik_test_needs_program path package)
  get_filename_component(name ${path} NAME)
  get_filename_component(dir ${path} DIRECTORY)
  find_program(program_found ${name} PATHS ${dir} NO_DEFAULT_PATH NO_CACHE)
  gravik_test_needs_installed("${program_found}" "${path} (Debian package ${package})" ${ARGN})
endfunction()

# A processor feature as the kernel reports it, such as avx2.
function(gravik_test_needs_cpu feature)
  set(flags "")
  if(EXISTS /proc/cpuinfo)
    file(STRINGS /proc/cpuinfo flags REGEX "^flags[ \t]*:" LIMIT_COUNT 1)
  endif()
  string(REGEX MATCH "[ \t]${feature}( |$)" available "${flags}")
  gravik_test_needs("${available}" "${feature} on this processor" ${ARGN})
endfunction()

function(gravik_test_print_summary)
  get_property(skips GLOBAL PROPERTY gravik_test_skips)
  if(NOT skips)
    message(STATUS "Tests: nothing they need is missing, so none will skip")
    return()
  endif()
  message(STATUS "Tests that will skip, for want of:")
  foreach(skip IN LISTS skips)
    message(STATUS "  ${skip}")
  endforeach()
  get_property(install_hint GLOBAL PROPERTY gravik_test_install_hint)
  if(install_hint)
    message(STATUS "README.md says how to install what is missing.")
  endif()
endfunction()

get_target_property(core_definitions gravik_core INTERFACE_COMPILE_DEFINITIONS)
if(NOT core_definitions)
  set(core_definitions "")
endif()
foreach(variant SCALAR_X86_64 AVX2 AVX512 AVX2_LANES AVX512_LANES)
  if("GRAVIK_COMPRESS_${variant}" IN_LIST core_definitions)
    set(${variant}_built ON)
  endif()
endforeach()
if(NOT GRAVIK_SANITIZE)
  set(no_asan ON)
endif()
# Optimising is what the >4 GiB test asks for, from the build type or from
# the builder's flags; sanitizers would make it take minutes.
string(TOUPPER "${CMAKE_BUILD_TYPE}" build_type)
if("${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_${build_type}}" MATCHES "(^| )-O([1-3gsz]|fast)?( |$)"
   AND NOT GRAVIK_SANITIZE AND NOT GRAVIK_TSAN)
  set(optimised_plain ON)
endif()

gravik_test_needs_locale(en_US.UTF-8 UTF-8
  quote_text_test.utf8_locale_uses_curved_marks locales/quote_styles.*/en_US_UTF_8
  help.translation_bugs_line_depends_on_the_message_locale
  length_argument.is_refused_with_the_quoted_argument)
gravik_test_needs_locale(de_DE.UTF-8 UTF-8 l10n_test.*)
gravik_test_needs_locale(zh_CN.GB18030 GB18030
  quote_text_test.gb18030_locale_uses_its_own_marks locales/quote_styles.*/zh_CN_GB18030
  shell_styles.every_result_reads_back_as_the_same_bytes
  every_style.any_text_gives_one_result_at_every_capacity
  locale_quote_mark.untranslated_marks_follow_the_character_set)
gravik_test_needs_program(/usr/bin/python3 python3
  growing_file_test.appended_file_gives_the_digest_of_what_was_read
  keyed_oracle_test.*
  large_file_test.sparse_file_past_4_gib)
gravik_test_needs_program(/usr/bin/groff groff-base man_page.renders_without_warnings)
gravik_test_needs_program(/usr/bin/info info info_manual.has_the_node_that_the_help_text_names)
gravik_test_needs_installed("${GRAVIK_MAKEINFO}" "makeinfo (Debian package texinfo), so no info manual"
  info_manual.has_the_node_that_the_help_text_names)
gravik_test_needs_program(/usr/bin/tmux tmux
  interactive_bash_test.tab_completes_options_and_file_names_as_typed)
gravik_test_needs_program(/usr/bin/zsh zsh
  option_lists.zsh_and_fish_completions_offer_each_option_with_its_help_description)
gravik_test_needs_program(/usr/bin/fish fish
  option_lists.zsh_and_fish_completions_offer_each_option_with_its_help_description)
# A compression variant left out of the build has no tests at all; one the
# processor lacks has its tests skip.
gravik_test_needs("${SCALAR_X86_64_built}"
  "the scalar assembly compression in the build (GRAVIK_VECTOR on x86-64)"
  variants/*.*/scalar_x86_64)
gravik_test_needs("${AVX2_built}" "the AVX2 compression in the build (GRAVIK_VECTOR on x86-64)"
  variants/*.*/avx2)
gravik_test_needs_cpu(avx2 variants/*.*/avx2)
gravik_test_needs("${AVX512_built}"
  "the AVX-512 compression in the build (GRAVIK_VECTOR on x86-64, a compiler with AVX-512)"
  variants/*.*/avx512)
gravik_test_needs_cpu(avx512f variants/*.*/avx512)
gravik_test_needs_cpu(avx512vl variants/*.*/avx512)
gravik_test_needs("${optimised_plain}" "an optimised build without sanitizers"
  large_file_test.sparse_file_past_4_gib)
gravik_test_needs("${no_asan}" "a build without AddressSanitizer"
  check_test.line_beyond_memory_is_fatal)
gravik_test_needs("${AVX2_LANES_built}"
  "the AVX2 multi-message compression in the build (GRAVIK_VECTOR on x86-64)"
  lanes/*.*/avx2_lanes)
gravik_test_needs_cpu(avx2 lanes/*.*/avx2_lanes)
gravik_test_needs("${AVX512_LANES_built}"
  "the AVX-512 multi-message compression in the build (GRAVIK_VECTOR, a compiler with AVX-512)"
  lanes/*.*/avx512_lanes)
gravik_test_needs_cpu(avx512f lanes/*.*/avx512_lanes)
gravik_test_needs_cpu(avx512vl lanes/*.*/avx512_lanes)

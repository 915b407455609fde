# SPDX-License-Identifier: MIT
# What some tests need beyond the build: locales, programs, processor
# features, processors, and kinds of build. A test that lacks one skips,
# saying why. This file is the one list of those needs, named as ctest
# names the tests (* for any text). From it the configure prints one
# summary of what is missing here and which tests will therefore skip;
# it writes the README's table of skips (tests/skips.md in the build tree,
# which a test compares with README.md) and the needs with what is missing
# for tests/check_skips.cmake (tests/skips.cmake), which compares them with
# the tests that skipped in a run of ctest.
#
# One line per need at the end of this file. The checks run at every
# configure, so the summary follows what is installed now.

set_property(GLOBAL PROPERTY gravik_test_needs "")
set_property(GLOBAL PROPERTY gravik_test_install_hint OFF)

# gravik_test_needs(AVAILABLE WHAT TEST...): when AVAILABLE is false, WHAT
# is missing and the tests will skip. AVAILABLE may also be RUNTIME, for a
# need that tests/check_skips.cmake looks at when it runs, here the
# processors: it is missing now when RUNTIME_MISSING is set. With
# NOT_BUILT, the tests are not in this build at all.
function(gravik_test_needs available what)
  cmake_parse_arguments(PARSE_ARGV 2 need "RUNTIME_MISSING;NOT_BUILT" "" "")
  get_property(needs GLOBAL PROPERTY gravik_test_needs)
  list(LENGTH needs index)
  set_property(GLOBAL APPEND PROPERTY gravik_test_needs ${index})
  if(available STREQUAL "RUNTIME")
    set(state runtime)
    set(missing ${need_RUNTIME_MISSING})
  elseif(available)
    set(state available)
    set(missing OFF)
  else()
    set(state missing)
    set(missing ON)
  endif()
  set_property(GLOBAL PROPERTY gravik_test_need_${index}_what "${what}")
  set_property(GLOBAL PROPERTY gravik_test_need_${index}_state ${state})
  set_property(GLOBAL PROPERTY gravik_test_need_${index}_missing ${missing})
  set_property(GLOBAL PROPERTY gravik_test_need_${index}_tests ${need_UNPARSED_ARGUMENTS})
  set_property(GLOBAL PROPERTY gravik_test_need_${index}_not_built ${need_NOT_BUILT})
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

# A processor feature as the kernel reports it, such as avx2, for the
# tests of code that BUILT says is in the build: without the code there
# are no such tests, and none skips.
function(gravik_test_needs_cpu feature built)
  set(flags "")
  if(EXISTS /proc/cpuinfo)
    file(STRINGS /proc/cpuinfo flags REGEX "^flags[ \t]*:" LIMIT_COUNT 1)
  endif()
  string(REGEX MATCH "[ \t]${feature}( |$)" available "${flags}")
  if(built)
    gravik_test_needs("${available}" "${feature} on this processor" ${ARGN})
  else()
    gravik_test_needs(ON "${feature} on this processor" NOT_BUILT ${ARGN})
  endif()
endfunction()

# `count` processors in the affinity mask (two: what the program needs
# for worker threads): counted by nproc, here for the summary, and again
# where the tests run.
function(gravik_test_needs_processors count word)
  execute_process(COMMAND nproc OUTPUT_VARIABLE processors OUTPUT_STRIP_TRAILING_WHITESPACE)
  set(few OFF)
  if(processors LESS count)
    set(few ON)
  endif()
  if(few)
    gravik_test_needs(RUNTIME "${word} processors in the affinity mask" RUNTIME_MISSING ${ARGN})
  else()
    gravik_test_needs(RUNTIME "${word} processors in the affinity mask" ${ARGN})
  endif()
endfunction()

# The needs in order, with those of the same WHAT together: the indexes of
# the first of each into `out`.
function(gravik_test_distinct_needs out)
  get_property(needs GLOBAL PROPERTY gravik_test_needs)
  set(seen "")
  set(firsts "")
  foreach(index IN LISTS needs)
    get_property(what GLOBAL PROPERTY gravik_test_need_${index}_what)
    if(NOT what IN_LIST seen)
      list(APPEND seen "${what}")
      list(APPEND firsts ${index})
    endif()
  endforeach()
  set(${out} ${firsts} PARENT_SCOPE)
endfunction()

# The tests of every need with this WHAT, into `out`; with MISSING_ONLY,
# of those missing now.
function(gravik_test_tests_of what out)
  cmake_parse_arguments(PARSE_ARGV 2 of "MISSING_ONLY" "" "")
  get_property(needs GLOBAL PROPERTY gravik_test_needs)
  set(tests "")
  foreach(index IN LISTS needs)
    get_property(other GLOBAL PROPERTY gravik_test_need_${index}_what)
    get_property(missing GLOBAL PROPERTY gravik_test_need_${index}_missing)
    if(other STREQUAL what AND (missing OR NOT of_MISSING_ONLY))
      get_property(some GLOBAL PROPERTY gravik_test_need_${index}_tests)
      list(APPEND tests ${some})
    endif()
  endforeach()
  list(REMOVE_DUPLICATES tests)
  set(${out} ${tests} PARENT_SCOPE)
endfunction()

function(gravik_test_print_summary)
  gravik_test_distinct_needs(firsts)
  set(lines "")
  foreach(index IN LISTS firsts)
    get_property(what GLOBAL PROPERTY gravik_test_need_${index}_what)
    gravik_test_tests_of("${what}" tests MISSING_ONLY)
    if(tests)
      list(APPEND lines "  ${what}:")
      foreach(test IN LISTS tests)
        list(APPEND lines "      ${test}")
      endforeach()
    endif()
  endforeach()
  if(NOT lines)
    message(STATUS "Tests: nothing they need is missing, so none will skip")
    return()
  endif()
  message(STATUS "Tests that will skip, for want of:")
  foreach(line IN LISTS lines)
    message(STATUS "${line}")
  endforeach()
  get_property(install_hint GLOBAL PROPERTY gravik_test_install_hint)
  if(install_hint)
    message(STATUS "README.md says how to install what is missing.")
  endif()
endfunction()

# tests/skips.md, the README's table: every need and its tests.
# tests/skips.cmake, for tests/check_skips.cmake: the tests that skip for
# want of what is missing here (GRAVIK_SKIPS), those that skip on one
# processor (GRAVIK_SKIPS_ON_ONE_PROCESSOR), and every name the needs give
# of tests in this build (GRAVIK_SKIP_NAMES).
function(gravik_test_write_needs)
  gravik_test_distinct_needs(firsts)
  set(table "| for want of | these tests skip |\n|---|---|\n")
  set(skips "")
  set(one_processor "")
  set(names "")
  foreach(index IN LISTS firsts)
    get_property(what GLOBAL PROPERTY gravik_test_need_${index}_what)
    get_property(state GLOBAL PROPERTY gravik_test_need_${index}_state)
    gravik_test_tests_of("${what}" tests)
    list(JOIN tests "`, `" shown)
    string(APPEND table "| ${what} | `${shown}` |\n")
    if(state STREQUAL "runtime")
      list(APPEND one_processor ${tests})
    else()
      gravik_test_tests_of("${what}" missing_tests MISSING_ONLY)
      list(APPEND skips ${missing_tests})
    endif()
  endforeach()
  get_property(needs GLOBAL PROPERTY gravik_test_needs)
  foreach(index IN LISTS needs)
    get_property(not_built GLOBAL PROPERTY gravik_test_need_${index}_not_built)
    if(NOT not_built)
      get_property(tests GLOBAL PROPERTY gravik_test_need_${index}_tests)
      list(APPEND names ${tests})
    endif()
  endforeach()
  list(REMOVE_DUPLICATES names)
  file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/skips.md "${table}")
  file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/skips.cmake
       "set(GRAVIK_SKIPS \"${skips}\")\n"
       "set(GRAVIK_SKIPS_ON_ONE_PROCESSOR \"${one_processor}\")\n"
       "set(GRAVIK_SKIP_NAMES \"${names}\")\n")
endfunction()

get_target_property(core_definitions gravik_blake2b INTERFACE_COMPILE_DEFINITIONS)
if(NOT core_definitions)
  set(core_definitions "")
endif()
foreach(variant AVX2 AVX512 AVX2_LANES AVX512_LANES)
  if("GRAVIK_COMPRESS_${variant}" IN_LIST core_definitions)
    set(${variant}_built ON)
  endif()
endforeach()
if(NOT GRAVIK_SANITIZE)
  set(no_asan ON)
  if(NOT GRAVIK_TSAN)
    set(no_sanitizer ON)
  endif()
endif()
# Optimising is what the >4 GiB test asks for, from the build type or from
# the builder's flags; sanitizers would make it take minutes.
string(TOUPPER "${CMAKE_BUILD_TYPE}" build_type)
if("${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_${build_type}}" MATCHES "(^| )-O([1-3gsz]|fast)?( |$)"
   AND NOT GRAVIK_SANITIZE AND NOT GRAVIK_TSAN)
  set(optimised_plain ON)
endif()

gravik_test_needs_locale(C.UTF-8 UTF-8
  quote_name_test.printable_characters_of_the_locale_stay_bare
  quote_name_test.errno_survives_a_failed_decoding
  locale_chars_test.only_c_and_posix_count_as_the_c_locale
  locale_chars_test.other_locales_report_bad_sequences
  locales/quote_styles.*/C_UTF_8
  shell_styles.every_result_reads_back_as_the_same_bytes
  every_style.any_text_gives_one_result_at_every_capacity
  locale_quote_mark.untranslated_marks_follow_the_character_set
  help.translation_bugs_line_depends_on_the_message_locale)
gravik_test_needs_locale(en_US.UTF-8 UTF-8
  quote_text_test.utf8_locale_uses_curved_marks locales/quote_styles.*/en_US_UTF_8
  help.translation_bugs_line_depends_on_the_message_locale
  length_argument.is_refused_with_the_quoted_argument)
gravik_test_needs_locale(de_DE.UTF-8 UTF-8 l10n_test.*
  jobs_threads_test.messages_are_translated_under_a_small_descriptor_limit)
gravik_test_needs_locale(zh_CN.GB18030 GB18030
  quote_text_test.gb18030_locale_uses_its_own_marks locales/quote_styles.*/zh_CN_GB18030
  shell_styles.every_result_reads_back_as_the_same_bytes
  every_style.any_text_gives_one_result_at_every_capacity
  locale_quote_mark.untranslated_marks_follow_the_character_set)
gravik_test_needs_program(/usr/bin/python3 python3
  growing_file_test.appended_file_gives_the_digest_of_what_was_read
  keyed_oracle_test.*
  large_file_test.sparse_file_past_4_gib
  mutation_harness.reads_judges_and_counts)
gravik_test_needs_program(/usr/bin/groff groff-base man_page.renders_without_warnings)
gravik_test_needs_program(/usr/bin/info info info_manual.has_the_node_that_the_help_text_names)
gravik_test_needs_installed("${GRAVIK_MAKEINFO}" "makeinfo (Debian package texinfo), so no info manual"
  info_manual.has_the_node_that_the_help_text_names
  install_test.into_the_system_registers_the_manual_and_uninstalls_all_it_made)
gravik_test_needs_program(/usr/bin/install-info install-info
  install_test.into_the_system_registers_the_manual_and_uninstalls_all_it_made)
gravik_test_needs_program(/usr/bin/tmux tmux
  interactive_bash_test.tab_completes_options_and_file_names_as_typed)
gravik_test_needs_program(/usr/bin/zsh zsh
  option_lists.zsh_and_fish_completions_offer_each_option_with_its_help_description)
gravik_test_needs_program(/usr/bin/fish fish
  option_lists.zsh_and_fish_completions_offer_each_option_with_its_help_description)
# A compression variant left out of the build has no tests at all, so none
# of its tests skips; one the processor lacks has its tests skip.
gravik_test_needs_cpu(avx2 "${AVX2_built}" variants/*.*/avx2)
gravik_test_needs_cpu(avx2 "${AVX2_LANES_built}" lanes/*.*/avx2_lanes lanes/*.*/avx2_lanes_x2
  lanes_alone_test.the_files_after_the_oldest_are_opened_before_it_is_closed lanes_clock.*)
foreach(feature avx512f avx512vl)
  gravik_test_needs_cpu(${feature} "${AVX512_built}" variants/*.*/avx512)
  gravik_test_needs_cpu(${feature} "${AVX512_LANES_built}" lanes/*.*/avx512_lanes
    lanes/*.*/avx512_lanes_x2)
endforeach()
gravik_test_needs("${optimised_plain}" "an optimised build without sanitizers"
  large_file_test.sparse_file_past_4_gib)
gravik_test_needs("${no_asan}" "a build without AddressSanitizer"
  check_test.line_beyond_memory_is_fatal)
gravik_test_needs("${no_sanitizer}" "a build without sanitizers"
  jobs_test.any_number_of_jobs_keeps_within_the_address_space_of_one
  thread_plan_test.workers_take_at_most_half_of_the_address_space_left
  thread_plan_test.under_a_limit_on_the_address_space_a_walk_lists_nothing_ahead)
if(NOT GRAVIK_TSAN)
  set(no_tsan ON)
endif()
gravik_test_needs("${no_tsan}"
  "a build without ThreadSanitizer, whose record of descriptors is one for the process"
  job_queue.a_worker_with_a_table_of_its_own_sees_none_of_its_creators_descriptors
  hash_file_test.a_thread_with_a_table_of_its_own_reads_a_walks_files_through_copies
  window_descriptors.workers_start_only_where_a_table_holds_a_file_in_each_lane)
gravik_test_needs("${no_tsan}"
  "a build without ThreadSanitizer, where a run held at a worker's read is not yet reliable"
  waits_test.lines_ready_go_out_before_the_wait_for_a_file_a_worker_hashes
  waits_test.a_run_that_waits_takes_no_processor_time)
# A test of lanes on the one thread, built only with a row of lanes.
if(AVX2_LANES_built OR AVX512_LANES_built)
  gravik_test_needs("${no_sanitizer}" "a build without sanitizers"
    lanes_alone_test.the_files_after_the_oldest_are_opened_before_it_is_closed)
else()
  gravik_test_needs(ON "a build without sanitizers" NOT_BUILT
    lanes_alone_test.the_files_after_the_oldest_are_opened_before_it_is_closed)
endif()
gravik_test_needs_processors(2 two
  job_queue.a_worker_starts_away_from_its_creator_then_takes_the_whole_mask
  recursive_test.files_of_many_directories_of_the_same_names_are_hashed_ahead_right
  jobs_threads_test.workers_start_for_large_files_within_the_jobs_and_processors
  recursive_test.more_than_one_job_starts_a_thread_to_list_directories
  worker_faults_test.failures_ahead_are_retried_at_the_turn_or_reported_as_one_job_does
  job_queue.a_worker_leaves_the_processor_of_the_submitter
  worker_faults_test.a_worker_held_in_an_open_holds_back_no_line
  worker_faults_test.a_failed_close_ahead_is_reported_while_its_worker_is_held
  thread_plan_test.no_more_threads_run_than_the_mask_has_processors
  thread_plan_test.a_cpu_quota_bounds_the_workers_as_processors_do
  thread_plan_test.workers_take_at_most_half_of_the_address_space_left
  thread_plan_test.a_short_run_of_tiny_files_starts_no_thread
  thread_plan_test.a_run_of_many_small_files_starts_workers_after_its_time_alone
  walk_budget_test.*
  thread_plan_test.under_a_limit_on_the_address_space_a_walk_lists_nothing_ahead
  window_descriptors.workers_start_only_where_a_table_holds_a_file_in_each_lane
  worker_start_test.*
  waits_test.a_fifo_s_writer_is_let_in_only_at_its_turn
  waits_test.lines_ready_go_out_before_the_wait_for_a_file_a_worker_hashes
  waits_test.a_run_that_waits_takes_no_processor_time
  waits_test.check_mode_reads_ahead_after_its_first_mebibyte_of_list_text)
gravik_test_needs_processors(3 three
  worker_start_test.the_printing_thread_hashes_what_a_refused_worker_would_have)

// SPDX-License-Identifier: MIT
#include "driver/run.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <error.h>

#include "check/check_list.h"
#include "driver/generate.h"
#include "driver/globals.h"
#include "driver/key_file.h"
#include "engine/file_identity.h"
#include "engine/stream.h"
#include "lib/i18n.h"
#include "lib/output_blocks.h"
#include "lib/progress.h"
#include "parallel/hash_window.h"
#include "parallel/worker_plan.h"
#include "sources/operand_source.h"

namespace {

// Each operand names a list; a read of names that may wait comes after
// every report that is ready.
bool check_lists(operand_source *source, hash_window *window, const standard_files &standard)
{
    bool names_on_stdin = names_on_standard_input(*source);
    bool all_ok = true;
    for (;;) {
        if (names_may_wait(*source))
            output_before_wait();
        source_step step = next_operand(source, true);
        if (step == source_step::end)
            break;
        if (step == source_step::problem) {
            report_source_problem(*source);
            all_ok = false;
            continue;
        }
        const operand &list = source->current;
        list_verdict verdict = check_list(list.name, window, standard, names_on_stdin);
        if (verdict == list_verdict::standard_input)
            report_standard_input_operand(*source, list.number);
        all_ok &= verdict == list_verdict::passed;
    }
    return all_ok;
}

bool run_all(const run_options &options, operand_source *source, const standard_files &standard)
{
    window_workers workers = plan_file_workers(options.jobs, standard);
    output_choose_blocks(workers.workers > 0);
    hash_window window = hash_window_open(workers, {run_key, run_key_len}, options.progress);
    // Standard input holds the names: no name may be it.
    if (names_on_standard_input(*source))
        window.refused = &standard;
    bool all_ok = options.check ? check_lists(source, &window, standard)
                                : generate(options, source, &window);
    hash_window_close(&window);
    // Written now, so that a write that fails shows at exit as it does when
    // every line is written as it comes.
    output_before_wait();
    return all_ok;
}

}  // namespace

// The key is read before any operand, once the options have passed. An
// empty file of names hashes nothing.
int run_operands(const run_options &options, int count, char *const *operands)
{
    if (options.key_file != nullptr)
        read_key_file(options.key_file);
    // Lists and names are told apart from the run's own files by identity.
    standard_files standard = find_standard_files();
    // From here on, `progress` says whether the line is drawn.
    run_options run = options;
    run.progress = progress_start(options.progress);
    operand_source source;
    bool all_ok = open_operand_source(&source, count, operands, run.files0_from, run.recursive,
                                      standard);
    if (all_ok) {
        all_ok = run_all(run, &source, standard);
        all_ok = close_operand_source(&source) && all_ok;
    }
    progress_end();
    wipe_run_key();
    if (stdin_used && close_stream_synced(stdin) != 0)
        error(EXIT_FAILURE, errno, "%s", _("standard input"));
    return all_ok ? EXIT_SUCCESS : EXIT_FAILURE;
}

// SPDX-License-Identifier: MIT
#include "driver/run.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <climits>
#include <error.h>
#include <sys/stat.h>
#include <unistd.h>

#include "check/check_list.h"
#include "driver/generate.h"
#include "driver/globals.h"
#include "driver/key_file.h"
#include "driver/name_stream.h"
#include "driver/workers.h"
#include "engine/file_identity.h"
#include "engine/hash_window.h"
#include "engine/stream.h"
#include "lib/i18n.h"
#include "lib/progress.h"

namespace {

// The operands of the run: those of the command line, or the names read
// from a file.
struct operand_list {
    char *const *listed;
    int count;
    int next;
    name_stream *names;  // null: the command line's
};

// The next operand, in *name until the next call; a problem, or a wait for
// the writer of the names when that may not wait, comes only from names
// read from a file.
name_step next_operand(operand_list *operands, const char **name, bool may_wait)
{
    if (operands->names != nullptr) {
        name_step step = read_name(operands->names, may_wait);
        *name = operands->names->reader.text;
        return step;
    }
    if (operands->next == operands->count)
        return name_step::end;
    *name = operands->listed[operands->next++];
    return name_step::name;
}

// Lines that are ready are written before a wait for more names, so a slow
// writer of names holds nothing back. How many files there are is known
// from the start when each operand given is one; from a walk or a file of
// names, once they have ended.
bool generate(const run_options &options, operand_list *operands, hash_window *window)
{
    generation gen = start_generation(options, window, operands->names);
    if (!options.recursive && operands->names == nullptr)
        hash_window_expect(window, static_cast<uint64_t>(operands->count));
    const char *name;
    for (;;) {
        bool may_wait = hash_window_pending(*window) == 0;
        if (may_wait && operands->names != nullptr)
            hash_window_before_wait(*window);
        name_step step = next_operand(operands, &name, may_wait);
        if (step == name_step::end)
            break;
        if (step == name_step::name) {
            generate_operand(&gen, name);
            continue;
        }
        write_pending_lines(&gen);
        if (step == name_step::problem) {
            report_name_problem(*operands->names);
            gen.all_ok = false;
        }
    }
    hash_window_expect(window, 0);
    return end_generation(&gen);
}

bool check_lists(operand_list *operands, hash_window *window, const standard_files &standard)
{
    bool names_on_stdin = operands->names != nullptr && operands->names->on_standard_input;
    bool all_ok = true;
    for (;;) {
        if (operands->names != nullptr)
            hash_window_before_wait(*window);
        const char *name;
        name_step step = next_operand(operands, &name, true);
        if (step == name_step::end)
            break;
        if (step == name_step::problem) {
            report_name_problem(*operands->names);
            all_ok = false;
            continue;
        }
        list_verdict verdict = check_list(name, window, standard, names_on_stdin);
        if (verdict == list_verdict::standard_input)
            report_standard_input_name(*operands->names, operands->names->number);
        all_ok &= verdict == list_verdict::passed;
    }
    return all_ok;
}

// A system call for each line would be the printing thread's largest cost,
// and it writes every line of every worker. Each block ends at the end of a
// line (make_room_for_line), and into a pipe one of at most PIPE_BUF bytes
// goes whole or not at all: a run killed while a slow reader holds it in a
// write leaves whole lines there too.
void write_output_in_blocks()
{
    static char output_block[1 << 16];
    struct stat out;
    bool pipe = fstat(STDOUT_FILENO, &out) == 0 && (S_ISFIFO(out.st_mode) || S_ISSOCK(out.st_mode));
    setvbuf(stdout, output_block, _IOFBF, pipe ? PIPE_BUF : sizeof output_block);
}

bool run_all(const run_options &options, operand_list *operands, const standard_files &standard)
{
    window_workers workers = plan_file_workers(options.jobs);
    if (workers.flush_before_waits)
        write_output_in_blocks();
    hash_window window = hash_window_open(workers, {run_key, run_key_len}, options.progress);
    // Standard input holds the names: no name may be it.
    if (operands->names != nullptr && operands->names->on_standard_input)
        window.refused = &standard;
    bool all_ok = options.check ? check_lists(operands, &window, standard)
                                : generate(options, operands, &window);
    hash_window_close(&window);
    // Written now, so that a write that fails shows at exit as it does when
    // every line is written as it comes.
    if (workers.flush_before_waits)
        flush_whole_lines(stdout);
    return all_ok;
}

// With no operand, standard input is hashed or checked.
bool run_listed(const run_options &options, const standard_files &standard, int count,
                char *const *operands)
{
    static char stdin_name[] = "-";
    static char *const stdin_only[] = {stdin_name};
    operand_list list = count == 0 ? operand_list{stdin_only, 1, 0, nullptr}
                                   : operand_list{operands, count, 0, nullptr};
    return run_all(options, &list, standard);
}

// An empty file of names hashes nothing.
bool run_names_from(const run_options &options, const standard_files &standard)
{
    name_stream names;
    if (!open_name_stream(&names, options.files0_from, standard))
        return false;
    operand_list list{nullptr, 0, 0, &names};
    bool all_ok = run_all(options, &list, standard);
    return close_name_stream(&names) && all_ok;
}

}  // namespace

// The key is read before any operand, once the options have passed.
int run_operands(const run_options &options, int count, char *const *operands)
{
    if (options.key_file != nullptr)
        read_key_file(options.key_file);
    // Lists and names are told apart from the run's own files by identity.
    standard_files standard = find_standard_files();
    // From here on, `progress` says whether the line is drawn.
    run_options run = options;
    run.progress = progress_start(options.progress);
    bool all_ok = run.files0_from != nullptr ? run_names_from(run, standard)
                                             : run_listed(run, standard, count, operands);
    progress_end();
    wipe_run_key();
    if (stdin_used && close_stream_synced(stdin) != 0)
        error(EXIT_FAILURE, errno, "%s", _("standard input"));
    return all_ok ? EXIT_SUCCESS : EXIT_FAILURE;
}

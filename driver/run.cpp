// SPDX-License-Identifier: MIT
#include "driver/run.h"

#include <cerrno>
#include <cstdlib>
#include <error.h>

#include "check/check_list.h"
#include "driver/globals.h"
#include "driver/output.h"
#include "driver/workers.h"
#include "engine/hash_ahead.h"
#include "engine/stream.h"
#include "lib/i18n.h"

namespace {

struct line_form {
    bool tag;
    char mode_char;
};

// The checksum line of the oldest operand, once its file is hashed; false
// when it could not be (the diagnostic is already out).
bool write_oldest(hash_window *window, const line_form &form)
{
    finished_entry entry = hash_window_finish(window);
    if (!entry.ok)
        return false;
    write_checksum_line(entry.job->name, entry.job->digest, form.tag, form.mode_char);
    return true;
}

// Lines come out in operand order, however many files are hashed ahead.
bool generate(const run_options &options, int count, char *const *operands)
{
    line_form form{options.tag, options.mode == input_mode::binary ? '*' : ' '};
    hash_window window = hash_window_open(file_workers);
    bool all_ok = true;
    for (int i = 0; i < count; i++) {
        if (hash_window_full(window))
            all_ok &= write_oldest(&window, form);
        hash_window_add(&window, operands[i], digest_bits / 8);
    }
    while (hash_window_pending(window) > 0)
        all_ok &= write_oldest(&window, form);
    hash_window_close(&window);
    return all_ok;
}

bool check_lists(int count, char *const *operands)
{
    bool all_ok = true;
    for (int i = 0; i < count; i++)
        all_ok &= check_list(operands[i]);
    return all_ok;
}

}  // namespace

int run_operands(const run_options &options, int count, char *const *operands)
{
    static char stdin_name[] = "-";
    static char *const stdin_only[] = {stdin_name};
    if (count == 0) {
        count = 1;
        operands = stdin_only;
    }
    start_file_workers(options.jobs);
    bool all_ok = options.check ? check_lists(count, operands) : generate(options, count, operands);
    stop_file_workers();

    if (stdin_used && close_stream_synced(stdin) != 0)
        error(EXIT_FAILURE, errno, "%s", _("standard input"));
    return all_ok ? EXIT_SUCCESS : EXIT_FAILURE;
}

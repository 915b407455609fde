// SPDX-License-Identifier: MIT
#include "check/check_list.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <error.h>

#include "check/list_summary.h"
#include "check/outcome.h"
#include "check/parse_line.h"
#include "driver/globals.h"
#include "engine/blake2b.h"
#include "engine/file_identity.h"
#include "parallel/hash_window.h"
#include "engine/hash_file.h"
#include "engine/line_reader.h"
#include "engine/stream.h"
#include "lib/i18n.h"
#include "lib/output_blocks.h"
#include "lib/quote.h"
#include "lib/xalloc.h"

namespace {

struct list_source {
    FILE *stream;
    bool is_stdin;
    const char *display_name;  // the operand, or the translated "standard input"
    bool refuses_stdin;        // a line naming standard input is improperly formatted
};

list_verdict open_list(const char *name, const standard_files &standard, bool names_on_stdin,
                       list_source *list)
{
    FILE *stream = stdin;
    const char *display_name = name;
    if (is_stdin_name(name)) {
        stdin_used = true;
        display_name = _("standard input");
    } else if ((stream = open_input_stream(name, "r")) == nullptr) {
        error(0, errno, "%s", quote_name(name));
        return list_verdict::failed;
    }
    input_role role = role_of_descriptor(fileno(stream), standard);
    if (role == input_role::output)
        error(0, 0, _("%s: input file is output file"), quote_name(display_name));
    bool refused = role == input_role::output || (role == input_role::standard_input &&
                                                  names_on_stdin && stream != stdin);
    if (refused) {
        if (stream != stdin)
            close_stream_synced(stream);
        return role == input_role::output ? list_verdict::failed : list_verdict::standard_input;
    }
    *list = {stream, stream == stdin, display_name,
             names_on_stdin || stream == stdin || role == input_role::standard_input};
    return list_verdict::passed;
}

void count_improper(const list_source &list, uint64_t line_number, list_counts *counts)
{
    counts->improper++;
    if (opt_warn)
        error(0, 0, _("%s: %llu: improperly formatted %s checksum line"),
              quote_name(list.display_name), static_cast<unsigned long long>(line_number),
              hash_algorithm_name);
}

// List text held for lines whose reports are still to come, beyond the
// line being read. It keeps every worker fed on lists of long names, and
// bounds what reading ahead costs whatever the lines hold: a line that does
// not fit is read once the lines before it are reported.
constexpr size_t read_ahead_bytes = 1 << 20;

// The lines of one list between reading and reporting, each in the slot of
// the window that hashes its file, in list order: its number, its digest
// text (none for an improperly formatted line) and, for an accepted line
// that waits for its report while later lines are read, a copy of its text,
// into which its name and digest text point. A line without a copy is
// reported before the next is read; without workers nothing is held, so
// each line is reported before the next is read.
struct list_reader {
    const list_source *list;
    list_counts *counts;
    hash_window *window;
    line_reader line;
    size_t held;    // bytes of text held by the lines waiting for their reports
    size_t budget;  // at most that many
};

list_reader open_reader(const list_source &list, list_counts *counts, hash_window *window)
{
    size_t budget = hash_window_reads_ahead(*window) ? read_ahead_bytes : 0;
    return {&list, counts, window, {}, 0, budget};
}

// Reports the oldest line: its improper-line warning, or its file's report.
void finish_oldest(list_reader *reader)
{
    finished_entry entry = hash_window_finish(reader->window, false);
    window_slot *line = entry.slot;
    // A line naming standard input by another name is found out only when
    // its file is opened, at its turn.
    if (line->expected_hex == nullptr || entry.standard_input) {
        count_improper(*reader->list, line->number, reader->counts);
    } else {
        report_outcome(line->job.name,
                       outcome_of(entry, line->expected_hex, line->expected_hex_len),
                       reader->counts);
        reader->counts->some_accepted = true;
    }
    reader->held -= line->held;
    line->held = 0;
    forget_text(line);
}

void finish_all(list_reader *reader)
{
    while (hash_window_pending(*reader->window) > 0)
        finish_oldest(reader);
}

// How far the next line may be read while lines wait for their reports:
// with none waiting, as far as it takes; otherwise no further than its copy
// (and the NUL after it) still fits, and without waiting for the list's
// writer (a terminal, or a pipe that is slow), so that no report is held
// back by a read that waits.
size_t room_for_line(const list_reader &reader)
{
    if (hash_window_pending(*reader.window) == 0)
        return line_room_unlimited;
    size_t free = reader.budget - reader.held;
    return free > 0 ? free - 1 : 0;
}

// Moves an accepted line's text into a copy of its own, so that it can
// wait for its report while later lines are read; false when the copy does
// not fit, or without workers.
bool hold_line(list_reader *reader, window_slot *line, size_t length, checksum_line *parsed)
{
    size_t size = length + 1;
    if (size > reader->budget - reader->held)
        return false;
    const char *text = reader->line.text;
    char *copy = keep_text(line, text, size);
    if (copy == nullptr)
        return false;
    parsed->digest_hex = copy + (parsed->digest_hex - text);
    parsed->name = copy + (parsed->name - text);
    line->held = size;
    reader->held += size;
    return true;
}

// Files are hashed at the digest length of their own line, set by the parser.
void take_line(list_reader *reader, uint64_t number)
{
    size_t length = reader->line.length;
    line_prep prep = prepare_line(reader->line.text, &length);
    if (prep == line_prep::skipped)
        return;
    window_slot *line = hash_window_next(reader->window);
    line->number = number;
    line->expected_hex = nullptr;
    checksum_line parsed;
    // A list read from standard input cannot name standard input as well.
    if (prep != line_prep::ready ||
        parse_checksum_line(reader->line.text, length, &parsed) != parse_result::accepted ||
        (reader->list->refuses_stdin && is_stdin_name(parsed.name))) {
        hash_window_add(reader->window, nullptr, {nullptr, nullptr}, 0);
        return;
    }
    bool held = hold_line(reader, line, length, &parsed);
    line->expected_hex = parsed.digest_hex;
    line->expected_hex_len = digest_hex_len;
    hash_window_add(reader->window, parsed.name, {nullptr, nullptr}, digest_bits / 8);
    if (!held)
        finish_all(reader);
}

void read_list(const list_source &list, list_counts *counts, hash_window *window)
{
    list_reader reader = open_reader(list, counts, window);
    uint64_t line_number = 1;
    for (;;) {
        if (hash_window_full(*reader.window))
            finish_oldest(&reader);
        // With no report waiting, a read may wait for the list's writer.
        bool may_wait = hash_window_pending(*reader.window) == 0;
        if (may_wait)
            output_before_wait();
        line_step step =
            read_line(&reader.line, list.stream, '\n', room_for_line(reader), may_wait);
        if (step == line_step::outgrowing) {
            finish_oldest(&reader);
            continue;
        }
        if (step == line_step::waiting) {
            finish_all(&reader);
            continue;
        }
        if (step == line_step::no_memory) {
            finish_all(&reader);
            memory_exhausted();
        }
        if (step == line_step::end)
            break;
        take_line(&reader, line_number);
        if (feof_unlocked(list.stream) || ferror_unlocked(list.stream))
            break;
        if (++line_number == 0) {
            finish_all(&reader);
            error(EXIT_FAILURE, 0, _("%s: too many checksum lines"), quote_name(list.display_name));
        }
    }
    finish_all(&reader);
    release_line_reader(&reader.line);
}

// Closes a named list, or clears standard input's indicators so a later "-"
// can read on; true when the list was read and closed cleanly.
bool close_list(const list_source &list)
{
    bool read_failed = ferror_unlocked(list.stream) != 0;
    int close_errno = 0;
    bool close_failed = false;
    if (list.is_stdin) {
        clearerr_unlocked(list.stream);
    } else if (close_stream_synced(list.stream) != 0) {
        close_failed = true;
        close_errno = errno;
    }
    if (read_failed || (close_failed && close_errno == 0)) {
        error(0, 0, _("%s: read error"), quote_name(list.display_name));
        return false;
    }
    if (close_failed) {
        error(0, close_errno, "%s", quote_name(list.display_name));
        return false;
    }
    return true;
}

}  // namespace

list_verdict check_list(const char *list_name, hash_window *window,
                        const standard_files &standard, bool names_on_stdin)
{
    // Each list settles its own plain-line layout, so checking several lists
    // in one run reports what checking each alone would.
    plain_line_layout = plain_layout_undecided;
    list_source list;
    if (list_verdict opened = open_list(list_name, standard, names_on_stdin, &list);
        opened != list_verdict::passed)
        return opened;
    list_counts counts;
    window->refused = list.refuses_stdin ? &standard : nullptr;
    read_list(list, &counts, window);
    window->refused = nullptr;
    if (!close_list(list) || !report_list_counts(counts, list.display_name))
        return list_verdict::failed;
    return list_verdict::passed;
}

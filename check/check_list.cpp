// SPDX-License-Identifier: MIT
#include "check/check_list.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <error.h>

#include "check/list_summary.h"
#include "check/outcome.h"
#include "check/parse_line.h"
#include "driver/globals.h"
#include "engine/blake2b.h"
#include "engine/hash_ahead.h"
#include "engine/hash_file.h"
#include "engine/stream.h"
#include "lib/i18n.h"
#include "lib/quote.h"
#include "lib/xalloc.h"

namespace {

struct list_source {
    FILE *stream;
    bool is_stdin;
    const char *display_name;  // the operand, or the translated "standard input"
};

bool open_list(const char *name, list_source *list)
{
    if (is_stdin_name(name)) {
        stdin_used = true;
        *list = {stdin, true, _("standard input")};
        return true;
    }
    FILE *stream = open_input_stream(name, "r");
    if (stream == nullptr) {
        error(0, errno, "%s", quote_name(name));
        return false;
    }
    *list = {stream, false, name};
    return true;
}

void count_improper(const list_source &list, uint64_t line_number, list_counts *counts)
{
    counts->improper++;
    if (opt_warn)
        error(0, 0, _("%s: %llu: improperly formatted %s checksum line"),
              quote_name(list.display_name), static_cast<unsigned long long>(line_number),
              hash_algorithm_name);
}

// A line read and not yet reported. Each has its own buffer, so the name
// and digest text that point into it stay put while later lines are read.
struct pending_line {
    char *text;
    size_t capacity;
    uint64_t number;
    const char *digest_hex;  // null for an improperly formatted line
    size_t digest_hex_len;
};

// The lines of one list between reading and reporting, beside the window
// that hashes their files: slot for slot, in list order. Without workers the
// window holds one line, so each line is reported before the next is read.
struct list_reader {
    const list_source *list;
    list_counts *counts;
    hash_window window;
    pending_line *lines;
};

list_reader open_reader(const list_source &list, list_counts *counts)
{
    list_reader reader{&list, counts, hash_window_open(file_workers), nullptr};
    size_t capacity = reader.window.capacity;
    reader.lines = static_cast<pending_line *>(alloc_or_die(capacity * sizeof(pending_line)));
    for (size_t i = 0; i < capacity; i++)
        reader.lines[i] = {nullptr, 0, 0, nullptr, 0};
    return reader;
}

void close_reader(list_reader *reader)
{
    for (size_t i = 0; i < reader->window.capacity; i++)
        free(reader->lines[i].text);
    free(reader->lines);
    hash_window_close(&reader->window);
}

// Reports the oldest line: its improper-line warning, or its file's report.
void finish_oldest(list_reader *reader)
{
    finished_entry entry = hash_window_finish(&reader->window);
    const pending_line &line = reader->lines[entry.slot];
    if (line.digest_hex == nullptr) {
        count_improper(*reader->list, line.number, reader->counts);
        return;
    }
    report_outcome(entry.job->name, outcome_of(entry, line.digest_hex, line.digest_hex_len),
                   reader->counts);
    reader->counts->some_accepted = true;
}

void finish_all(list_reader *reader)
{
    while (hash_window_pending(reader->window) > 0)
        finish_oldest(reader);
}

// Before reading the next line: a free slot, and no report held back while
// the list makes us wait for more (a terminal, or a pipe that is slow).
void make_room(list_reader *reader)
{
    if (hash_window_full(reader->window))
        finish_oldest(reader);
    if (hash_window_pending(reader->window) > 0 && stream_would_wait(reader->list->stream))
        finish_all(reader);
}

// Files are hashed at the digest length of their own line, set by the parser.
void take_line(list_reader *reader, pending_line *line, size_t length)
{
    line_prep prep = prepare_line(line->text, &length);
    if (prep == line_prep::skipped)
        return;
    checksum_line parsed;
    line->digest_hex = nullptr;
    // A list read from standard input cannot name standard input as well.
    if (prep == line_prep::ready &&
        parse_checksum_line(line->text, length, &parsed) == parse_result::accepted &&
        !(reader->list->is_stdin && is_stdin_name(parsed.name))) {
        line->digest_hex = parsed.digest_hex;
        line->digest_hex_len = digest_hex_len;
        hash_window_add(&reader->window, parsed.name, digest_bits / 8);
        return;
    }
    hash_window_add(&reader->window, nullptr, 0);
}

// getdelim fails without touching the indicators only when it cannot grow
// the buffer; the rest of the list would go unread.
bool read_next_line(list_reader *reader, pending_line *line)
{
    FILE *stream = reader->list->stream;
    ssize_t got = getdelim(&line->text, &line->capacity, '\n', stream);
    if (got > 0) {
        take_line(reader, line, static_cast<size_t>(got));
        return true;
    }
    if (!feof_unlocked(stream) && !ferror_unlocked(stream)) {
        finish_all(reader);
        memory_exhausted();
    }
    return false;
}

void read_list(const list_source &list, list_counts *counts)
{
    list_reader reader = open_reader(list, counts);
    uint64_t line_number = 1;
    for (;;) {
        make_room(&reader);
        pending_line &line = reader.lines[hash_window_next_slot(reader.window)];
        line.number = line_number;
        if (!read_next_line(&reader, &line))
            break;
        if (feof_unlocked(list.stream) || ferror_unlocked(list.stream))
            break;
        if (++line_number == 0) {
            finish_all(&reader);
            error(EXIT_FAILURE, 0, _("%s: too many checksum lines"), quote_name(list.display_name));
        }
    }
    finish_all(&reader);
    close_reader(&reader);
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

bool check_list(const char *list_name)
{
    // Each list settles its own plain-line layout, so checking several lists
    // in one run reports what checking each alone would.
    plain_line_layout = plain_layout_undecided;
    list_source list;
    if (!open_list(list_name, &list))
        return false;
    list_counts counts;
    read_list(list, &counts);
    if (!close_list(list))
        return false;
    return report_list_counts(counts, list.display_name);
}

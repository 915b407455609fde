#include "check/check_list.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <error.h>

#include "check/list_summary.h"
#include "check/parse_line.h"
#include "driver/globals.h"
#include "driver/output.h"
#include "engine/blake2b.h"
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

// A digit of the list matches when it is the wanted small letter or digit
// itself (what this program writes) or lowers to it in the current locale.
bool hex_digit_matches(char wanted, char given)
{
    return given == wanted || tolower(static_cast<unsigned char>(given)) == wanted;
}

// Compares nibble by nibble and stops at the first difference; the computed
// digest is never turned into text.
bool digest_matches(const unsigned char *digest, const char *digest_hex)
{
    size_t bytes = digest_hex_len / 2;
    for (size_t i = 0; i < bytes; i++) {
        if (!hex_digit_matches(hex_digits[digest[i] >> 4], digest_hex[2 * i]) ||
            !hex_digit_matches(hex_digits[digest[i] & 0xf], digest_hex[2 * i + 1]))
            return false;
    }
    return true;
}

// What verifying one listed file came to.
enum class file_outcome { matched, mismatched, unreadable, missing };

// How an outcome is reported and counted. A missing file (only ever seen
// under --ignore-missing) is passed over: no report, no count.
struct outcome_report {
    const char *word;                // null: no report line
    uint64_t list_counts::*counter;  // null: not counted
    bool quiet_hides;                // --quiet leaves the report out
};

constexpr outcome_report outcome_reports[] = {
    {N_("OK"), &list_counts::matched, true},
    {N_("FAILED"), &list_counts::mismatches, false},
    {N_("FAILED open or read"), &list_counts::read_failures, false},
    {nullptr, nullptr, false},
};
static_assert(std::size(outcome_reports) == static_cast<size_t>(file_outcome::missing) + 1);

file_outcome verify_file(const checksum_line &line)
{
    unsigned char digest[hash_max_digest_bytes];
    bool missing;
    if (!hash_named_file(line.name, digest, &missing))
        return file_outcome::unreadable;
    if (missing)
        return file_outcome::missing;
    return digest_matches(digest, line.digest_hex) ? file_outcome::matched
                                                   : file_outcome::mismatched;
}

void write_report(const char *name, const char *word)
{
    // Only a newline would break the report line apart, so only it escapes.
    bool escape = strchr(name, '\n') != nullptr;
    if (escape)
        putchar_unlocked('\\');
    print_name(name, escape);
    // ": %s\n" without a format pass: this runs for every listed file.
    fputs_unlocked(": ", stdout);
    fputs_unlocked(_(word), stdout);
    putchar_unlocked('\n');
}

void report_outcome(const char *name, file_outcome outcome, list_counts *counts)
{
    const outcome_report &report = outcome_reports[static_cast<size_t>(outcome)];
    if (report.counter != nullptr)
        counts->*report.counter += 1;
    if (report.word != nullptr && !opt_status && !(opt_quiet && report.quiet_hides))
        write_report(name, report.word);
}

void check_line(const list_source &list, char *line, size_t length, uint64_t line_number,
                list_counts *counts)
{
    if (prepare_line(line, &length) == line_prep::skipped)
        return;
    checksum_line parsed;
    // A list read from standard input cannot name standard input as well.
    if (parse_checksum_line(line, length, &parsed) == parse_result::accepted &&
        !(list.is_stdin && is_stdin_name(parsed.name))) {
        report_outcome(parsed.name, verify_file(parsed), counts);
        counts->some_accepted = true;
        return;
    }
    counts->improper++;
    if (opt_warn)
        error(0, 0, _("%s: %llu: improperly formatted %s checksum line"),
              quote_name(list.display_name), static_cast<unsigned long long>(line_number),
              hash_algorithm_name);
}

// One buffer serves every line of the list; getdelim grows it to the
// longest line.
void read_list(const list_source &list, list_counts *counts)
{
    char *line = nullptr;
    size_t capacity = 0;
    uint64_t line_number = 1;
    for (;;) {
        ssize_t got = getdelim(&line, &capacity, '\n', list.stream);
        if (got <= 0) {
            // getdelim fails without touching the indicators only when it
            // cannot grow the buffer; the rest of the list would go unread.
            if (!feof_unlocked(list.stream) && !ferror_unlocked(list.stream))
                memory_exhausted();
            break;
        }
        check_line(list, line, static_cast<size_t>(got), line_number, counts);
        if (feof_unlocked(list.stream) || ferror_unlocked(list.stream))
            break;
        if (++line_number == 0)
            error(EXIT_FAILURE, 0, _("%s: too many checksum lines"), quote_name(list.display_name));
    }
    free(line);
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

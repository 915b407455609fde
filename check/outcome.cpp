// SPDX-License-Identifier: MIT
#include "check/outcome.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "driver/globals.h"
#include "driver/output.h"
#include "lib/i18n.h"
#include "lib/output_blocks.h"
#include "lib/progress.h"

namespace {

// A digit of the list matches when it is the wanted small letter or digit
// itself (what this program writes) or lowers to it in the current locale.
bool hex_digit_matches(char wanted, char given)
{
    return given == wanted || tolower(static_cast<unsigned char>(given)) == wanted;
}

// Compares nibble by nibble and stops at the first difference; the computed
// digest is never turned into text.
bool digest_matches(const unsigned char *digest, const char *digest_hex, size_t hex_len)
{
    size_t bytes = hex_len / 2;
    for (size_t i = 0; i < bytes; i++) {
        if (!hex_digit_matches(hex_digits[digest[i] >> 4], digest_hex[2 * i]) ||
            !hex_digit_matches(hex_digits[digest[i] & 0xf], digest_hex[2 * i + 1]))
            return false;
    }
    return true;
}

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

void write_report(const char *name, const char *word)
{
    progress_before_output();
    // A newline would break the report line apart, and a carriage return
    // would let the end of the name overwrite the start of the line on
    // screen, so that it seems to report another file: either escapes.
    name_form form = choose_name_form(name, strpbrk(name, "\n\r") != nullptr);
    const char *shown = _(word);
    if (output_holds_lines())
        output_make_room((form == name_form::escaped ? 1 : 0) + name_bytes(name, form) + 2 +
                         strlen(shown) + 1);
    if (form == name_form::escaped)
        putchar_unlocked('\\');
    print_name(name, form);
    // ": %s\n" without a format pass: this runs for every listed file.
    fputs_unlocked(": ", stdout);
    fputs_unlocked(shown, stdout);
    putchar_unlocked('\n');
}

}  // namespace

file_outcome outcome_of(const finished_entry &entry, const char *digest_hex, size_t hex_len)
{
    if (!entry.ok)
        return file_outcome::unreadable;
    if (entry.missing)
        return file_outcome::missing;
    return digest_matches(entry.slot->job.digest, digest_hex, hex_len) ? file_outcome::matched
                                                                 : file_outcome::mismatched;
}

void report_outcome(const char *name, file_outcome outcome, list_counts *counts)
{
    const outcome_report &report = outcome_reports[static_cast<size_t>(outcome)];
    if (report.counter != nullptr)
        counts->*report.counter += 1;
    if (report.word != nullptr && !opt_status && !(opt_quiet && report.quiet_hides))
        write_report(name, report.word);
}

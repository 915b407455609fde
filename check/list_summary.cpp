// SPDX-License-Identifier: MIT
#include "check/list_summary.h"

#include <error.h>
#include <limits>

#include "driver/globals.h"
#include "lib/i18n.h"
#include "lib/quote.h"

namespace {

struct counted_warning {
    const char *singular;
    const char *plural;
};

constexpr counted_warning improper_warning = {
    NP_("WARNING: %llu line is improperly formatted",
        "WARNING: %llu lines are improperly formatted")};
constexpr counted_warning read_failure_warning = {
    NP_("WARNING: %llu listed file could not be read",
        "WARNING: %llu listed files could not be read")};
constexpr counted_warning mismatch_warning = {
    NP_("WARNING: %llu computed checksum did NOT match",
        "WARNING: %llu computed checksums did NOT match")};

// The number dcngettext chooses the plural form by: the count itself when
// it fits, else a number of at least a million with the same six last digits.
unsigned long plural_selector(uint64_t count)
{
    constexpr uint64_t max_selector = std::numeric_limits<unsigned long>::max();
    if (count <= max_selector)
        return static_cast<unsigned long>(count);
    return static_cast<unsigned long>(count % 1000000 + 1000000);
}

void warn_count(const counted_warning &warning, uint64_t count)
{
    if (count == 0)
        return;
    error(0, 0,
          dcngettext(nullptr, warning.singular, warning.plural, plural_selector(count),
                     LC_MESSAGES),
          static_cast<unsigned long long>(count));
}

}  // namespace

bool report_list_counts(const list_counts &counts, const char *display_name)
{
    if (!counts.some_accepted)
        error(0, 0, _("%s: no properly formatted checksum lines found"), quote_name(display_name));
    if (!opt_status) {
        warn_count(improper_warning, counts.improper);
        warn_count(read_failure_warning, counts.read_failures);
        warn_count(mismatch_warning, counts.mismatches);
        if (opt_ignore_missing && counts.matched == 0)
            error(0, 0, _("%s: no file was verified"), quote_name(display_name));
    }
    // Neither a list without an accepted line nor one where --ignore-missing
    // passed over every file has a match, so both fail here.
    return counts.matched != 0 && counts.read_failures == 0 && counts.mismatches == 0 &&
           !(opt_strict && counts.improper != 0);
}

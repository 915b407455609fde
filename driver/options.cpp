// SPDX-License-Identifier: MIT
#include "driver/options.h"

#include <cstdint>
#include <cstdlib>
#include <error.h>
#include <getopt.h>

#include "check/parse_line.h"
#include "driver/globals.h"
#include "driver/help.h"
#include "parallel/worker_plan.h"
#include "engine/blake2b.h"
#include "lib/i18n.h"
#include "lib/quote.h"
#include "lib/xstrtol.h"

namespace {

// Long options without a one-letter form.
enum : int {
    files0_from_option = 256,
    key_file_option,
    progress_option,
    ignore_missing_option,
    quiet_option,
    status_option,
    strict_option,
    tag_option,
    help_option,
    version_option,
};

constexpr option long_options[] = {
    {"length", required_argument, nullptr, 'l'},
    {"check", no_argument, nullptr, 'c'},
    {"files0-from", required_argument, nullptr, files0_from_option},
    {"jobs", required_argument, nullptr, 'j'},
    {"key-file", required_argument, nullptr, key_file_option},
    {"progress", no_argument, nullptr, progress_option},
    {"recursive", no_argument, nullptr, 'r'},
    {"ignore-missing", no_argument, nullptr, ignore_missing_option},
    {"quiet", no_argument, nullptr, quiet_option},
    {"status", no_argument, nullptr, status_option},
    {"warn", no_argument, nullptr, 'w'},
    {"strict", no_argument, nullptr, strict_option},
    {"tag", no_argument, nullptr, tag_option},
    {"zero", no_argument, nullptr, 'z'},
    {"binary", no_argument, nullptr, 'b'},
    {"text", no_argument, nullptr, 't'},
    {"help", no_argument, nullptr, help_option},
    {"version", no_argument, nullptr, version_option},
    {nullptr, 0, nullptr, 0},
};

enum class report_level { status, warn, quiet };

// Rewrites the three flags together, so the last of --status, --warn and --quiet wins: --warn
// followed by --quiet leaves only opt_quiet set.
void set_report_level(report_level level)
{
    opt_status = level == report_level::status;
    opt_warn = level == report_level::warn;
    opt_quiet = level == report_level::quiet;
}

// Every --length must be a multiple of 8, checked while later options are
// still unread; the upper bound is checked once all are read.
void take_length(const char *arg, const char **length_arg)
{
    // Stored at once, so a later --length replaces an earlier one, yet each is checked for its
    // multiple of 8. 20 leaves 4 and ends the run; 0 passes and later selects the maximum.
    digest_bits = xstrtoumax_or_exit(arg, 0, UINTMAX_MAX, "", _("invalid length"), 0);
    if (digest_bits % 8 != 0) {
        error(0, 0, _("invalid length: %s"), quote_text(arg));
        error(EXIT_FAILURE, 0, _("length is not a multiple of 8"));
    }
    *length_arg = arg;
}

// A number beyond the largest is refused with the range it must be in;
// anything else that is no number as xstrtoumax_or_exit refuses it.
unsigned take_jobs(const char *arg)
{
    uintmax_t jobs = 0;
    conv_result r = xstrtoumax(arg, nullptr, 10, &jobs, "");
    if ((r == conv_ok || r == conv_overflow) && jobs > max_jobs) {
        error(0, 0, _("invalid number of jobs: %s"), quote_text(arg));
        error(EXIT_FAILURE, 0, _("the number of jobs must be from 0 to %u"), max_jobs);
    }
    return static_cast<unsigned>(
        xstrtoumax_or_exit(arg, 0, max_jobs, "", _("invalid number of jobs"), 0));
}

// Runs once after the option loop, as the default can be chosen only when no further --length can
// come.
void settle_digest_length(const char *length_arg)
{
    // Without --length digest_bits is still 0, so this branch is reached only with the user's own
    // text in length_arg.
    if (digest_bits > hash_max_digest_bits) {
        error(0, 0, _("invalid length: %s"), quote_text(length_arg));
        error(EXIT_FAILURE, 0, _("maximum digest length for %s is %d bits"),
              quote_text(hash_algorithm_name), static_cast<int>(hash_max_digest_bits));
    }
    if (digest_bits == 0)
        digest_bits = hash_max_digest_bits;
    // One hexadecimal digit holds four bits: 256 bits give 64 digits.
    digest_hex_len = digest_bits / 4;
}

// The first rule that holds names the problem; its order is part of the
// interface, since only one message is shown.
const char *combination_problem(const run_options &options, bool operands_given)
{
    bool check = options.check;
    bool zero = line_end == '\0';
    // --tag sets the mode to binary, so this holds only when --text comes after it; with --text
    // first, --tag has already replaced the mode.
    if (options.tag && options.mode == input_mode::text)
        return _("--tag does not support --text mode");
    if (zero && check)
        return _("the --zero option is not supported when verifying checksums");
    // Must stay ahead of the mode test: --tag also sets the mode, so --check --tag would otherwise
    // be blamed on --binary or --text.
    if (check && options.tag)
        return _("the --tag option is meaningless when verifying checksums");
    if (check && options.mode != input_mode::unset)
        return _("the --binary and --text options are meaningless when verifying checksums");
    if (!check && opt_ignore_missing)
        return _("the --ignore-missing option is meaningful only when verifying checksums");
    if (!check && opt_status)
        return _("the --status option is meaningful only when verifying checksums");
    if (!check && opt_warn)
        return _("the --warn option is meaningful only when verifying checksums");
    if (!check && opt_quiet)
        return _("the --quiet option is meaningful only when verifying checksums");
    if (!check && opt_strict)
        return _("the --strict option is meaningful only when verifying checksums");
    if (check && options.recursive)
        return _("the --recursive option is meaningless when verifying checksums");
    if (options.files0_from != nullptr && operands_given)
        return _("file operands cannot be combined with --files0-from");
    return nullptr;
}

}  // namespace

run_options parse_options(int argc, char **argv)
{
    run_options options{.check = false,
                        .tag = false,
                        .recursive = false,
                        .mode = input_mode::unset,
                        .jobs = 1,
                        .files0_from = nullptr,
                        .key_file = nullptr,
                        .progress = false};
    const char *length_arg = "";
    int c;
    while ((c = getopt_long(argc, argv, "j:l:bcrtwz", long_options, nullptr)) != -1) {
        switch (c) {
        case 'l': take_length(optarg, &length_arg); break;
        case 'c': options.check = true; break;
        case files0_from_option: options.files0_from = optarg; break;
        case 'j': options.jobs = take_jobs(optarg); break;
        case key_file_option: options.key_file = optarg; break;
        case progress_option: options.progress = true; break;
        case 'r': options.recursive = true; break;
        case ignore_missing_option: opt_ignore_missing = true; break;
        case quiet_option: set_report_level(report_level::quiet); break;
        case status_option: set_report_level(report_level::status); break;
        case 'w': set_report_level(report_level::warn); break;
        case strict_option: opt_strict = true; break;
        case tag_option:
            options.tag = true;
            options.mode = input_mode::binary;
            break;
        case 'z': line_end = '\0'; break;
        case 'b': options.mode = input_mode::binary; break;
        case 't': options.mode = input_mode::text; break;
        case help_option: help_exit(EXIT_SUCCESS);
        case version_option: version_exit();
        default: help_exit(EXIT_FAILURE);
        }
    }

    min_line_len = min_plain_line_len;
    settle_digest_length(length_arg);
    if (const char *problem = combination_problem(options, optind < argc)) {
        error(0, 0, "%s", problem);
        help_exit(EXIT_FAILURE);
    }
    return options;
}

// SPDX-License-Identifier: MIT
#include "driver/help.h"

#include <algorithm>
#include <array>
#include <clocale>
#include <cstdlib>
#include <cstring>

#include "build_settings.h"
#include "driver/globals.h"
#include "engine/blake2b.h"
#include "lib/i18n.h"

namespace {

// Filled in through %s, so the reference itself is not part of the text to translate.
constexpr const char standard_reference[] = "RFC 7693";
constexpr const char node_suffix[] = " invocation";

// English speakers need no pointer to the translation teams; a locale that
// cannot be named gets none either.
bool wants_translation_bugs_line()
{
    // A null second argument only queries the locale that main has set. The test compares three
    // bytes: "en_GB.UTF-8" drops the line, while "C" or a bare "en" still gets it.
    const char *messages_locale = setlocale(LC_MESSAGES, nullptr);
    return messages_locale && strncmp(messages_locale, "en_", 3) != 0;
}

void print_options()
{
    fputs(_("  -b, --binary          read in binary mode\n"), stdout);
    fputs(_("  -c, --check           read checksums from the FILEs and check them\n"), stdout);
    fputs(_("      --files0-from=F   read the FILEs' names from F, each ended by NUL;\n"
            "                          F of - reads them from standard input\n"),
          stdout);
    fputs(_("  -j, --jobs=N          hash on N threads at once (0: one per processor)\n"), stdout);
    fputs(_("      --key-file=F      hash with the key held in F (1 to 64 bytes)\n"), stdout);
    fputs(_("  -l, --length=BITS     digest length in bits; must not exceed the max for\n"
            "                          the blake2 algorithm and must be a multiple of 8\n"),
          stdout);
    fputs(_("      --progress        show progress on standard error when it is a terminal\n"),
          stdout);
    fputs(_("  -r, --recursive       hash every file beneath each directory FILE\n"), stdout);
    fputs(_("      --tag             create a BSD-style checksum\n"), stdout);
    fputs(_("  -t, --text            read in text mode (default)\n"), stdout);
    fputs(_("  -z, --zero            end each output line with NUL, not newline,\n"
            "                          and disable file name escaping\n"),
          stdout);
    fputs(_("\nThe following five options are useful only when verifying checksums:\n"
            "      --ignore-missing  don't fail or report status for missing files\n"
            "      --quiet           don't print OK for each successfully verified file\n"
            "      --status          don't output anything, status code shows success\n"
            "      --strict          exit non-zero for improperly formatted checksum lines\n"
            "  -w, --warn            warn about improperly formatted checksum lines\n\n"),
          stdout);
    fputs(_("      --help        display this help and exit\n"), stdout);
    fputs(_("      --version     output version information and exit\n"), stdout);
}

// The package name, address and program name are passed as arguments, so the translated sentences
// hold only their places.
void print_help_trailer()
{
    printf(_("\n%s online help: <%s>\n"), GRAVIK_PACKAGE_NAME, GRAVIK_HOME_PAGE);
    if (wants_translation_bugs_line())
        fputs(_(GRAVIK_TRANSLATION_BUGS), stdout);
    printf(_("Full documentation <%s%s>\n"), GRAVIK_HOME_PAGE, GRAVIK_PROGRAM_NAME);
    printf(_(GRAVIK_INFO_REFERENCE), GRAVIK_PROGRAM_NAME, node_suffix);
}

// Needs invocation_name, which is why main sets it before the options are parsed.
void print_help()
{
    printf(_("Usage: %s [OPTION]... [FILE]...\n"), invocation_name);
    // The cast matches the argument to %d; a variadic call would not convert a wider type by
    // itself.
    printf(_("Print or check %s (%d-bit) checksums.\n"), hash_algorithm_name,
           static_cast<int>(hash_max_digest_bits));
    fputs(_("\nWith no FILE, or when FILE is -, read standard input.\n"), stdout);
    fputs(_("\nMandatory arguments to long options are mandatory for short options too.\n"),
          stdout);
    print_options();
    printf(_("\nThe sums are computed as described in %s.\n"), standard_reference);
    fputs(_("When checking, the input should be a former output of this program.\n"
            "The default mode is to print a line with: checksum, a space,\n"
            "a character indicating input mode ('*' for binary, ' ' for text\n"
            "or where binary is insignificant), and name for each FILE.\n"
            "\n"
            "Note: There is no difference between binary mode and text mode on Ferrow "
            "systems.\n"),
          stdout);
    print_help_trailer();
}

// One whole sentence per number of authors, indexed by that number less
// one; the last form stands for any longer list.
constexpr std::array written_by_forms = {
    N_("Written by %s.\n"),
    N_("Written by %s and %s.\n"),
    N_("Written by %s, %s, and %s.\n"),
    N_("Written by %s, %s, %s,\nand %s.\n"),
    N_("Written by %s, %s, %s,\n%s, and %s.\n"),
    N_("Written by %s, %s, %s,\n%s, %s, and others.\n"),
};
// One less than the number of forms, because the last one names no more people than the form
// before it: six forms, five names.
constexpr size_t max_named_authors = written_by_forms.size() - 1;

// Counts up to the null entry, copies at most five names and lets the count pick the sentence. Two
// authors give index 1, "%s and %s"; seven give min(7, 6) - 1 = 5, the form that ends in "and
// others".
void print_authors(FILE *stream, const char *const *authors)
{
    size_t count = 0;
    while (authors[count])
        ++count;
    // Besides printing nothing for an empty list, this keeps the index below from wrapping round
    // at count - 1.
    if (count == 0)
        return;
    // Slots beyond the last author stay null, which is harmless because the chosen form has no
    // directive that reads them.
    std::array<const char *, max_named_authors> names{};
    for (size_t i = 0; i < count && i < names.size(); ++i)
        names[i] = authors[i];
    // A form uses only as many names as it has directives; the rest are
    // passed and ignored.
    const char *form = written_by_forms[std::min(count, written_by_forms.size()) - 1];
    // The forms are only marked with N_ in the table, so the translation is looked up here at run
    // time. The five arguments must match max_named_authors: a longer form needs another one here.
    fprintf(stream, _(form), names[0], names[1], names[2], names[3], names[4]);
}

}  // namespace

void help_exit(int status)
{
    // The hint goes to standard error, so a usage error leaves standard output free of help text.
    if (status != 0)
        fprintf(stderr, _("Try '%s --help' for more information.\n"), invocation_name);
    else
        print_help();
    // Leaves through exit, not _exit, so that the finish_stdout handler registered in main still
    // runs.
    exit(status);
}

void print_version_banner(FILE *stream, const char *program, const char *package,
                          const char *version, const char *const *authors)
{
    fprintf(stream, _("%s (%s) %s\n"), program, package, version);
    fputs(_(GRAVIK_COPYRIGHT_NOTICE), stream);
    fputs(_(GRAVIK_LICENSE_NOTICE), stream);
    print_authors(stream, authors);
}

void version_exit()
{
    // The closing null is what ends the counting loop in print_authors.
    static constexpr const char *authors[] = {GRAVIK_ENGINE_AUTHOR, GRAVIK_TOOL_AUTHOR, nullptr};
    print_version_banner(stdout, GRAVIK_PROGRAM_NAME, GRAVIK_PACKAGE_NAME, GRAVIK_VERSION,
                         authors);
    exit(EXIT_SUCCESS);
}

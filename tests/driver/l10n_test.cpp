// SPDX-License-Identifier: MIT
// The German catalogue at work, on a build of the program that reads the
// catalogues of the build tree; and the catalogue kept complete.
#include <gtest/gtest.h>

#include <locale.h>

#include "build_settings.h"
#include "support/run_with.h"
#include "support/run_program.h"
#include "support/temp_dir.h"
#include "support/vectors.h"

namespace {

// Runs a gravik binary under chosen locale settings and compares its output, messages and exit
// status with exact expected text. The fixture first makes sure the German locale exists, then
// each table of cases goes through one helper that runs the same arguments in the C locale and in
// German. Runs that need other variables than LC_ALL bypass that helper and pass their environment
// themselves. The last test uses no fixture: it hands the catalogue to a CMake script and judges
// it by the exit status.
const std::string german = "de_DE.UTF-8";

// One command line with what it must print in each language. There is a single status because the
// language may change the words of a run but not its result.
struct translated_case {
    const char *what;
    std::vector<std::string> args;
    // Standard output has a text for each language too, since the reports of check mode ("FAILED",
    // "FEHLER") are translated and not only the diagnostics.
    std::string out_c, err_c;    // in the C locale
    std::string out_de, err_de;  // in German
    int status;
};

class l10n_test : public temp_dir_test {
protected:
    // The arguments come without the program name; "gravik" is put in front because the expected
    // messages begin with it. LC_ALL is the variable used because it outranks LANG and the single
    // LC_ variables.
    program_result run_in(const std::string &locale, const std::vector<std::string> &args)
    {
        std::vector<std::string> argv = {"gravik"};
        argv.insert(argv.end(), args.begin(), args.end());
        return run_with(argv, GRAVIK_L10N_BINARY, {"LC_ALL=" + locale}, dir);
    }

    // The checks are EXPECTs, so a mismatch in the C run still lets the German run report its own.
    void expect_both(const translated_case &c)
    {
        SCOPED_TRACE(c.what);
        program_result original = run_in("C", c.args);
        EXPECT_EQ(original.out, c.out_c);
        EXPECT_EQ(original.err, c.err_c);
        EXPECT_EQ(original.status, c.status);
        program_result translated = run_in(german, c.args);
        EXPECT_EQ(translated.out, c.out_de);
        EXPECT_EQ(translated.err, c.err_de);
        EXPECT_EQ(translated.status, c.status);
    }

    // Skipping here keeps the test body from running. Without the locale installed the program
    // could not switch to German, and each German half would fail for a reason outside the
    // program.
    void SetUp() override
    {
        temp_dir_test::SetUp();
        locale_t loc = newlocale(LC_ALL_MASK, german.c_str(), nullptr);
        if (!loc)
            GTEST_SKIP() << german << " is not installed";
        // Only the existence of the locale matters here: the program under test is a separate
        // process and sets its own.
        freelocale(loc);
    }
};

TEST_F(l10n_test, option_diagnostics_and_quotation_marks)
{
    // The same value can need different escapes. The mark “ is three bytes in UTF-8, shown in the
    // C locale as the octal \342\200\234; in German it is the closing quotation mark itself, so it
    // gets a backslash instead.
    const translated_case cases[] = {
        {"a refused combination and the hint",
         {"--strict"},
         "",
         "gravik: the --strict option is meaningful only when verifying checksums\n"
         "Try 'gravik --help' for more information.\n",
         "",
         "gravik: die Option --strict ist nur beim Prüfen von Prüfsummen sinnvoll\n"
         "„gravik --help“ liefert weitere Informationen.\n",
         1},
        {"the length quoted with the locale's marks",
         {"-l", "12"},
         "",
         "gravik: invalid length: '12'\ngravik: length is not a multiple of 8\n",
         "",
         "gravik: ungültige Länge: „12“\ngravik: die Länge ist kein Vielfaches von 8\n",
         1},
        {"the range of jobs",
         {"-j", "5000"},
         "",
         "gravik: invalid number of jobs: '5000'\n"
         "gravik: the number of jobs must be from 0 to 1024\n",
         "",
         "gravik: ungültige Anzahl von Aufträgen: „5000“\n"
         "gravik: die Anzahl der Aufträge muss zwischen 0 und 1024 liegen\n",
         1},
        {"a closing mark inside the quoted value is escaped",
         {"-l", "8“"},
         "",
         "gravik: invalid length: '8\\342\\200\\234'\n",
         "",
         "gravik: ungültige Länge: „8\\““\n",
         1},
    };
    for (const auto &c : cases)
        expect_both(c);
}

TEST_F(l10n_test, check_mode_reports_and_counted_warnings)
{
    write_file("a", "");
    // A well-formed digest of full length that is not the digest of the empty file "a". The lines
    // therefore parse and then fail: "sums" gives two mismatches and one improper line, "one" a
    // single mismatch, which covers singular and plural forms.
    const std::string zeros(128, '0');
    write_file("sums", zeros + "  a\n" + zeros + "  a\nnot a checksum line\n");
    write_file("one", zeros + "  a\n");
    // In the last case the quotation marks depend on the translation: 'standard input' holds a
    // space and is quoted, while Standardeingabe is one word and stands bare.
    const translated_case cases[] = {
        {"plural mismatches, singular improper line",
         {"-c", "sums"},
         "a: FAILED\na: FAILED\n",
         "gravik: WARNING: 1 line is improperly formatted\n"
         "gravik: WARNING: 2 computed checksums did NOT match\n",
         "a: FEHLER\na: FEHLER\n",
         "gravik: WARNUNG: 1 Zeile ist nicht ordnungsgemäß formatiert\n"
         "gravik: WARNUNG: 2 berechnete Prüfsummen stimmen NICHT überein\n",
         1},
        {"singular mismatch",
         {"-c", "one"},
         "a: FAILED\n",
         "gravik: WARNING: 1 computed checksum did NOT match\n",
         "a: FEHLER\n",
         "gravik: WARNUNG: 1 berechnete Prüfsumme stimmt NICHT überein\n",
         1},
        {"the translated name of standard input",
         {"-c", "-"},
         "",
         "gravik: 'standard input': no properly formatted checksum lines found\n",
         "",
         "gravik: Standardeingabe: keine ordnungsgemäß formatierten Prüfsummenzeilen gefunden\n",
         1},
    };
    for (const auto &c : cases)
        expect_both(c);
}

TEST_F(l10n_test, names_read_from_a_file_and_the_refusals_of_their_options)
{
    write_file("a", "");
    // The length is explicit because a plain C string would end at the first NUL. The five bytes
    // include the literal's own terminator and make three names: "a", an empty one, and "a" again.
    write_file("names", std::string("a\0\0a", 5));
    // The line is expected twice in the first case: the empty second name is reported and sets
    // status 1, but the name after it is still hashed.
    const std::string line = vector_digest(64, 0) + "  a\n";
    const translated_case cases[] = {
        {"an empty name and its position",
         {"--files0-from=names"},
         line + line,
         "gravik: names:2: empty file name\n",
         line + line,
         "gravik: names:2: leerer Dateiname\n",
         1},
        {"operands beside the file of names",
         {"--files0-from=names", "a"},
         "",
         "gravik: file operands cannot be combined with --files0-from\n"
         "Try 'gravik --help' for more information.\n",
         "",
         "gravik: Datei-Operanden können nicht mit --files0-from kombiniert werden\n"
         "„gravik --help“ liefert weitere Informationen.\n",
         1},
        {"a walk in check mode",
         {"-c", "-r", "names"},
         "",
         "gravik: the --recursive option is meaningless when verifying checksums\n"
         "Try 'gravik --help' for more information.\n",
         "",
         "gravik: die Option --recursive ist beim Prüfen von Prüfsummen bedeutungslos\n"
         "„gravik --help“ liefert weitere Informationen.\n",
         1},
    };
    for (const auto &c : cases)
        expect_both(c);
}

TEST_F(l10n_test, help_and_banner_are_translated)
{
    program_result r = run_in(german, {"--help"});
    // Searching backwards from position 0 can match only there, so this asks that the help begins
    // with the translated usage line.
    EXPECT_EQ(r.out.rfind("Aufruf: gravik [OPTION]... [DATEI]...\n", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("\nMelden Sie Übersetzungsfehler an <"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\noder lokal verfügbar mit: info '(toolkin) gravik invocation'\n"),
              std::string::npos)
        << r.out;

    r = run_in(german, {"--version"});
    // The newline at the front ties the match to the start of a line, and the names come from the
    // build settings, so the test holds no copy of them.
    EXPECT_NE(r.out.find("\nLizenz: MIT <https://opensource.org/license/mit>\n"
                         "Geschrieben von " GRAVIK_ENGINE_AUTHOR " und " GRAVIK_TOOL_AUTHOR
                         ".\n"),
              std::string::npos)
        << r.out;
}

// LANGUAGE, a list of languages, chooses the language of messages before
// LC_ALL, LC_MESSAGES and LANG, unless the message locale is C; its first
// language that has a catalogue wins, and English has none.
TEST_F(l10n_test, language_list_comes_first_unless_the_message_locale_is_c)
{
    const std::string in_english =
        "gravik: the --strict option is meaningful only when verifying checksums\n"
        "Try 'gravik --help' for more information.\n";
    const std::string in_german =
        "gravik: die Option --strict ist nur beim Prüfen von Prüfsummen sinnvoll\n"
        "„gravik --help“ liefert weitere Informationen.\n";
    struct language_case {
        std::vector<std::string> env;
        // A reference to one of the two texts above, which must outlive the table.
        const std::string &err;
    };
    std::vector<language_case> cases = {
        {{"LC_ALL=" + german, "LANGUAGE=fr:en"}, in_english},
        {{"LANG=" + german, "LANGUAGE=fr:en"}, in_english},
        {{"LANG=" + german, "LC_MESSAGES=C", "LANGUAGE=de"}, in_english},
        {{"LC_ALL=C", "LANGUAGE=de"}, in_english},
    };
    // A message locale that is neither C nor German, where available.
    if (locale_t loc = newlocale(LC_ALL_MASK, "C.UTF-8", nullptr)) {
        freelocale(loc);
        // Nothing but LANGUAGE asks for German here, so German text proves that the list was
        // followed past "fr" to "de".
        cases.push_back({{"LANG=C.UTF-8", "LANGUAGE=fr:de"}, in_german});
    }
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.env));
        // The environment is passed directly because run_in would add LC_ALL, which would override
        // the LANG and LC_MESSAGES under test.
        program_result r = run_with({"gravik", "--strict"}, GRAVIK_L10N_BINARY, c.env, dir);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.status, 1);
    }
}

// Every message of the sources, found afresh with xgettext, has a German
// translation.
TEST(catalogue, translations_cover_every_message)
{
    // Being outside the fixture, this check also runs where the German locale is not installed.
    program_result r = run_with({GRAVIK_CMAKE, "-P", GRAVIK_CATALOGUE_SCRIPT}, GRAVIK_CMAKE);
    // The script's output is attached to a failure, since the status alone would not tell which
    // message is at fault.
    EXPECT_EQ(r.status, 0) << r.out << r.err;
}

}  // namespace

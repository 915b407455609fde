// SPDX-License-Identifier: MIT
// The help text, the usage hint and the version banner, byte for byte; the
// man page, the info manual and the shell completions kept in step with the
// help text.
#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <locale.h>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <unistd.h>

#include "build_settings.h"
#include "driver/help.h"
#include "lib/i18n.h"
#include "support/bash_completion.h"
#include "support/run_with.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace {

// The help text as the C locale prints it; the program's own name in the
// documentation lines never changes, the invocation name does.
std::string expected_help(const std::string &invoked_as, bool translation_bugs_line)
{
    std::string text = "Usage: " + invoked_as + " [OPTION]... [FILE]...\n";
    text += "Print or check BLAKE2b (512-bit) checksums.\n"
            "\n"
            "With no FILE, or when FILE is -, read standard input.\n"
            "\n"
            "Mandatory arguments to long options are mandatory for short options too.\n"
            "  -b, --binary          read in binary mode\n"
            "  -c, --check           read checksums from the FILEs and check them\n"
            "      --files0-from=F   read the FILEs' names from F, each ended by NUL;\n"
            "                          F of - reads them from standard input\n"
            "  -j, --jobs=N          hash on N threads at once (0: one per processor)\n"
            "      --key-file=F      hash with the key held in F (1 to 64 bytes)\n"
            "  -l, --length=BITS     digest length in bits; must not exceed the max for\n"
            "                          the blake2 algorithm and must be a multiple of 8\n"
            "      --progress        show progress on standard error when it is a terminal\n"
            "  -r, --recursive       hash every file beneath each directory FILE\n"
            "      --tag             create a BSD-style checksum\n"
            "  -t, --text            read in text mode (default)\n"
            "  -z, --zero            end each output line with NUL, not newline,\n"
            "                          and disable file name escaping\n"
            "\n"
            "The following five options are useful only when verifying checksums:\n"
            "      --ignore-missing  don't fail or report status for missing files\n"
            "      --quiet           don't print OK for each successfully verified file\n"
            "      --status          don't output anything, status code shows success\n"
            "      --strict          exit non-zero for improperly formatted checksum lines\n"
            "  -w, --warn            warn about improperly formatted checksum lines\n"
            "\n"
            "      --help        display this help and exit\n"
            "      --version     output version information and exit\n"
            "\n"
            "The sums are computed as described in RFC 7693.\n"
            "When checking, the input should be a former output of this program.\n"
            "The default mode is to print a line with: checksum, a space,\n"
            "a character indicating input mode ('*' for binary, ' ' for text\n"
            "or where binary is insignificant), and name for each FILE.\n"
            "\n"
            "Note: There is no difference between binary mode and text mode on Ferrow systems.\n"
            "\n"
            "Ferrow toolkin online help: <" GRAVIK_HOME_PAGE ">\n";
    // The line belongs between the online help and the full documentation, so the text is built in
    // pieces around it.
    if (translation_bugs_line)
        text += GRAVIK_TRANSLATION_BUGS;
    text += "Full documentation <" GRAVIK_HOME_PAGE "gravik>\n"
            "or available locally via: info '(toolkin) gravik invocation'\n";
    return text;
}

// Asks the C library for a locale object with every category taken from name. The locale of the
// test process stays as it was, and a null result means that the locale cannot be loaded.
bool locale_installed(const char *name)
{
    locale_t loc = newlocale(LC_ALL_MASK, name, nullptr);
    if (loc)
        freelocale(loc);
    return loc != nullptr;
}

TEST(help, is_the_whole_text_on_stdout_in_the_c_locale)
{
    program_result r = run_gravik({"--help"});
    EXPECT_EQ(r.out, expected_help("gravik", true));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
}

TEST(help, usage_and_hint_show_the_invocation_name)
{
    // The first word is what the program sees as its own name. The path is expected back whole,
    // directories included, in both the usage line and the hint.
    const std::string name = "/opt/tools/digest-files";
    program_result help = run_with({name, "--help"});
    EXPECT_EQ(help.out, expected_help(name, true));
    EXPECT_EQ(help.status, 0);

    // A usage error leaves standard output empty: the message and the hint both go to standard
    // error, with status 1.
    program_result hint = run_with({name, "--no-such-option"});
    EXPECT_EQ(hint.out, "");
    EXPECT_EQ(hint.err, name + ": unrecognized option '--no-such-option'\n"
                        "Try '" + name + " --help' for more information.\n");
    EXPECT_EQ(hint.status, 1);
}

TEST(help, translation_bugs_line_depends_on_the_message_locale)
{
    struct locale_case {
        std::vector<std::string> env;
        bool bugs_line;
        const char *needs;  // a locale that must be installed, or null
    };
    // An uninstalled locale would leave the program in the C locale. The cases without the line
    // would then fail, and the others that name a locale would pass without testing it, hence
    // needs. The last two cases set no LC_ALL, since it would override the other variables.
    const locale_case cases[] = {
        {{"LC_ALL=C"}, true, nullptr},
        {{"LC_ALL=POSIX"}, true, nullptr},
        {{"LC_ALL=C.UTF-8"}, true, "C.UTF-8"},
        {{"LC_ALL=en_US.UTF-8"}, false, "en_US.UTF-8"},
        // Only the category of messages counts.
        {{"LANG=C", "LC_MESSAGES=en_US.UTF-8"}, false, "en_US.UTF-8"},
        {{"LANG=C", "LC_CTYPE=en_US.UTF-8"}, true, "en_US.UTF-8"},
    };
    int skipped = 0;
    for (const auto &c : cases) {
        if (c.needs && !locale_installed(c.needs)) {
            ++skipped;
            continue;
        }
        // The last variable is the one that tells the cases apart.
        SCOPED_TRACE(c.env.back());
        program_result r = run_with({"gravik", "--help"}, "", c.env);
        EXPECT_EQ(r.out, expected_help("gravik", c.bugs_line));
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 0);
    }
    // Skipping only after the loop lets the cases that can run do so first; a failure among them
    // still counts as a failure.
    if (skipped)
        GTEST_SKIP() << skipped << " cases need en_US.UTF-8 or C.UTF-8, not installed";
}

TEST(version, banner_names_the_build_and_both_authors)
{
    // Goes through the built program, with its two authors; the test after this one calls
    // print_version_banner itself to try other numbers of them.
    program_result r = run_gravik({"--version"});
    EXPECT_EQ(r.out, "gravik (Ferrow toolkin) " GRAVIK_VERSION "\n" GRAVIK_COPYRIGHT_NOTICE
                     GRAVIK_LICENSE_NOTICE
                     "Written by " GRAVIK_ENGINE_AUTHOR " and " GRAVIK_TOOL_AUTHOR ".\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
}

TEST(version, authors_line_is_one_sentence_for_any_number_of_authors)
{
    struct authors_case {
        std::vector<const char *> names;
        std::string line;
    };
    // Two names are joined by "and" alone, three or more take a comma before it. From four names
    // on the line breaks after the third, and from six on the first five are followed by "others",
    // so six and seven names give the same text.
    const authors_case cases[] = {
        {{}, ""},
        {{"A"}, "Written by A.\n"},
        {{"A", "B"}, "Written by A and B.\n"},
        {{"A", "B", "C"}, "Written by A, B, and C.\n"},
        {{"A", "B", "C", "D"}, "Written by A, B, C,\nand D.\n"},
        {{"A", "B", "C", "D", "E"}, "Written by A, B, C,\nD, and E.\n"},
        {{"A", "B", "C", "D", "E", "F"}, "Written by A, B, C,\nD, E, and others.\n"},
        {{"A", "B", "C", "D", "E", "F", "G"}, "Written by A, B, C,\nD, E, and others.\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.names.size());
        // The cases are const, so the null that ends the list for print_version_banner is added to
        // a copy. With no names the list is that null alone, and no authors line is expected.
        std::vector<const char *> authors = c.names;
        authors.push_back(nullptr);
        char *text = nullptr;
        size_t size = 0;
        FILE *stream = open_memstream(&text, &size);
        ASSERT_NE(stream, nullptr);
        print_version_banner(stream, "prog", "Pack", "9.9", authors.data());
        // The stream sets text and size for good only when it is flushed or closed, so the close
        // has to come before they are read.
        ASSERT_EQ(fclose(stream), 0);
        EXPECT_EQ(std::string(text, size), std::string("prog (Pack) 9.9\n") +
                                               GRAVIK_COPYRIGHT_NOTICE + GRAVIK_LICENSE_NOTICE +
                                               c.line);
        // The buffer from open_memstream belongs to the caller, even after the stream is closed.
        free(text);
    }
}

// Every option named in a text: "-b" and "--binary" alike.
std::set<std::string> option_names(const std::string &text)
{
    // The character before the dashes must be neither a dash nor part of a word. Otherwise
    // "--files0-from" would also yield "-from", and "BSD-style" would yield "-style". Capitals and
    // "=" end a name, so "--length=BITS" gives "--length".
    static const std::regex option(R"((^|[^-\w])(--?[a-z][a-z0-9-]*))");
    std::set<std::string> names;
    for (std::sregex_iterator it(text.begin(), text.end(), option), end; it != end; ++it)
        names.insert((*it)[2]);
    return names;
}

using described_options = std::map<std::string, std::string>;

std::set<std::string> names_of(const described_options &options)
{
    std::set<std::string> names;
    for (const auto &[name, description] : options)
        names.insert(name);
    return names;
}

// The options of --help, each with its description; a description's
// continuation lines are joined to it with one space.
described_options help_descriptions()
{
    // At least two spaces must part the option from its description. "  -j, --jobs=N          hash
    // on" gives "-j", "--jobs" and "hash on"; the "=N" is matched but not kept.
    static const std::regex entry(R"(^ +(?:(-[a-z]), )?(--[a-z][a-z0-9-]*)(?:=[A-Z]+)? {2,}(.*)$)");
    // Continuation lines are indented by exactly 26 spaces, two more than the descriptions of the
    // entries they continue.
    static const std::regex continuation(R"(^ {26}(\S.*)$)");
    std::istringstream lines(run_gravik({"--help"}).out);
    described_options options;
    // The names whose description may still go on: the long one and, if there is one, its letter.
    // While it is empty, a continuation line adds nothing.
    std::vector<std::string> last;
    std::smatch m;
    for (std::string line; std::getline(lines, line);) {
        if (std::regex_match(line, m, entry)) {
            // The matches point into line, which the next getline overwrites, so they are copied
            // into strings at once.
            last = {m[2]};
            if (m[1].matched)
                last.push_back(m[1]);
            // Both forms get the same description, as the completions are expected to give it for
            // each.
            for (const auto &name : last)
                options[name] = m[3];
        } else if (std::regex_match(line, m, continuation)) {
            for (const auto &name : last)
                options[name].append(" ").append(m[1].first, m[1].second);
        } else {
            // Any other line, a blank one included, ends the description, so indented text further
            // on is not added to the last option.
            last.clear();
        }
    }
    return options;
}

// The tags of the man page's option entries: the line after each .TP in the
// OPTIONS section, with the roff escapes for hyphens undone.
std::set<std::string> man_page_options()
{
    // This is the page as built, found in the build tree and not among the sources.
    std::string page = read_whole_file(GRAVIK_BUILD_DIR "/doc/gravik.1");
    // Without the section begin is npos and substr throws, so the test fails instead of going on
    // with an empty set.
    size_t begin = page.find("\n.SH OPTIONS\n");
    // Starting one past begin keeps the search from finding the OPTIONS heading again. If no
    // section follows, the count is huge and substr stops at the end of the page.
    size_t end = page.find("\n.SH ", begin + 1);
    std::istringstream lines(page.substr(begin, end - begin));
    std::string tags, line;
    bool tag_next = false;
    while (std::getline(lines, line)) {
        // "\-\-binary" becomes "--binary". The added newline keeps the end of one tag from running
        // into the dash of the next.
        if (tag_next)
            tags += std::regex_replace(line, std::regex(R"(\\-)"), "-") + "\n";
        // Set after the line has been used, so it holds for the next line only, and options
        // mentioned in the descriptions are not counted.
        tag_next = line == ".TP";
    }
    return option_names(tags);
}

// The options of the info manual's tables: the @item and @itemx lines that
// name an option, in the program's node.
std::set<std::string> info_manual_options()
{
    std::string manual = read_whole_file(GRAVIK_SOURCE_DIR "/doc/toolkin.texi");
    // The node is cut out in the same way as the man page's section: a missing one throws, and the
    // last one runs to the end of the file.
    size_t begin = manual.find("\n@node gravik invocation\n");
    size_t end = manual.find("\n@node ", begin + 1);
    std::istringstream lines(manual.substr(begin, end - begin));
    std::string items;
    // The dash in the pattern leaves out items that are not options, and the cut at the first
    // space drops the @item or @itemx itself.
    for (std::string line; std::getline(lines, line);)
        if (std::regex_search(line, std::regex("^@itemx? -")))
            items += line.substr(line.find(' ')) + "\n";
    return option_names(items);
}

std::set<std::string> bash_completion_options()
{
    std::set<std::string> offered;
    // Options that take a value are offered as "--length=", so they are cut at the "="; for the
    // others find returns npos and substr keeps the whole word.
    for (const std::string &option : bash_completion({"gravik", "-"}, ""))
        offered.insert(option.substr(0, option.find('=')));
    return offered;
}

TEST(option_lists, man_page_info_manual_and_bash_completion_name_the_options_of_the_help_text)
{
    const std::set<std::string> help = names_of(help_descriptions());
    // The fixed count keeps the comparisons below from passing on sets that are all empty or
    // equally short. It has to change whenever an option is added or removed.
    EXPECT_EQ(help.size(), 26u);  // 18 long options, 8 of them with a letter
    EXPECT_EQ(man_page_options(), help);
    EXPECT_EQ(info_manual_options(), help);
    EXPECT_EQ(bash_completion_options(), help);
}

// The option specifications that the zsh completion hands to _arguments,
// such as "(-b --binary)-b[read in binary mode]", and the candidates that
// fish itself offers for "gravik -", such as "-b<TAB>read in binary mode".
described_options zsh_completion(const std::string &shell)
{
    // With _arguments replaced by a function that prints its arguments one to a line, sourcing the
    // completion shows its specifications without zsh's completion system. -f keeps the user's
    // startup files out.
    program_result r = run_with(
        {shell, "-f", "-c",
         "function _arguments { print -rl -- \"$@\" }; source " GRAVIK_SOURCE_DIR
         "/completion/_gravik"},
        shell);
    EXPECT_EQ(r.err, "");
    // Takes "-b" and "read in binary mode" from the first sample above. The exclusion list in
    // parentheses, a "+" or "=" after the name and whatever follows the first "]" are dropped.
    static const std::regex spec(R"(^(?:\([^)]*\))?(--?[a-z][a-z0-9-]*)[+=]?\[([^\]]*)\].*$)");
    described_options options;
    std::istringstream lines(r.out);
    std::smatch m;
    for (std::string line; std::getline(lines, line);)
        if (std::regex_match(line, m, spec))
            options[m[1]] = m[2];
    return options;
}

described_options fish_completion(const std::string &shell)
{
    // fish is asked for its real candidates by complete -C, without the user's configuration and
    // with a home directory that is not expected to exist.
    program_result r = run_with({shell, "--no-config", "-c",
                                 "source " GRAVIK_SOURCE_DIR
                                 "/completion/gravik.fish; complete -C 'gravik -'"},
                                shell, {"LC_ALL=C", "HOME=/nonexistent"});
    EXPECT_EQ(r.err, "");
    described_options options;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        size_t tab = line.find('\t');
        // A candidate without a tab gets an empty description, which then shows up as a difference
        // from the help text.
        options[line.substr(0, tab)] = tab == std::string::npos ? "" : line.substr(tab + 1);
    }
    return options;
}

// Each shell reads its completion without complaint (-n: read, not run),
// and offers every option with the description that --help gives it.
TEST(option_lists, zsh_and_fish_completions_offer_each_option_with_its_help_description)
{
    struct shell_case {
        std::string shell, file;
        // How to get the options out of this shell; both functions return the same kind of map, so
        // one comparison serves for both.
        described_options (*offered)(const std::string &shell);
    };
    const shell_case cases[] = {
        {"/usr/bin/zsh", "_gravik", zsh_completion},
        {"/usr/bin/fish", "gravik.fish", fish_completion},
    };
    const described_options help = help_descriptions();
    std::string missing;
    for (const auto &c : cases) {
        if (access(c.shell.c_str(), X_OK) != 0) {
            // A missing shell is only noted here, so that the other one is still checked before
            // the test reports itself skipped.
            missing += " " + c.shell;
            continue;
        }
        SCOPED_TRACE(c.shell);
        program_result syntax = run_with(
            {c.shell, "-n", std::string(GRAVIK_SOURCE_DIR "/completion/") + c.file}, c.shell);
        EXPECT_EQ(syntax.out + syntax.err, "");
        EXPECT_EQ(syntax.status, 0);
        // The maps must agree in names and descriptions, so an option too many fails just as a
        // missing one does.
        EXPECT_EQ(c.offered(c.shell), help);
    }
    if (!missing.empty())
        GTEST_SKIP() << "not installed:" << missing;
}

// The manual and node that --help names are in the info manual as built.
TEST(info_manual, has_the_node_that_the_help_text_names)
{
#ifdef GRAVIK_INFO_MANUAL_DIR
    const std::string info = "/usr/bin/info";
    if (access(info.c_str(), X_OK) != 0)
        GTEST_SKIP() << "info is not installed";
    std::smatch m;
    // Kept in a variable because the matches in m point into it and are read after the search.
    const std::string help = run_gravik({"--help"}).out;
    // The pattern is tied to the end of the text, where --help names the manual. It yields
    // "toolkin" and "gravik invocation", and without a match there is nothing to look up, so the
    // test stops.
    ASSERT_TRUE(std::regex_search(help, m, std::regex(R"(info '\((\w+)\) ([^']+)'\n$)"))) << help;
    const std::string manual = m[1], node = m[2];
    program_result r = run_with(
        {info, "-f", GRAVIK_INFO_MANUAL_DIR "/" + manual + ".info", "-n", node, "-o", "-"}, info);
    // rfind with position 0 can match only at the very start, so this tests for a prefix: the
    // header line must name both the manual and the node asked for.
    EXPECT_EQ(r.out.rfind("File: " + manual + ".info,  Node: " + node + ",", 0), 0u)
        << r.out.substr(0, r.out.find('\n'));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
#else
    GTEST_SKIP() << "makeinfo was not found, so no info manual was built";
#endif
}

TEST(man_page, renders_without_warnings)
{
    const std::string groff = "/usr/bin/groff";
    if (access(groff.c_str(), X_OK) != 0)
        GTEST_SKIP() << "groff is not installed";
    // -z suppresses the formatted page and -ww turns on all warnings, so standard error holds just
    // the complaints. PATH is set because groff starts other programs to do the work.
    program_result r = run_with({groff, "-man", "-ww", "-z", GRAVIK_BUILD_DIR "/doc/gravik.1"},
                                groff, {"LC_ALL=C", "PATH=/usr/bin:/bin"});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
}

}  // namespace

// SPDX-License-Identifier: MIT
// The bash completion at work: the completion function on command lines
// split as bash splits them, and the same completion typed into an
// interactive bash on a terminal.
#include <gtest/gtest.h>

#include <sstream>
#include <unistd.h>

#include "support/bash_completion.h"
#include "support/run_with.h"
#include "support/temp_dir.h"

namespace {

// Checks the bash completion at two levels. The table-driven test passes lists of words to the
// bash_completion helper and compares the candidates it returns. The interactive fixture starts a
// real bash in a detached tmux session, sends it keys and reads the screen back until it matches
// or time runs out. Both work in the directory of temp_dir_test, filled with names that are
// awkward for a shell. The interactive cases share one session, so each has to leave an empty
// prompt for the next.
class bash_completion_test : public temp_dir_test {};

TEST_F(bash_completion_test, offers_options_and_file_names_where_each_belongs)
{
    // Unquoted, "x*" would match all four x names, "x[0]" only a file called x0, which is not
    // here, and "alpha one" would split into two words.
    for (const char *name : {"alpha one", "alpine", "-dash", "x*", "x1", "x2", "x[0]"})
        write_file(name, "");
    const std::vector<std::string> alp = {"alpha one", "alpine"};
    struct completion_case {
        std::vector<std::string> words;
        std::vector<std::string> offered;
    };
    // bash splits "--length=256" into "--length", "=" and "256".
    const completion_case cases[] = {
        {{"gravik", "--st"}, {"--status", "--strict"}},
        {{"gravik", "--le"}, {"--length="}},
        {{"gravik", "-c", "alp"}, alp},
        {{"gravik", "--", "-d"}, {"-dash"}},
        {{"gravik", "x"}, {"x*", "x1", "x2", "x[0]"}},
        {{"gravik", "-l", ""}, {}},
        {{"gravik", "-cl", ""}, {}},
        {{"gravik", "--len", ""}, {}},
        {{"gravik", "--length", "=", ""}, {}},
        {{"gravik", "--length", "=", "25"}, {}},
        {{"gravik", "-l", "256", "alp"}, alp},
        {{"gravik", "-l256", "alp"}, alp},
        {{"gravik", "--length", "=", "256", "alp"}, alp},
        {{"gravik", "--length", "256", "alp"}, alp},
        {{"gravik", "-j", ""}, {}},
        {{"gravik", "--jobs", "=", ""}, {}},
        {{"gravik", "--jobs", "=", "4", "alp"}, alp},
        {{"gravik", "-cj", "4", "alp"}, alp},
        {{"gravik", "-rj", ""}, {}},
        {{"gravik", "--fi"}, {"--files0-from="}},
        {{"gravik", "--files0-from", "=", "alp"}, alp},
        // Right after the "=", bash hands it over as the word.
        {{"gravik", "--files0-from", "="},
         {"-dash", "alpha one", "alpine", "x*", "x1", "x2", "x[0]"}},
        {{"gravik", "--fi", "="}, {"-dash", "alpha one", "alpine", "x*", "x1", "x2", "x[0]"}},
        {{"gravik", "--length", "="}, {}},
        {{"gravik", "--jobs", "="}, {}},
        {{"gravik", "--files0", "=", "-d"}, {"-dash"}},
        {{"gravik", "--files0-from", "-d"}, {"-dash"}},
        {{"gravik", "--files0-from", "=", "-dash", "-r"}, {"-r"}},
        {{"gravik", "--ke"}, {"--key-file="}},
        {{"gravik", "--key-file", "=", "alp"}, alp},
        {{"gravik", "--key", "=", "-d"}, {"-dash"}},
        {{"gravik", "--key-file", "-d"}, {"-dash"}},
        {{"gravik", "--k", "-d"}, {"-dash"}},
        {{"gravik", "--key-file", "=", "-dash", "-r"}, {"-r"}},
        {{"gravik", "--pro"}, {"--progress"}},
        {{"gravik", "--progress", "alp"}, alp},
    };
    // With failglob set, bash treats a pattern that matches nothing as an error, so a word
    // expanded by accident can pass the first round and fail the second.
    for (bool failglob : {false, true}) {
        for (const auto &c : cases) {
            // Taking the word before the last needs at least two words in a case; here "gravik"
            // and the word being completed are the minimum.
            SCOPED_TRACE(testing::Message() << (failglob ? "failglob: " : "") << c.words.back()
                                            << " after " << c.words[c.words.size() - 2]);
            // Vectors compare element by element, so order counts and a name offered twice fails.
            EXPECT_EQ(bash_completion(c.words, dir, failglob), c.offered);
        }
    }
}

// An interactive bash on a terminal of tmux's: keys are typed into it and
// the screen is read back.
class interactive_bash_test : public temp_dir_test {
protected:
    const std::string tmux = "/usr/bin/tmux";

    void SetUp() override
    {
        temp_dir_test::SetUp();
        // A skip here keeps the test body from running, but TearDown still runs, which is why it
        // looks at started.
        if (access(tmux.c_str(), X_OK) != 0)
            GTEST_SKIP() << "tmux is not installed";
        // The fixed prompt makes the screen predictable, and show-all-if-ambiguous lists the
        // candidates at the first Tab instead of the second.
        write_file("rc", "PS1='$ '\n"
                         "bind 'set show-all-if-ambiguous on'\n"
                         "bind 'set bell-style none'\n"
                         "source '" GRAVIK_SOURCE_DIR "/completion/gravik.bash'\n");
        program_result r = tmux_command({"new-session", "-d", "-x", "100", "-y", "20", "-c", dir,
                                         "/bin/bash --noprofile --rcfile rc -i"});
        ASSERT_EQ(r.status, 0) << r.err;
        started = true;
    }

    void TearDown() override
    {
        // The server is stopped while the directory that holds its socket is still there.
        if (started)
            tmux_command({"kill-server"});
        temp_dir_test::TearDown();
    }

    program_result tmux_command(const std::vector<std::string> &args)
    {
        // A socket in the test's own directory gives it a server of its own, and /dev/null as the
        // configuration keeps a user's settings out.
        std::vector<std::string> argv = {"tmux", "-f", "/dev/null", "-S", path("socket")};
        argv.insert(argv.end(), args.begin(), args.end());
        return run_with(argv, tmux,
                        {"LC_ALL=C", "PATH=/usr/bin:/bin", "HOME=" + dir, "TERM=xterm",
                         "INPUTRC=/dev/null"});
    }

    // With -l tmux sends the characters as they are and does not look them up as key names.
    void type(const std::string &keys) { tmux_command({"send-keys", "-l", keys}); }

    // The screen without trailing blanks and empty lines.
    std::string screen()
    {
        std::istringstream lines(tmux_command({"capture-pane", "-p"}).out);
        std::string shown, pending;
        for (std::string line; std::getline(lines, line);) {
            // On a blank line find_last_not_of returns npos, and npos + 1 wraps to 0, so the whole
            // line is erased. The prompt "$ " becomes "$".
            line.erase(line.find_last_not_of(' ') + 1);
            // Line breaks wait in pending until a line with text follows: "a", "", "b", "" gives
            // "a\n\nb", without the empty end.
            pending += line;
            if (!line.empty()) {
                shown += pending;
                pending.clear();
            }
            pending += "\n";
        }
        return shown;
    }

    // The screen once it shows `expected`, or after ten seconds.
    std::string wait_for(const std::string &expected)
    {
        std::string shown = screen();
        // 200 tries of 50 ms make the ten seconds, not counting the time the captures take.
        for (int tries = 0; shown != expected && tries < 200; ++tries) {
            usleep(50'000);
            shown = screen();
        }
        return shown;
    }

    bool started = false;
};

TEST_F(interactive_bash_test, tab_completes_options_and_file_names_as_typed)
{
    for (const char *name : {"alpha", "x*", "x1", "x2", "x[0]"})
        write_file(name, "");
    struct typed_case {
        const char *what;
        std::string keys;  // \t is the Tab key, \n Return, \f a cleared screen
        std::string screen;
    };
    // Columns are as wide as the longest name plus two: 6 for "x[0]" here, 8 where "socket" is
    // listed too.
    const std::string listed = "$ gravik x\nx*    x1    x2    x[0]\n$ gravik x";
    // The failglob case comes last because the option stays set in the shared shell.
    const typed_case cases[] = {
        {"an option that takes a value", "gravik --le\t", "$ gravik --length="},
        {"a file after that option and its value", "gravik --le\t256 al\t",
         "$ gravik --length=256 alpha"},
        {"a file after -l and its value", "gravik -l 256 al\t", "$ gravik -l 256 alpha"},
        {"the file of names", "gravik --files0-from=al\t", "$ gravik --files0-from=alpha"},
        {"any file of names, the shell's own files among them", "gravik --files0-from=\t",
         "$ gravik --files0-from=\nalpha   rc      socket  x*      x1      x2      x[0]\n"
         "$ gravik --files0-from="},
        {"the key file", "gravik --key-file=al\t", "$ gravik --key-file=alpha"},
        {"names that are patterns, each listed once", "gravik x\t", listed},
        {"the same with failglob", "shopt -s failglob\n\fgravik x\t", listed},
    };
    // Keys sent before the first prompt could be echoed by the terminal and spoil the screen.
    ASSERT_EQ(wait_for("$"), "$");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        type(c.keys);
        EXPECT_EQ(wait_for(c.screen), c.screen);
        type("\x15\f");  // the line emptied, the screen cleared
        ASSERT_EQ(wait_for("$"), "$");
    }
}

}  // namespace

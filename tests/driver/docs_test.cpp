// SPDX-License-Identifier: MIT
// What the documents say against what is so: the README's table of skips
// is the one tests/prerequisites.cmake makes, and every example of a
// session in the README, the manual page and the info manual runs as
// written and prints what it shows.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "support/run_program.h"
#include "support/temp_dir.h"

namespace {

// The lines of `text` from the one that starts with `first` to the last of
// those after it that start with `marker`.
std::string block_from(const std::string &text, const std::string &first, char marker)
{
    size_t start = text.find("\n" + first);
    if (start == std::string::npos)
        return "";
    start++;
    size_t end = start;
    while (end < text.size() && text[end] == marker)
        end = text.find('\n', end) + 1;
    return text.substr(start, end - start);
}

TEST(readme, skip_table_is_that_of_the_prerequisites)
{
    const std::string table = read_whole_file(GRAVIK_BUILD_DIR "/tests/skips.md");
    const std::string readme = read_whole_file(GRAVIK_SOURCE_DIR "/README.md");
    EXPECT_EQ(block_from(readme, "| for want of |", '|'), table)
        << "README.md's table of skips is not tests/skips.md of the build tree";
}

// One command of an example, after its "$ ", and what it prints.
struct session_step {
    std::string command;
    std::string output;
};

struct session {
    std::string where;  // file:line of its first line
    std::vector<session_step> steps;
};

// The markup of each kind of document: how an example starts and ends,
// and its escapes, each with the text it stands for.
struct document_kind {
    std::string start, end;  // lines; an empty end: the first line not indented
    std::string indent;      // taken from the start of each line
    std::vector<std::pair<std::string, std::string>> escapes;
    char escape;             // a character left over means markup not read
};

const document_kind texinfo = {"@example", "@end example", "",
                               {{"@@", "@"}, {"@{", "{"}, {"@}", "}"}}, '@'};
const document_kind roff = {
    ".EX", ".EE", "", {{"\\-", "-"}, {"\\(aq", "'"}, {"\\e", "\\"}, {"\\&", ""}}, '\\'};
const document_kind markdown = {"", "", "    ", {}, '\0'};

std::string unescaped(const std::string &line, const document_kind &kind,
                      const std::string &where)
{
    std::string out;
    bool unread = false;
    for (size_t at = 0; at < line.size();) {
        bool replaced = false;
        for (const auto &[escape, text] : kind.escapes)
            if (line.compare(at, escape.size(), escape) == 0) {
                out += text;
                at += escape.size();
                replaced = true;
                break;
            }
        if (replaced)
            continue;
        unread = unread || (kind.escape != '\0' && line[at] == kind.escape);
        out += line[at++];
    }
    if (unread)
        ADD_FAILURE() << where << ": markup the test does not read: " << line;
    return out;
}

// The lines of an example as steps, or none when no line is a command
// (a synopsis, a sample of output).
std::vector<session_step> steps_of(const std::vector<std::string> &lines)
{
    std::vector<session_step> steps;
    bool continued = false;
    for (const auto &line : lines) {
        if (continued) {
            steps.back().command += "\n" + line;
        } else if (line.compare(0, 2, "$ ") == 0) {
            steps.push_back({line.substr(2), ""});
        } else if (!steps.empty()) {
            steps.back().output += line + "\n";
        }
        continued = !line.empty() && line.back() == '\\' && !steps.empty() &&
                    steps.back().output.empty();
    }
    return steps;
}

// Every example of a session in the document, in its order. In roff the
// man page's own lines (.RS and the like) fall outside the examples.
std::vector<session> sessions_of(const std::string &file, const document_kind &kind,
                                 const std::string &skipped_from = "",
                                 const std::string &skipped_to = "")
{
    std::istringstream text(read_whole_file(std::string(GRAVIK_SOURCE_DIR "/") + file));
    std::vector<session> found;
    std::vector<std::string> lines;
    bool inside = false, skipping = false;
    int number = 0, first = 0;
    // Only examples of a session are read, and their markup unescaped.
    auto close_example = [&] {
        bool session = false;
        for (const auto &line : lines)
            session = session || line.compare(0, 2, "$ ") == 0;
        if (session && !skipping) {
            const std::string where = file + ":" + std::to_string(first);
            std::vector<std::string> plain;
            for (const auto &line : lines)
                plain.push_back(unescaped(line, kind, where));
            found.push_back({where, steps_of(plain)});
        }
        lines.clear();
        inside = false;
    };
    for (std::string line; std::getline(text, line);) {
        number++;
        if (!skipped_from.empty() && line == skipped_from)
            skipping = true;
        if (!skipped_to.empty() && line == skipped_to)
            skipping = false;
        bool starts = kind.start.empty() ? line.compare(0, kind.indent.size(), kind.indent) == 0
                                         : line == kind.start;
        if (!inside && starts) {
            inside = true;
            first = number;
            if (!kind.start.empty())
                continue;
        }
        if (!inside)
            continue;
        bool ends = kind.end.empty() ? line.compare(0, kind.indent.size(), kind.indent) != 0
                                     : line == kind.end;
        if (ends) {
            close_example();
            continue;
        }
        lines.push_back(line.substr(kind.indent.size()));
    }
    if (inside)
        close_example();
    return found;
}

class manual_examples : public temp_dir_test {
protected:
    void SetUp() override
    {
        temp_dir_test::SetUp();
        mkdir(path("bin").c_str(), 0755);
        ASSERT_EQ(symlink(GRAVIK_BINARY, path("bin/gravik").c_str()), 0);
        mkdir(path("work").c_str(), 0755);
    }

    // Each document's examples in one directory of their own, one after
    // the other, as a reader trying them in turn would: an example may
    // use the files one before it made.
    void expect_sessions_run_as_written(const std::vector<session> &sessions)
    {
        ASSERT_FALSE(sessions.empty());
        for (const auto &s : sessions) {
            for (const auto &step : s.steps) {
                SCOPED_TRACE(s.where + ": $ " + step.command);
                program_run run;
                run.program = "/bin/bash";
                run.argv = {"bash", "-c", step.command};
                run.env = {"LC_ALL=C", "PATH=" + path("bin") + ":/usr/bin:/bin", "HOME=" + dir};
                run.cwd = path("work");
                run.stderr_setup = stream_setup::with_stdout;
                EXPECT_EQ(run_program(run).out, step.output);
            }
        }
    }
};

TEST_F(manual_examples, of_the_readme_run_as_written)
{
    expect_sessions_run_as_written(sessions_of("README.md", markdown));
}

TEST_F(manual_examples, of_the_manual_page_run_as_written)
{
    expect_sessions_run_as_written(sessions_of("doc/gravik.1.in", roff));
}

// The work shared out among machines needs those machines.
TEST_F(manual_examples, of_the_info_manual_run_as_written)
{
    expect_sessions_run_as_written(
        sessions_of("doc/toolkin.texi", texinfo, "@node Many machines", "@node Index"));
}

}  // namespace

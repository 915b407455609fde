// SPDX-License-Identifier: MIT
// Runs the bash completion function on a command line split into words, as
// bash hands them over, and returns what it offers for the last word.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "support/run_with.h"

// Sorted as bash shows the candidates; run in directory cwd, with
// "shopt -s failglob" first when asked.
inline std::vector<std::string> bash_completion(const std::vector<std::string> &words,
                                                const std::string &cwd, bool failglob = false)
{
    std::string script = failglob ? "shopt -s failglob\n" : "";
    script += "source '" GRAVIK_SOURCE_DIR "/completion/gravik.bash'\nCOMP_WORDS=(";
    for (const auto &w : words)
        script += " '" + w + "'";
    // compopt only works while bash itself runs a completion.
    script += " )\nCOMP_CWORD=" + std::to_string(words.size() - 1) +
              "\n_gravik 2>/dev/null\nprintf '%s\\n' \"${COMPREPLY[@]}\"\n";
    program_result r = run_with({"bash", "--norc", "-c", script}, "/bin/bash", {"LC_ALL=C"}, cwd);
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> offered;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);)
        if (!line.empty())
            offered.push_back(line);
    std::sort(offered.begin(), offered.end());
    return offered;
}

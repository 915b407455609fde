// SPDX-License-Identifier: MIT
// What the documents say against what is so: the README's table of skips
// is the one tests/prerequisites.cmake makes.
#include <gtest/gtest.h>

#include <string>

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

}  // namespace

// SPDX-License-Identifier: MIT
// cmake --install into a staging directory puts every kind of file in its
// GNU directory, as built; the info manual when makeinfo built one.
#include <gtest/gtest.h>

#include <vector>

#include "driver/run_with.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace {

// Installs the finished build into a staging directory and checks that what lands there is what
// was built. The install step comes first and everything after it relies on its success. Each
// installed file is then compared with its origin, and the installed program is started once to
// show that it runs.
class install_test : public temp_dir_test {};

TEST_F(install_test, stages_program_manuals_catalogue_and_completions)
{
    // DESTDIR goes in front of the prefix, so the files land in dir/usr and the real /usr is
    // untouched.
    program_result r = run_with({GRAVIK_CMAKE, "--install", GRAVIK_BUILD_DIR, "--prefix", "/usr"},
                                GRAVIK_CMAKE, {"LC_ALL=C", "DESTDIR=" + dir});
    // Stops here on failure, since the comparisons would only repeat it.
    ASSERT_EQ(r.status, 0) << r.out << r.err;

    const std::string usr = dir + "/usr";
    const std::string source = GRAVIK_SOURCE_DIR, build = GRAVIK_BUILD_DIR;
    struct installed_file {
        std::string installed, origin;
    };
    std::vector<installed_file> files = {
        {"share/man/man1/gravik.1", build + "/doc/gravik.1"},
        {"share/locale/de/LC_MESSAGES/toolkin.mo", build + "/locale/de/LC_MESSAGES/toolkin.mo"},
        {"share/bash-completion/completions/gravik", source + "/completion/gravik.bash"},
        {"share/zsh/vendor-completions/_gravik", source + "/completion/_gravik"},
        {"share/fish/vendor_completions.d/gravik.fish", source + "/completion/gravik.fish"},
        {"share/doc/gravik/copyright", source + "/LICENSE"},
    };
#ifdef GRAVIK_INFO_MANUAL_DIR
    files.push_back({"share/info/toolkin.info", GRAVIK_INFO_MANUAL_DIR "/toolkin.info"});
#endif
    for (const auto &f : files)
        EXPECT_EQ(read_whole_file(usr + "/" + f.installed), read_whole_file(f.origin)) << f.installed;

    program_result installed = run_with({"gravik", "--version"}, usr + "/bin/gravik");
    // Tests the beginning only, leaving the version open.
    EXPECT_EQ(installed.out.rfind("gravik (Ferrow toolkin) ", 0), 0u) << installed.out;
    EXPECT_EQ(installed.status, 0);
}

}  // namespace

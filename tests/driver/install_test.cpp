// SPDX-License-Identifier: MIT
// cmake --install into a staging directory puts every kind of file in its
// GNU directory, as built; the info manual when makeinfo built one. Into
// the system itself (no DESTDIR), it also registers the info manual, and
// the build tree's uninstall.cmake takes away all it made.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "support/run_with.h"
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

// What is in a directory, "." and ".." aside.
std::vector<std::string> entries_of(const std::string &path)
{
    std::vector<std::string> entries;
    if (DIR *dir = opendir(path.c_str())) {
        while (const dirent *entry = readdir(dir))
            if (std::string(entry->d_name) != "." && std::string(entry->d_name) != "..")
                entries.push_back(entry->d_name);
        closedir(dir);
    }
    return entries;
}

// A prefix with two directories of other packages, and a file of theirs in
// each, stands for the system: what the install makes on the way to its
// files goes with the uninstall, while those two and their files stay.
// The other test's install writes install_manifest.txt of the build tree,
// so this one installs the one component there is, whose manifest is its
// own.
TEST_F(install_test, into_the_system_registers_the_manual_and_uninstalls_all_it_made)
{
    const std::string prefix = dir + "/usr";
    for (const char *directory : {"usr", "usr/bin", "usr/share", "usr/share/info"})
        mkdir(path(directory).c_str(), 0755);
    write_file("usr/bin/theirs", "");
    write_file("usr/share/info/theirs.info", "");
    const std::vector<std::string> env = {"LC_ALL=C", "PATH=/usr/bin:/bin"};
    program_result r = run_with({GRAVIK_CMAKE, "--install", GRAVIK_BUILD_DIR, "--prefix", prefix,
                                 "--component", "Unspecified"},
                                GRAVIK_CMAKE, env);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(run_with({"gravik", "--version"}, prefix + "/bin/gravik").status, 0);
#ifdef GRAVIK_INFO_MANUAL_DIR
    const bool registers = access("/usr/bin/install-info", X_OK) == 0;
#else
    const bool registers = false;
#endif
    if (registers) {
        EXPECT_NE(read_whole_file(prefix + "/share/info/dir")
                      .find("* gravik: (toolkin)gravik invocation."),
                  std::string::npos);
    }
    r = run_with({GRAVIK_CMAKE, "-D",
                  "MANIFEST=" GRAVIK_BUILD_DIR "/install_manifest_Unspecified.txt", "-P",
                  GRAVIK_BUILD_DIR "/uninstall.cmake"},
                 GRAVIK_CMAKE, env);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const std::vector<std::string> theirs = {"theirs"};
    EXPECT_EQ(entries_of(prefix + "/bin"), theirs);
    EXPECT_EQ(entries_of(prefix + "/share"), std::vector<std::string>{"info"});
    EXPECT_EQ(entries_of(prefix + "/share/info"), std::vector<std::string>{"theirs.info"});
    if (!registers)
        GTEST_SKIP() << "no info manual, or no install-info: the manual's entry was not checked";
}

}  // namespace

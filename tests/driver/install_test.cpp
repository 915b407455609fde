// cmake --install into a staging directory puts every kind of file in its
// GNU directory, as built.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "driver/run_with.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace {

class install_test : public temp_dir_test {
protected:
    std::string read_any(const std::string &path) const
    {
        std::ifstream in(path, std::ios::binary);
        EXPECT_TRUE(in) << "missing: " << path;
        std::stringstream bytes;
        bytes << in.rdbuf();
        return bytes.str();
    }
};

TEST_F(install_test, stages_program_man_page_catalogue_and_completion)
{
    program_result r = run_with({GRAVIK_CMAKE, "--install", GRAVIK_BUILD_DIR, "--prefix", "/usr"},
                                GRAVIK_CMAKE, {"LC_ALL=C", "DESTDIR=" + dir});
    ASSERT_EQ(r.status, 0) << r.out << r.err;

    const std::string usr = dir + "/usr";
    const std::string source = GRAVIK_SOURCE_DIR;
    EXPECT_EQ(read_any(usr + "/share/man/man1/gravik.1"), read_any(source + "/doc/gravik.1"));
    EXPECT_EQ(read_any(usr + "/share/bash-completion/completions/gravik"),
              read_any(source + "/completion/gravik.bash"));
    EXPECT_EQ(read_any(usr + "/share/locale/de/LC_MESSAGES/toolkin.mo"),
              read_any(std::string(GRAVIK_BUILD_DIR) + "/locale/de/LC_MESSAGES/toolkin.mo"));

    program_result installed = run_with({"gravik", "--version"}, usr + "/bin/gravik");
    EXPECT_EQ(installed.out.rfind("gravik (Ferrow toolkin) ", 0), 0u) << installed.out;
    EXPECT_EQ(installed.status, 0);
}

}  // namespace

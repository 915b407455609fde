// SPDX-License-Identifier: MIT
#include "support/temp_dir.h"

#include <fstream>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Tests make some entries unreadable; a link is removed as it is, and
// what it points to, maybe outside the directory, left alone.
int remove_entry(const char *path, const struct stat *, int type, FTW *)
{
    // chmod follows a symbolic link, so on one it would change the mode of the target.
    if (type != FTW_SL)
        chmod(path, 0700);
    return remove(path);
}

}  // namespace

void temp_dir_test::SetUp()
{
    char pattern[] = "/tmp/gravik-test-XXXXXX";
    const char *made = mkdtemp(pattern);
    ASSERT_NE(made, nullptr);
    dir = made;
    // mkdtemp makes the directory with mode 0700; 0755 lets a program that dropped to another uid
    // enter it.
    chmod(made, 0755);
}

void temp_dir_test::TearDown()
{
    // GoogleTest calls TearDown even after a fatal failure in SetUp, and dir is then still empty.
    if (!dir.empty()) {
        // The walk must read this directory before remove_entry reaches it, which happens last.
        chmod(dir.c_str(), 0700);
        // FTW_DEPTH visits contents before their directory, so remove finds it empty; FTW_PHYS
        // reports links instead of following them.
        nftw(dir.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
    }
}

std::string temp_dir_test::path(const std::string &name) const
{
    return dir + "/" + name;
}

std::string temp_dir_test::write_file(const std::string &name, const std::string &bytes) const
{
    std::string full = path(name);
    std::ofstream out(full, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    EXPECT_TRUE(out.good()) << "cannot write " << full;
    return full;
}

std::string read_whole_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in) << "missing: " << path;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string temp_dir_test::read_file(const std::string &name) const
{
    return read_whole_file(path(name));
}

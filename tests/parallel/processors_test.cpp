// SPDX-License-Identifier: MIT
// The processors a CPU quota allows, read from a cgroup hierarchy made in
// a temporary directory.
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "parallel/processors.h"
#include "support/temp_dir.h"

namespace {

// Each case lays out a small cgroup tree in the temporary directory, with the file "cgroup" in
// place of /proc/self/cgroup and "root" in place of the mounted hierarchy, and compares the count
// cpu_quota_processors gives for them with the expected one. Nothing of the machine's own cgroups
// enters these cases. The last test works on the real thread instead: it narrows the affinity
// mask, compares the counts, and puts the first mask back.
struct quota_case {
    const char *name;
    std::string own_cgroup;  // the text of /proc/self/cgroup
    std::vector<std::pair<std::string, std::string>> cpu_max;  // cgroup, its cpu.max
    // Quota over period, rounded up and at least 1: 5000/100000 gives 1, 300000/50000 gives 6. 0
    // means that no usable quota was found.
    unsigned processors;
};

class cpu_quota : public temp_dir_test, public testing::WithParamInterface<quota_case> {};

TEST_P(cpu_quota, is_the_tightest_on_the_way_up)
{
    const quota_case &c = GetParam();
    write_file("cgroup", c.own_cgroup);
    // Made even when a case lists no cpu.max, so that "no_cpu_max_file" has a root without the
    // cgroups below it.
    mkdir(path("root").c_str(), 0755);
    for (const auto &[group, text] : c.cpu_max) {
        // Each cgroup on the way down, then its own.
        for (size_t slash = group.find('/', 1);; slash = group.find('/', slash + 1)) {
            // mkdir makes one level at a time, so "/a/b" needs "/a" first; at npos substr gives
            // the whole path. Results are ignored because a directory may exist already, as "/a"
            // does for a second entry, or the root for the group "".
            mkdir(path("root" + group.substr(0, slash)).c_str(), 0755);
            if (slash == std::string::npos)
                break;
        }
        write_file("root" + group + "/cpu.max", text);
    }
    EXPECT_EQ(cpu_quota_processors(path("root").c_str(), path("cgroup").c_str()), c.processors);
}

const std::string in_a_b = "0::/a/b\n";

INSTANTIATE_TEST_SUITE_P(
    hierarchies, cpu_quota,
    testing::Values(
        quota_case{"no_quota", in_a_b, {{"/a/b", "max 100000\n"}}, 0},
        quota_case{"whole_processors", in_a_b, {{"/a/b", "200000 100000\n"}}, 2},
        quota_case{"rounded_up", in_a_b, {{"/a/b", "150000 100000\n"}}, 2},
        quota_case{"under_one", in_a_b, {{"/a/b", "5000 100000\n"}}, 1},
        quota_case{"none_at_all", in_a_b, {{"/a/b", "0 100000\n"}}, 1},
        quota_case{"a_parent_s_is_tighter", in_a_b,
                   {{"/a/b", "400000 100000\n"}, {"/a", "250000 100000\n"}}, 3},
        quota_case{"a_child_s_is_tighter", in_a_b,
                   {{"/a/b", "100000 100000\n"}, {"/a", "max 100000\n"}}, 1},
        quota_case{"only_a_parent_sets_one", in_a_b, {{"/a", "300000 50000\n"}}, 6},
        quota_case{"at_the_root", "0::/\n", {{"", "700000 100000\n"}}, 7},
        quota_case{"beside_version_1_lines", "12:cpu,cpuacct:/x\n0::/a/b\n",
                   {{"/a/b", "100000 100000\n"}}, 1},
        quota_case{"version_1_only", "12:cpu,cpuacct:/a/b\n", {{"/a/b", "100000 100000\n"}}, 0},
        quota_case{"no_cpu_max_file", in_a_b, {}, 0},
        quota_case{"unreadable_text", in_a_b, {{"/a/b", "lots 100000\n"}}, 0},
        quota_case{"no_space_between", in_a_b, {{"/a/b", "200000,100000\n"}}, 0},
        quota_case{"zero_period", in_a_b, {{"/a/b", "200000 0\n"}}, 0}),
    [](const testing::TestParamInfo<quota_case> &info) { return std::string(info.param.name); });

// The processors this thread may run on, not those the system has: a mask
// of the first one or two of them counts one or two.
TEST(processors, are_those_of_the_affinity_mask)
{
    // Both the source of the processor numbers chosen below and the mask put back at the end.
    cpu_set_t all;
    ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    for (int count : {1, 2}) {
        if (CPU_COUNT(&all) < count)
            break;
        cpu_set_t some;
        CPU_ZERO(&some);
        // Ends because the mask has at least `count` processors: from {2, 5, 7}, a count of 2
        // takes 2 and 5.
        for (int cpu = 0; CPU_COUNT(&some) < count; cpu++)
            if (CPU_ISSET(cpu, &all))
                CPU_SET(cpu, &some);
        ASSERT_EQ(sched_setaffinity(0, sizeof some, &some), 0);
        EXPECT_EQ(processors_allowed(), static_cast<unsigned>(count));
        // Only an upper bound, while the count above must equal the mask's.
        EXPECT_LE(processors_available(), static_cast<unsigned>(count));
    }
    ASSERT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
}

}  // namespace

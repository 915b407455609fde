// SPDX-License-Identifier: MIT
// How many processors this process can keep busy at once.
#pragma once

// The processors in this process's affinity mask, or all those online when
// the mask cannot be read; at least 1.
unsigned processors_allowed();

// processors_allowed, lowered to what a cgroup's CPU quota allows.
unsigned processors_available();

// The processors a CPU quota allows the process whose cgroup file (the
// form of /proc/self/cgroup) is `own_cgroup`, with the cgroup v2 hierarchy
// mounted at `cgroup_root`: the quota over the period, rounded up, of the
// tightest cpu.max on the way from its cgroup up to the root. 0 when none
// sets a quota, or when the files cannot be read.
unsigned cpu_quota_processors(const char *cgroup_root, const char *own_cgroup);

// SPDX-License-Identifier: MIT
// An affinity mask of one processor, for the tests of runs that have only
// one: -j then starts no thread.
#pragma once

#include <sched.h>

// The first processor of `allowed`, alone.
inline cpu_set_t first_processor_of(const cpu_set_t &allowed)
{
    cpu_set_t one;
    CPU_ZERO(&one);
    int cpu = 0;
    while (!CPU_ISSET(cpu, &allowed))
        cpu++;
    CPU_SET(cpu, &one);
    return one;
}

// SPDX-License-Identifier: MIT
#include "parallel/worker_plan.h"

#include <algorithm>

#include "parallel/processors.h"
#include "parallel/worker_limits.h"

namespace {

// One thread, which reads ahead only in lanes, and leaves the same files to
// their turn as workers would.
window_workers one_thread(const standard_files &standard)
{
    if (!standard.all_open)
        return {};
    return {.workers = 0,
            .processors = 1,
            .one_per_processor = false,
            .left_alone = standard.regular,
            .lanes_alone = true};
}

}  // namespace

window_workers plan_file_workers(unsigned jobs, const standard_files &standard)
{
    // One job asks nothing of the system: no thread is started, nor are the
    // processors counted.
    if (jobs == 1)
        return one_thread(standard);
    // Threads without a processor each would only take turns on one.
    unsigned processors = std::min(processors_allowed(), max_jobs);
    if (processors == 1 || !standard.all_open)
        return one_thread(standard);
    return {.workers = (jobs == 0 ? processors : jobs) - 1,
            .processors = processors,
            .one_per_processor = jobs == 0,
            .left_alone = standard.regular,
            .lanes_alone = false};
}

worker_allowance allow_file_workers(const window_workers &plan, unsigned descriptors_each,
                                    size_t bytes_each, unsigned descriptors_reserved,
                                    bool own_tables)
{
    unsigned processors = std::min(plan.processors, processors_available());
    unsigned workers = plan.workers;
    if (plan.one_per_processor)
        workers = std::min(workers, processors - 1);
    return {processors, workers_within_limits(workers, descriptors_each, bytes_each,
                                              descriptors_reserved, own_tables)};
}

worker_allowance allow_one_helper(size_t bytes_each)
{
    return {2, workers_within_limits(1, 0, bytes_each, 0, false)};
}

// SPDX-License-Identifier: MIT
#include "engine/descriptor_table.h"

#include <cerrno>
#include <climits>
#include <sys/syscall.h>
#include <unistd.h>

#include "engine/hash_file.h"

namespace {

// A directory of the main thread's table, copied into this thread's, known
// by the serial number of its opening (0: none): a number and an address
// are both used again once a directory is closed, a serial never.
struct directory_copy {
    uint64_t serial;
    int fd;
};

// A walk's files come a directory after another, and the lanes of a worker
// may hold files of a few directories at once.
constexpr unsigned copies_kept = 4;
static_assert(own_table_descriptors == copies_kept + 1);

// Each thread's own: a thread that has taken a table of its own, and what
// it keeps there. Other threads never see it.
struct thread_table {
    bool own;
    int process;  // a pidfd of this process, to copy from the main thread's table; -1: none
    unsigned next;  // the copy to replace next
    directory_copy copies[copies_kept];
};

// The program's own thread-local memory, reached without a call into the
// dynamic loader (which the code of the layers, built position-independent,
// would otherwise make, and so need the loader as a library).
[[gnu::tls_model("initial-exec")]] thread_local thread_table this_thread{false, -1, 0, {}};

// A copy of the main thread's descriptor `fd`, close-on-exec; -1 when the
// system does not give one (a kernel before 5.6, or a policy that forbids
// it).
int copy_from_main_thread(int fd)
{
    return static_cast<int>(syscall(SYS_pidfd_getfd, this_thread.process, fd, 0));
}

// ThreadSanitizer keeps one record per descriptor number for the whole
// process, so the same number open in two tables at once looks like a race
// on it: built with it, the workers share the process's table.
#if defined(__SANITIZE_THREAD__)
constexpr bool one_table_for_the_sanitizer = true;
#elif defined(__has_feature)
constexpr bool one_table_for_the_sanitizer = __has_feature(thread_sanitizer);
#else
constexpr bool one_table_for_the_sanitizer = false;
#endif

}  // namespace

bool own_descriptor_tables_possible()
{
    // A first descriptor past the last is refused before anything is done:
    // EINVAL where the call exists, ENOSYS where it does not.
    return !one_table_for_the_sanitizer && close_range(UINT_MAX, 0, CLOSE_RANGE_UNSHARE) != 0 &&
           errno == EINVAL;
}

bool take_own_descriptor_table()
{
    if (close_range(STDERR_FILENO + 1, UINT_MAX, CLOSE_RANGE_UNSHARE) != 0)
        return false;
    this_thread.own = true;
    this_thread.process = static_cast<int>(syscall(SYS_pidfd_open, getpid(), 0));
    return true;
}

int directory_fd_here(const open_directory &dir)
{
    thread_table &table = this_thread;
    if (!table.own)
        return dir.fd;
    for (const directory_copy &copy : table.copies)
        if (copy.serial == dir.serial)
            return copy.fd;
    if (table.process < 0)
        return -1;
    int fd = copy_from_main_thread(dir.fd);
    if (fd < 0)
        return -1;
    directory_copy &replaced = table.copies[table.next];
    table.next = (table.next + 1) % copies_kept;
    if (replaced.serial != 0)
        close(replaced.fd);
    replaced = {dir.serial, fd};
    return fd;
}

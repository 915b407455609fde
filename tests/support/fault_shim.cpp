// SPDX-License-Identifier: MIT
// Preloaded into a run of the program, makes one kind of call fail, as a
// failing disk or a system short of descriptors or memory would, or shows
// the program a system of the test's making. Set by the environment:
//
//   GRAVIK_FAULT_CALL   open (every plain open: the program opens a file
//                       that way only to read it ahead of its turn), read,
//                       plain-read (by descriptor only, as a file read ahead
//                       of its turn is read, not by stream as at its turn),
//                       close (of a file, by descriptor or by stream, once
//                       a read was made on it), mmap
//                       (every anonymous map by a thread other than the main
//                       one), realloc (with ENOMEM), stream-read (a read into
//                       a stream's buffer, as a list is read, once the stream
//                       has come to GRAVIK_FAULT_OFFSET: the reads before end
//                       there, that read fails, and the next goes on past it),
//                       held-read (the first read by descriptor in a thread
//                       other than the main one waits, before it is made,
//                       until the file GRAVIK_FAULT_HOLD exists: a disk as
//                       slow as the test wants for a worker), hold (a plain
//                       open by a thread other than the main one is not
//                       failed but held, as another program that keeps the
//                       thread off its processor would hold it, until the
//                       FIFO GRAVIK_FAULT_HOLD has a writer), close-then-held
//                       (a close fails as with close, and the next read of
//                       the thread that made it, if not the main one, waits
//                       as with held-read: a worker that another program
//                       keeps off its processor just after the close),
//                       held-listing (every read of a directory's entries
//                       waits, before it is made, until the file
//                       GRAVIK_FAULT_HOLD exists: a slow directory) or
//                       unknown-type (directory entries read with getdents64
//                       tell no type, as those of some file systems do not)
//   GRAVIK_FAULT_ERRNO  the error number it fails with
//   GRAVIK_FAULT_NAME   open, read, plain-read, close, close-then-held,
//                       stream-read, held-read, hold: only for files whose
//                       name holds this text; a read or close fails (or
//                       waits) once for each such file, in whichever thread
//                       comes to it first
//   GRAVIK_FAULT_SIZE   realloc: only growing to at least this many bytes
//   GRAVIK_FAULT_OFFSET stream-read: the byte of the file where its read fails
//   GRAVIK_FAULT_HOLD   held-read, close-then-held, held-listing: the file
//                       whose making lets the reads go on;
//                       hold: the FIFO whose writer lets the opens go on
//   GRAVIK_FAULT_LOG    a file where each failure made is written down, one
//                       line of the call's name (read or fread, close or
//                       fclose; held, for a read that waits, before it waits,
//                       with "after a failed close" for close-then-held and
//                       "listing" for held-listing;
//                       hold, for an open held)
//                       and the file's name
//   GRAVIK_FAULT_CGROUP with any call or none: a directory that stands for
//                       the cgroup file system, its file "cgroup" read as
//                       /proc/self/cgroup and what is under its "root" as
//                       what is under /sys/fs/cgroup
//   GRAVIK_FAULT_THREADS with any call or none: the threads the program may
//                       start; every pthread_create after that many fails
//                       with EAGAIN, as on a system out of threads, and is
//                       written down in the log as "pthread_create"
//
// Kept to the C library: it runs inside a program that may be built with a
// sanitizer while this is not.

// Both forms of each call are defined here, the 64-bit one as an alias;
// and the calls themselves, not the checking wrappers a fortified build
// puts in their place, nor the inline copies the C library's headers give
// an optimised build (getc_unlocked's, which clang will not see defined
// twice).
#undef _FILE_OFFSET_BITS
#undef _FORTIFY_SOURCE
#include <features.h>
#undef __USE_EXTERN_INLINES

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

namespace {

enum class fault_call {
    none, open, read, plain_read, close, close_then_held, mmap, realloc, stream_read, held_read,
    held_listing, hold, unknown_type
};

struct fault_plan {
    fault_call call;
    int error;
    const char *name;
    size_t size;
    off_t offset;
    const char *hold;
    const char *log;
    const char *cgroup;
    long threads;  // -1: no limit
};

unsigned long long number_from(const char *variable)
{
    const char *text = getenv(variable);
    return text != nullptr ? strtoull(text, nullptr, 10) : 0;
}

fault_plan read_plan()
{
    const char *call = getenv("GRAVIK_FAULT_CALL");
    const char *error = getenv("GRAVIK_FAULT_ERRNO");
    fault_plan plan{fault_call::none,
                    error != nullptr ? atoi(error) : EIO,
                    getenv("GRAVIK_FAULT_NAME"),
                    number_from("GRAVIK_FAULT_SIZE"),
                    static_cast<off_t>(number_from("GRAVIK_FAULT_OFFSET")),
                    getenv("GRAVIK_FAULT_HOLD"),
                    getenv("GRAVIK_FAULT_LOG"),
                    getenv("GRAVIK_FAULT_CGROUP"),
                    getenv("GRAVIK_FAULT_THREADS") != nullptr
                        ? static_cast<long>(number_from("GRAVIK_FAULT_THREADS"))
                        : -1};
    if (call == nullptr)
        return plan;
    const struct {
        const char *name;
        fault_call call;
    } calls[] = {{"open", fault_call::open},
                 {"read", fault_call::read},
                 {"plain-read", fault_call::plain_read},
                 {"close", fault_call::close},
                 {"close-then-held", fault_call::close_then_held},
                 {"mmap", fault_call::mmap},
                 {"realloc", fault_call::realloc},
                 {"stream-read", fault_call::stream_read},
                 {"held-read", fault_call::held_read},
                 {"held-listing", fault_call::held_listing},
                 {"hold", fault_call::hold},
                 {"unknown-type", fault_call::unknown_type}};
    for (const auto &known : calls)
        if (strcmp(call, known.name) == 0)
            plan.call = known.call;
    return plan;
}

// Read once the C library has the environment: a sanitizer's runtime makes
// calls before that, which then fail nothing.
fault_plan the_plan{fault_call::none, 0, nullptr, 0, 0, nullptr, nullptr, nullptr, -1};

__attribute__((constructor)) void set_plan()
{
    the_plan = read_plan();
}

const fault_plan &plan()
{
    return the_plan;
}

// The files that are to fail, by the thread that opened them and their
// descriptor, from their open to their failure or their close (a worker
// with a table of its own has numbers that the main thread also uses for
// other files; a file is read and closed by the thread that opened it);
// and whether each has failed yet, by the order in which they were opened.
// Under the lock, which a thread sanitizer in the program also sees.
constexpr int max_fd = 4096;
constexpr int max_files = 4096;
pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
struct open_file {
    long thread;  // 0: a free entry
    int fd;
    int file;
    bool read;  // a read was made on it
};
open_file open_files[max_fd];
bool failed[max_files];
int files_opened = 0;
long threads_started = 0;
char names[max_files][256];

// A new file to fail, or -1 when there are too many.
int add_file(const char *name)
{
    if (files_opened == max_files)
        return -1;
    snprintf(names[files_opened], sizeof names[files_opened], "%s", name);
    return files_opened++;
}

// Looked up at each call: a sanitizer's runtime makes calls before it is
// ready for the guard of a static.
template <typename function>
function next_definition(const char *name)
{
    return reinterpret_cast<function>(dlsym(RTLD_NEXT, name));
}

using open_function = int (*)(const char *, int, ...);
using openat_function = int (*)(int, const char *, int, ...);
using fopen_function = FILE *(*)(const char *, const char *);
using read_function = ssize_t (*)(int, void *, size_t);
using fread_function = size_t (*)(void *, size_t, size_t, FILE *);
using close_function = int (*)(int);
using fclose_function = int (*)(FILE *);
using mmap_function = void *(*)(void *, size_t, int, int, int, off_t);
using realloc_function = void *(*)(void *, size_t);
using uflow_function = int (*)(FILE *);
using getdents64_function = ssize_t (*)(int, void *, size_t);
using pthread_create_function = int (*)(pthread_t *, const pthread_attr_t *, void *(*)(void *),
                                        void *);

// Under the lock.
void note(const char *call, const char *name)
{
    if (plan().log == nullptr)
        return;
    int fd = next_definition<open_function>("open")(plan().log,
                                                    O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    char line[300];
    int length = snprintf(line, sizeof line, "%s %s\n", call, name);
    ssize_t written = write(fd, line, static_cast<size_t>(length));
    (void)written;
    next_definition<close_function>("close")(fd);
}

long this_thread()
{
    return syscall(SYS_gettid);
}

// Under the lock: the entry of the thread's fd, or else a free one (null
// when none is left).
open_file *entry_of(long thread, int fd)
{
    open_file *free_entry = nullptr;
    for (open_file &entry : open_files) {
        if (entry.thread == thread && entry.fd == fd)
            return &entry;
        if (entry.thread == 0 && free_entry == nullptr)
            free_entry = &entry;
    }
    return free_entry;
}

// After a successful open of a file whose read or close is to fail.
void opened(const char *name, int fd)
{
    const fault_plan &p = plan();
    if ((p.call != fault_call::read && p.call != fault_call::plain_read &&
         p.call != fault_call::close && p.call != fault_call::close_then_held &&
         p.call != fault_call::stream_read &&
         p.call != fault_call::held_read) ||
        fd < 0 || fd >= max_fd ||
        p.name == nullptr || strstr(name, p.name) == nullptr)
        return;
    pthread_mutex_lock(&lock);
    int file = 0;
    while (file < files_opened && strcmp(names[file], name) != 0)
        file++;
    if (file == files_opened)
        file = add_file(name);
    if (open_file *entry = entry_of(this_thread(), fd); entry != nullptr)
        *entry = {this_thread(), fd, file, false};
    pthread_mutex_unlock(&lock);
}

// Whether this call on fd is the one that fails: the first of its file.
bool fails_now(fault_call call, int fd, const char *call_name)
{
    if (plan().call != call || fd < 0 || fd >= max_fd)
        return false;
    pthread_mutex_lock(&lock);
    const open_file *entry = entry_of(this_thread(), fd);
    int file = entry != nullptr && entry->thread != 0 ? entry->file : -1;
    bool fails = file >= 0 && !failed[file];
    if (fails) {
        failed[file] = true;
        note(call_name, names[file]);
    }
    pthread_mutex_unlock(&lock);
    return fails;
}

bool closes_fail()
{
    return plan().call == fault_call::close || plan().call == fault_call::close_then_held;
}

// Notes a read on fd, after which its close may fail.
void reading(int fd)
{
    if (!closes_fail() || fd < 0 || fd >= max_fd)
        return;
    pthread_mutex_lock(&lock);
    if (open_file *entry = entry_of(this_thread(), fd); entry != nullptr && entry->thread != 0)
        entry->read = true;
    pthread_mutex_unlock(&lock);
}

// Whether the close of fd is the one that fails: the first of its file
// made after a read. A close reports what the reads before it met, so a
// descriptor that read nothing (a file opened ahead and then left to
// its turn) has nothing to report.
bool close_fails_now(int fd, const char *call_name)
{
    if (!closes_fail() || fd < 0 || fd >= max_fd)
        return false;
    pthread_mutex_lock(&lock);
    const open_file *entry = entry_of(this_thread(), fd);
    bool was_read = entry != nullptr && entry->thread != 0 && entry->read;
    pthread_mutex_unlock(&lock);
    return was_read && fails_now(plan().call, fd, call_name);
}

// Whether fd is open on a file that is to fail.
bool chosen(int fd)
{
    if (fd < 0 || fd >= max_fd)
        return false;
    pthread_mutex_lock(&lock);
    const open_file *entry = entry_of(this_thread(), fd);
    bool to_fail = entry != nullptr && entry->thread != 0;
    pthread_mutex_unlock(&lock);
    return to_fail;
}

void forget(int fd)
{
    if (fd < 0 || fd >= max_fd)
        return;
    pthread_mutex_lock(&lock);
    if (open_file *entry = entry_of(this_thread(), fd); entry != nullptr)
        *entry = {0, 0, 0, false};
    pthread_mutex_unlock(&lock);
}

bool on_main_thread()
{
    return this_thread() == getpid();
}

// A name from an open that is to fail before it is made.
bool open_fails(const char *name)
{
    const fault_plan &p = plan();
    if (p.call != fault_call::open || p.name == nullptr || strstr(name, p.name) == nullptr)
        return false;
    pthread_mutex_lock(&lock);
    int file = add_file(name);
    if (file >= 0)
        note("open", names[file]);
    pthread_mutex_unlock(&lock);
    errno = p.error;
    return true;
}

// An open of a name that is to be held waits for a writer of the hold's
// FIFO, whose open for reading blocks until then.
void hold_if_planned(const char *name)
{
    const fault_plan &p = plan();
    if (p.call != fault_call::hold || p.name == nullptr || p.hold == nullptr ||
        strstr(name, p.name) == nullptr || on_main_thread())
        return;
    pthread_mutex_lock(&lock);
    int file = add_file(name);
    if (file >= 0)
        note("hold", names[file]);
    pthread_mutex_unlock(&lock);
    int fd = next_definition<open_function>("open")(p.hold, O_RDONLY | O_CLOEXEC);
    if (fd >= 0)
        next_definition<close_function>("close")(fd);
}

mode_t mode_argument(int flags, va_list arguments)
{
    return (flags & (O_CREAT | O_TMPFILE)) != 0 ? static_cast<mode_t>(va_arg(arguments, int)) : 0;
}

// The name the program opens: the test's cgroup tree in place of the
// system's, when there is one, written into `buffer` of `size` bytes.
const char *opened_name(const char *name, char *buffer, size_t size)
{
    const char *tree = plan().cgroup;
    constexpr const char own[] = "/proc/self/cgroup";
    constexpr const char system[] = "/sys/fs/cgroup";
    if (tree == nullptr)
        return name;
    if (strcmp(name, own) == 0)
        snprintf(buffer, size, "%s/cgroup", tree);
    else if (strncmp(name, system, strlen(system)) == 0)
        snprintf(buffer, size, "%s/root%s", tree, name + strlen(system));
    else
        return name;
    return buffer;
}

// Opens by name as openat does; open is openat from the working directory.
int open_at(int at, const char *name, int flags, mode_t mode)
{
    hold_if_planned(name);
    if (open_fails(name))
        return -1;
    char redirected[4096];
    int fd = next_definition<openat_function>("openat")(
        at, opened_name(name, redirected, sizeof redirected), flags, mode);
    opened(name, fd);
    return fd;
}

void wait_for_the_hold()
{
    // Seldom enough that a held run takes next to no processor time.
    const timespec moment = {0, 10000000};
    while (access(plan().hold, F_OK) != 0)
        nanosleep(&moment, nullptr);
}

// The thread made a close that failed, with close-then-held.
thread_local bool hold_next_read = false;

// A worker's read that is to wait, once for each file, or the first after
// a close that failed: until the test lets it go on. The main thread's
// reads are never held, since the test waits for what it writes meanwhile.
void hold_if_held(int fd)
{
    if (on_main_thread())
        return;
    bool after_close = hold_next_read;
    hold_next_read = false;
    if (after_close) {
        pthread_mutex_lock(&lock);
        note("held", "after a failed close");
        pthread_mutex_unlock(&lock);
    } else if (!fails_now(fault_call::held_read, fd, "held")) {
        return;
    }
    wait_for_the_hold();
}

// Each read of a directory's entries, until the test lets them go on.
void hold_listing()
{
    if (plan().call != fault_call::held_listing || access(plan().hold, F_OK) == 0)
        return;
    pthread_mutex_lock(&lock);
    note("held", "listing");
    pthread_mutex_unlock(&lock);
    wait_for_the_hold();
}

// A read into the stream's empty buffer, as the C library makes it, but
// none past the byte where the stream is to fail: the reads before end
// there, the one there fails once, and the next one goes on.
int refill_with_fault(FILE *stream)
{
    auto refill = next_definition<uflow_function>("__uflow");
    int fd = fileno(stream);
    off_t at = plan().call == fault_call::stream_read && chosen(fd) ? lseek(fd, 0, SEEK_CUR) : -1;
    const off_t fails_at = plan().offset;
    if (at == fails_at && fails_now(fault_call::stream_read, fd, "read")) {
        stream->_flags |= _IO_ERR_SEEN;
        errno = plan().error;
        return EOF;
    }
    reading(fd);
    int first = refill(stream);
    off_t end = at >= 0 && at < fails_at && first != EOF ? lseek(fd, 0, SEEK_CUR) : -1;
    if (end > fails_at) {
        stream->_IO_read_end -= end - fails_at;
        lseek(fd, fails_at, SEEK_SET);
        stream->_offset = -1;  // not known: the C library asks the kernel
    }
    return first;
}

// What a close returns: its own result, or failure when it is to fail.
int closed(int result, bool fail, int failure)
{
    if (!fail)
        return result;
    errno = plan().error;
    return failure;
}

}  // namespace

extern "C" {

int open(const char *name, int flags, ...)
{
    va_list arguments;
    va_start(arguments, flags);
    mode_t mode = mode_argument(flags, arguments);
    va_end(arguments);
    return open_at(AT_FDCWD, name, flags, mode);
}

int openat(int at, const char *name, int flags, ...)
{
    va_list arguments;
    va_start(arguments, flags);
    mode_t mode = mode_argument(flags, arguments);
    va_end(arguments);
    return open_at(at, name, flags, mode);
}

FILE *fopen(const char *name, const char *mode)
{
    FILE *stream = next_definition<fopen_function>("fopen")(name, mode);
    if (stream != nullptr)
        opened(name, fileno(stream));
    return stream;
}

ssize_t read(int fd, void *to, size_t size)
{
    if (fails_now(fault_call::read, fd, "read") || fails_now(fault_call::plain_read, fd, "read")) {
        errno = plan().error;
        return -1;
    }
    hold_if_held(fd);
    reading(fd);
    return next_definition<read_function>("read")(fd, to, size);
}

// A stream's buffer is filled by one of these: getc_unlocked is a call in
// an unoptimised program, and otherwise inline code that calls __uflow.
int __uflow(FILE *stream)
{
    return refill_with_fault(stream);
}

int getc_unlocked(FILE *stream)
{
    if (stream->_IO_read_ptr < stream->_IO_read_end)
        return static_cast<unsigned char>(*stream->_IO_read_ptr++);
    return refill_with_fault(stream);
}

// What a file system that keeps no types in its directory entries gives.
ssize_t getdents64(int fd, void *to, size_t size)
{
    hold_listing();
    ssize_t got = next_definition<getdents64_function>("getdents64")(fd, to, size);
    if (plan().call != fault_call::unknown_type || got <= 0)
        return got;
    for (ssize_t at = 0; at < got;) {
        auto *entry = reinterpret_cast<dirent64 *>(static_cast<char *>(to) + at);
        entry->d_type = DT_UNKNOWN;
        at += entry->d_reclen;
    }
    pthread_mutex_lock(&lock);
    note("getdents64", "entries");
    pthread_mutex_unlock(&lock);
    return got;
}

// The C library reads a stream's file by a call of its own: the stream is
// failed here, with its error indicator set as a failed read sets it.
size_t fread(void *to, size_t size, size_t count, FILE *stream)
{
    if (fails_now(fault_call::read, fileno(stream), "fread")) {
        stream->_flags |= _IO_ERR_SEEN;
        errno = plan().error;
        return 0;
    }
    reading(fileno(stream));
    return next_definition<fread_function>("fread")(to, size, count, stream);
}

// The file is closed all the same; only the result says it failed.
int close(int fd)
{
    bool fail = close_fails_now(fd, "close");
    hold_next_read = hold_next_read || (fail && plan().call == fault_call::close_then_held);
    forget(fd);
    return closed(next_definition<close_function>("close")(fd), fail, -1);
}

int fclose(FILE *stream)
{
    int fd = fileno(stream);
    bool fail = close_fails_now(fd, "fclose");
    forget(fd);
    return closed(next_definition<fclose_function>("fclose")(stream), fail, EOF);
}

void *mmap(void *at, size_t bytes, int protection, int flags, int fd, off_t offset)
{
    if (plan().call == fault_call::mmap && (flags & MAP_ANONYMOUS) != 0 && !on_main_thread()) {
        errno = plan().error;
        return MAP_FAILED;
    }
    return next_definition<mmap_function>("mmap")(at, bytes, protection, flags, fd, offset);
}

// A thread beyond those the system has room for is refused, and only
// that: the program goes on with the threads it has.
int pthread_create(pthread_t *thread, const pthread_attr_t *attributes, void *(*start)(void *),
                   void *argument)
{
    pthread_mutex_lock(&lock);
    bool refused = plan().threads >= 0 && threads_started >= plan().threads;
    if (refused)
        note("pthread_create", "thread");
    else
        threads_started++;
    pthread_mutex_unlock(&lock);
    if (refused)
        return EAGAIN;
    return next_definition<pthread_create_function>("pthread_create")(thread, attributes, start,
                                                                      argument);
}

void *realloc(void *block, size_t bytes)
{
    if (plan().call == fault_call::realloc && bytes >= plan().size) {
        errno = ENOMEM;
        return nullptr;
    }
    return next_definition<realloc_function>("realloc")(block, bytes);
}

// With 64-bit file offsets, the program calls these names; here they are
// the same calls.
int open64(const char *name, int flags, ...) __attribute__((alias("open")));
int openat64(int at, const char *name, int flags, ...) __attribute__((alias("openat")));
FILE *fopen64(const char *name, const char *mode) __attribute__((alias("fopen")));
void *mmap64(void *at, size_t bytes, int protection, int flags, int fd, off_t offset)
    __attribute__((alias("mmap")));

}  // extern "C"

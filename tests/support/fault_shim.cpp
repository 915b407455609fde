// SPDX-License-Identifier: MIT
// Preloaded into a run of the program, makes one kind of call fail, as a
// failing disk or a system short of descriptors or memory would. Set by
// the environment:
//
//   GRAVIK_FAULT_CALL   open (every plain open: the program opens a file
//                       that way only to read it ahead of its turn), read,
//                       plain-read (by descriptor only, as a file read ahead
//                       of its turn is read, not by stream as at its turn),
//                       close (of a file, by descriptor or by stream), mmap
//                       (every anonymous map by a thread other than the main
//                       one) or realloc (with ENOMEM); or hold: a plain open
//                       by a thread other than the main one is not failed
//                       but held, as another program that keeps the thread
//                       off its processor would hold it, until the FIFO
//                       GRAVIK_FAULT_HOLD has a writer
//   GRAVIK_FAULT_ERRNO  the error number it fails with
//   GRAVIK_FAULT_NAME   open, read, plain-read, close, hold: only for files whose name holds
//                       this text; a read or close fails once for each such
//                       file, in whichever thread comes to it first
//   GRAVIK_FAULT_SIZE   realloc: only growing to at least this many bytes
//   GRAVIK_FAULT_LOG    a file where each failure made is written down, one
//                       line of the call's name (read or fread, close or
//                       fclose; hold for an open held) and the file's name
//
// Kept to the C library: it runs inside a program that may be built with a
// sanitizer while this is not.

// Both forms of each call are defined here, the 64-bit one as an alias;
// and the calls themselves, not the checking wrappers a fortified build
// puts in their place.
#undef _FILE_OFFSET_BITS
#undef _FORTIFY_SOURCE

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

enum class fault_call { none, open, read, plain_read, close, mmap, realloc, hold };

struct fault_plan {
    fault_call call;
    int error;
    const char *name;
    size_t size;
    const char *log;
    const char *hold;
};

fault_plan read_plan()
{
    const char *call = getenv("GRAVIK_FAULT_CALL");
    const char *error = getenv("GRAVIK_FAULT_ERRNO");
    const char *size = getenv("GRAVIK_FAULT_SIZE");
    fault_plan plan{fault_call::none, error != nullptr ? atoi(error) : EIO,
                    getenv("GRAVIK_FAULT_NAME"), size != nullptr ? strtoull(size, nullptr, 10) : 0,
                    getenv("GRAVIK_FAULT_LOG"), getenv("GRAVIK_FAULT_HOLD")};
    if (call == nullptr)
        return plan;
    const struct {
        const char *name;
        fault_call call;
    } calls[] = {{"open", fault_call::open},
                 {"read", fault_call::read},
                 {"plain-read", fault_call::plain_read},
                 {"close", fault_call::close},
                 {"mmap", fault_call::mmap},
                 {"realloc", fault_call::realloc},
                 {"hold", fault_call::hold}};
    for (const auto &known : calls)
        if (strcmp(call, known.name) == 0)
            plan.call = known.call;
    return plan;
}

// Read once the C library has the environment: a sanitizer's runtime makes
// calls before that, which then fail nothing.
fault_plan the_plan{fault_call::none, 0, nullptr, 0, nullptr, nullptr};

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
};
open_file open_files[max_fd];
bool failed[max_files];
int files_opened = 0;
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

// Under the lock.
void note(const char *call, int file)
{
    if (plan().log == nullptr)
        return;
    int fd = next_definition<open_function>("open")(plan().log,
                                                    O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    char line[300];
    int length = snprintf(line, sizeof line, "%s %s\n", call, names[file]);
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
         p.call != fault_call::close) ||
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
        *entry = {this_thread(), fd, file};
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
        note(call_name, file);
    }
    pthread_mutex_unlock(&lock);
    return fails;
}

void forget(int fd)
{
    if (fd < 0 || fd >= max_fd)
        return;
    pthread_mutex_lock(&lock);
    if (open_file *entry = entry_of(this_thread(), fd); entry != nullptr)
        *entry = {0, 0, 0};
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
        note("open", file);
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
        note("hold", file);
    pthread_mutex_unlock(&lock);
    int fd = next_definition<open_function>("open")(p.hold, O_RDONLY | O_CLOEXEC);
    if (fd >= 0)
        next_definition<close_function>("close")(fd);
}

mode_t mode_argument(int flags, va_list arguments)
{
    return (flags & (O_CREAT | O_TMPFILE)) != 0 ? static_cast<mode_t>(va_arg(arguments, int)) : 0;
}

// Opens by name as openat does; open is openat from the working directory.
int open_at(int at, const char *name, int flags, mode_t mode)
{
    hold_if_planned(name);
    if (open_fails(name))
        return -1;
    int fd = next_definition<openat_function>("openat")(at, name, flags, mode);
    opened(name, fd);
    return fd;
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
    return next_definition<read_function>("read")(fd, to, size);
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
    return next_definition<fread_function>("fread")(to, size, count, stream);
}

// The file is closed all the same; only the result says it failed.
int close(int fd)
{
    bool fail = fails_now(fault_call::close, fd, "close");
    forget(fd);
    return closed(next_definition<close_function>("close")(fd), fail, -1);
}

int fclose(FILE *stream)
{
    int fd = fileno(stream);
    bool fail = fails_now(fault_call::close, fd, "fclose");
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

// SPDX-License-Identifier: MIT
#include "lib/progress.h"

#include <algorithm>
#include <atomic>
#include <cerrno>  // program_invocation_name
#include <csignal>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <error.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "driver/globals.h"
#include "lib/clock.h"
#include "lib/i18n.h"
#include "lib/quote.h"

namespace {

// A short run shows nothing.
constexpr uint64_t quiet_ns = 500'000'000;

// Back to the start of the line, and the line cleared to its end.
constexpr char erase_sequence[] = "\r\x1b[K";

// The line's text at most, in bytes; wider than any terminal is in columns.
constexpr size_t line_bytes = 2048;

// A terminal that does not tell its width.
constexpr unsigned default_columns = 80;

struct progress_state {
    bool on;
    bool same_terminal;  // standard output is that terminal too
    uint64_t started_ns;
    uint64_t drawn_ns;   // 0: never drawn
    uint64_t now_ns;     // as the last look at the clock read it
};

// What the line shows.
struct progress_counts {
    uint64_t files_done;
    uint64_t files_total;  // 0: not known
    uint64_t bytes_done;   // of the files done
    const char *name;
    const uint64_t *counters;  // of the files in flight
    size_t counter_count;
    uint64_t first, end;       // the entries in flight
};

// The run's one line: the signal handlers and the diagnostics hook can only
// reach it here. Written by the thread that prints only.
progress_state state;
progress_counts counts;

// Whether the line is on the screen, for the signal handlers too, which run
// on whichever thread the signal finds: set before the line is written and
// cleared after it is erased, so that a handler erases whatever may show.
std::atomic<bool> line_shown;

// One write, since the line must not be left half drawn by a retry after a
// signal; false when it did not go out whole.
bool write_to_terminal(const char *bytes, size_t len)
{
    ssize_t written = write(STDERR_FILENO, bytes, len);
    return written == static_cast<ssize_t>(len);
}

void erase_line()
{
    if (!line_shown.load(std::memory_order_relaxed))
        return;
    if (!write_to_terminal(erase_sequence, sizeof erase_sequence - 1))
        state.on = false;
    line_shown.store(false, std::memory_order_relaxed);
}

// Async-signal-safe: the line is erased with one write, and the signal,
// whose handler SA_RESETHAND has made the default again, ends the process
// as it would have without the line once the handler returns.
void erase_and_die(int signal_number)
{
    if (line_shown.load(std::memory_order_relaxed))
        write_to_terminal(erase_sequence, sizeof erase_sequence - 1);
    raise(signal_number);
}

// Only a signal that would end the process is caught: one that is ignored
// (nohup, a background job of a shell without job control) stays ignored.
void erase_before_dying_of(int signal_number)
{
    struct sigaction action;
    if (sigaction(signal_number, nullptr, &action) != 0 || action.sa_handler != SIG_DFL)
        return;
    action.sa_handler = erase_and_die;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND;
    sigaction(signal_number, &action, nullptr);
}

// error() calls this in place of writing the program's name, after it has
// written standard output out and before its message.
void erase_before_diagnostic()
{
    erase_line();
    fprintf(stderr, "%s: ", program_invocation_name);
}

bool same_device(int a, int b)
{
    struct stat first, second;
    return fstat(a, &first) == 0 && fstat(b, &second) == 0 && S_ISCHR(first.st_mode) &&
           S_ISCHR(second.st_mode) && first.st_rdev == second.st_rdev;
}

// A process in the background of a terminal's job control would be
// stopped by its writes there, or would scribble over the foreground's.
bool in_foreground()
{
    pid_t foreground = tcgetpgrp(STDERR_FILENO);
    return foreground < 0 || foreground == getpgrp();
}

unsigned terminal_columns()
{
    winsize size;
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col == 0)
        return default_columns;
    return size.ws_col;
}

// Bytes in the units of the speed, powers of 1000.
void format_bytes(char *out, size_t size, uint64_t bytes)
{
    static constexpr const char *units[] = {"kB", "MB", "GB", "TB", "PB", "EB"};
    if (bytes < 1000) {
        snprintf(out, size, "%llu B", static_cast<unsigned long long>(bytes));
        return;
    }
    double value = static_cast<double>(bytes) / 1000;
    size_t unit = 0;
    while (value >= 1000 && unit + 1 < std::size(units)) {
        value /= 1000;
        unit++;
    }
    snprintf(out, size, "%.1f %s", value, units[unit]);
}

void format_elapsed(char *out, size_t size, uint64_t ns)
{
    auto seconds = static_cast<unsigned long long>(ns / 1'000'000'000);
    if (seconds < 3600)
        snprintf(out, size, "%llu:%02llu", seconds / 60, seconds % 60);
    else
        snprintf(out, size, "%llu:%02llu:%02llu", seconds / 3600, seconds / 60 % 60,
                 seconds % 60);
}

void format_files(char *out, size_t size)
{
    auto done = static_cast<unsigned long long>(counts.files_done);
    auto total = static_cast<unsigned long long>(counts.files_total);
    if (total == 0)
        snprintf(out, size,
                 dcngettext(nullptr, "%llu file", "%llu files", static_cast<unsigned long>(done),
                            LC_MESSAGES),
                 done);
    else
        snprintf(out, size,
                 dcngettext(nullptr, "%llu of %llu file", "%llu of %llu files",
                            static_cast<unsigned long>(total), LC_MESSAGES),
                 done, total);
}

// The bytes of the text that fill at most `columns` columns, whole
// characters only; a byte that starts no character counts as one column.
size_t fitting_bytes(const char *text, size_t len, size_t columns)
{
    mbstate_t shift{};
    size_t at = 0;
    while (at < len) {
        wchar_t wide;
        size_t bytes = mbrtowc(&wide, text + at, len - at, &shift);
        int width = 1;
        if (bytes == static_cast<size_t>(-1) || bytes == static_cast<size_t>(-2)) {
            bytes = 1;
            shift = {};
        } else {
            width = wcwidth(wide) > 0 ? wcwidth(wide) : 0;
        }
        if (width > 0 && columns < static_cast<size_t>(width))
            break;
        columns -= static_cast<size_t>(width);
        at += bytes;
    }
    return at;
}

// "\r", the text cut to leave the terminal's last column free (so that the
// cursor never wraps to a new line), and the rest of the line cleared.
size_t compose_line(char *line, uint64_t hashed)
{
    char files[128], bytes[32], elapsed[32];
    format_files(files, sizeof files);
    format_bytes(bytes, sizeof bytes, hashed);
    uint64_t ns = state.now_ns - state.started_ns;
    format_elapsed(elapsed, sizeof elapsed, ns);
    double megabytes_per_second = static_cast<double>(hashed) * 1000 / static_cast<double>(ns);
    line[0] = '\r';
    int text = snprintf(line + 1, line_bytes, "%s  %s  %.1f MB/s  %s  %s", files, bytes,
                        megabytes_per_second, elapsed,
                        counts.name != nullptr ? quote_name(counts.name) : "");
    size_t len = text > 0 ? std::min(static_cast<size_t>(text), line_bytes - 1) : 0;
    len = fitting_bytes(line + 1, len, terminal_columns() - 1);
    memcpy(line + 1 + len, erase_sequence + 1, sizeof erase_sequence - 2);
    return 1 + len + sizeof erase_sequence - 2;
}

}  // namespace

bool progress_start(bool wanted)
{
    if (!wanted || isatty(STDERR_FILENO) == 0)
        return false;
    bool same_terminal = same_device(STDOUT_FILENO, STDERR_FILENO);
    if (same_terminal && line_end == '\0')
        return false;
    state = {true, same_terminal, clock_now_ns(), 0, 0};
    counts = {};
    for (int signal_number : {SIGHUP, SIGINT, SIGPIPE, SIGTERM})
        erase_before_dying_of(signal_number);
    error_print_progname = erase_before_diagnostic;
    return true;
}

void progress_file_done(uint64_t bytes)
{
    counts.files_done++;
    counts.bytes_done += bytes;
}

void progress_expect(uint64_t files_total)
{
    counts.files_total = files_total;
}

void progress_name(const char *name)
{
    counts.name = name;
}

void progress_count_in(const uint64_t *counters, size_t count)
{
    counts.counters = counters;
    counts.counter_count = count;
}

void progress_in_flight(uint64_t first, uint64_t end)
{
    counts.first = first;
    counts.end = end;
}

namespace {

bool progress_due()
{
    if (!state.on)
        return false;
    state.now_ns = clock_now_ns();
    return state.now_ns - state.started_ns >= quiet_ns &&
           (state.drawn_ns == 0 || state.now_ns - state.drawn_ns >= progress_redraw_ns);
}

// A thread hashing a file ahead may be writing its count meanwhile.
// (std::atomic_ref takes no const object; a load writes nothing.)
uint64_t bytes_in_flight()
{
    uint64_t bytes = 0;
    for (uint64_t entry = counts.first; counts.counters != nullptr && entry < counts.end; entry++)
        bytes += std::atomic_ref<uint64_t>(
                     const_cast<uint64_t &>(counts.counters[entry % counts.counter_count]))
                     .load(std::memory_order_relaxed);
    return bytes;
}

}  // namespace

void progress_show()
{
    if (!progress_due() || !in_foreground())
        return;
    char line[1 + line_bytes + sizeof erase_sequence];
    size_t len = compose_line(line, counts.bytes_done + bytes_in_flight());
    line_shown.store(true, std::memory_order_relaxed);
    if (!write_to_terminal(line, len)) {
        state.on = false;
        line_shown.store(false, std::memory_order_relaxed);
    }
    state.drawn_ns = state.now_ns;
}

void progress_before_output()
{
    if (state.same_terminal)
        erase_line();
}

void progress_end()
{
    erase_line();
    state.on = false;
    error_print_progname = nullptr;
}

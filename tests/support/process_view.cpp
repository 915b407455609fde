// SPDX-License-Identifier: MIT
#include "support/process_view.h"

#include <chrono>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <sys/syscall.h>
#include <thread>

namespace {

// Reads the text files of /proc afresh at each call and keeps no state between calls. Processes
// are found by walking from each thread to the children it started, and their times and states are
// taken from the stat files. A process or thread may end between two reads, so a file that can't
// be read gives an empty text, which the callers turn into zero ticks, an unknown state or an
// ended process.
std::string proc_path(pid_t pid)
{
    return "/proc/" + std::to_string(pid);
}

std::string first_line(const std::string &path)
{
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

// The numbered entries of a /proc directory: processes or threads.
std::vector<pid_t> numbered_entries(const std::string &path)
{
    std::vector<pid_t> numbers;
    if (DIR *dir = opendir(path.c_str())) {
        while (const dirent *entry = readdir(dir))
            if (entry->d_name[0] >= '0' && entry->d_name[0] <= '9')
                numbers.push_back(static_cast<pid_t>(std::stol(entry->d_name)));
        closedir(dir);
    }
    return numbers;
}

// The fields of a stat file after the name in parentheses, which may hold
// blanks: fields[0] is the state (field 3 of proc(5)), fields[11] utime.
std::vector<std::string> stat_fields(const std::string &path)
{
    std::string text = first_line(path);
    std::vector<std::string> fields;
    // The name may itself hold a parenthesis, so the last one is sought: "7 (a) b) S 1" gives the
    // fields "S" and "1".
    size_t name_end = text.rfind(')');
    if (name_end == std::string::npos)
        return fields;
    std::istringstream rest(text.substr(name_end + 1));
    for (std::string field; rest >> field;)
        fields.push_back(field);
    return fields;
}

// utime, stime and, with `waited`, cutime and cstime (fields 14 to 17).
uint64_t ticks_in(const std::string &stat_path, bool waited)
{
    std::vector<std::string> fields = stat_fields(stat_path);
    // The highest index read below is 14, field 17; a process that is gone has no fields at all.
    if (fields.size() < 15)
        return 0;
    uint64_t ticks = 0;
    // Indexes 11 and 12 are the thread's or process's own time, 13 and 14 that of children already
    // waited for.
    for (size_t i = 11; i < (waited ? 15u : 13u); i++)
        ticks += std::stoull(fields[i]);
    return ticks;
}

// The system calls a thread that hangs is likely to wait in.
struct call_name {
    long number;
    const char *name;
};

// The numbers differ between architectures, and some lack the older calls, hence the conditions at
// the end.
constexpr call_name waiting_calls[] = {
    {SYS_read, "read"},
    {SYS_write, "write"},
    {SYS_openat, "openat"},
    {SYS_close, "close"},
    {SYS_futex, "futex"},
    {SYS_wait4, "wait4"},
    {SYS_waitid, "waitid"},
    {SYS_ppoll, "ppoll"},
    {SYS_pselect6, "pselect6"},
    {SYS_nanosleep, "nanosleep"},
    {SYS_clock_nanosleep, "clock_nanosleep"},
    {SYS_epoll_pwait, "epoll_pwait"},
    {SYS_getdents64, "getdents64"},
#ifdef SYS_poll
    {SYS_poll, "poll"},
#endif
#ifdef SYS_select
    {SYS_select, "select"},
#endif
#ifdef SYS_open
    {SYS_open, "open"},
#endif
};

// What the thread is doing, as its syscall file tells: "running", or the
// system call it waits in.
std::string call_of(const std::string &task_path)
{
    std::string text = first_line(task_path + "/syscall");
    if (text.empty() || text == "running")
        return text.empty() ? "unknown" : text;
    // The number stands first and its arguments follow; stol stops at the blank between them.
    long number = std::stol(text);
    for (const auto &call : waiting_calls)
        if (call.number == number)
            return std::string("in ") + call.name;
    return "in system call " + std::to_string(number);
}

}  // namespace

std::vector<pid_t> descendants_of(pid_t pid)
{
    std::vector<pid_t> found;
    // The kernel lists a child under the thread that started it, so reading the main thread alone
    // would miss those started by others.
    for (pid_t task : numbered_entries(proc_path(pid) + "/task")) {
        std::ifstream children(proc_path(pid) + "/task/" + std::to_string(task) + "/children");
        for (pid_t child; children >> child;) {
            found.push_back(child);
            std::vector<pid_t> below = descendants_of(child);
            // Each child comes before its own descendants in the result.
            found.insert(found.end(), below.begin(), below.end());
        }
    }
    return found;
}

uint64_t processor_ticks_below(pid_t pid, pid_t except)
{
    // Children already waited for are in this sum and no longer among the descendants, so their
    // time is not counted twice.
    uint64_t ticks = ticks_in(proc_path(pid) + "/stat", true);
    if (except != 0) {
        uint64_t own = ticks_in(proc_path(pid) + "/task/" + std::to_string(except) + "/stat", false);
        // The thread's time is read after the total and may have grown past it: a total of 5 with
        // 6 of its own gives 0 rather than wrapping round to a huge number.
        ticks = ticks > own ? ticks - own : 0;
    }
    for (pid_t below : descendants_of(pid))
        ticks += ticks_in(proc_path(below) + "/stat", true);
    return ticks;
}

std::string describe_threads(pid_t pid, const std::string &indent, pid_t except)
{
    std::string text;
    for (pid_t task : numbered_entries(proc_path(pid) + "/task")) {
        if (task == except)
            continue;
        const std::string path = proc_path(pid) + "/task/" + std::to_string(task);
        std::vector<std::string> fields = stat_fields(path + "/stat");
        // A thread that ended since the listing still gets its line, with the state "?" and the
        // call "unknown".
        const std::string state = fields.empty() ? "?" : fields[0];
        std::string where = call_of(path);
        const std::string kernel = first_line(path + "/wchan");
        // The kernel shows "0" when it has no function to name, and a running thread sleeps in
        // none.
        if (state != "R" && !kernel.empty() && kernel != "0")
            where += " (" + kernel + ")";
        text += indent + "thread " + std::to_string(task) + " (" + first_line(path + "/comm") +
                "), state " + state + ", " + where + "\n";
    }
    return text;
}

std::string command_line_of(pid_t pid)
{
    std::ifstream in(proc_path(pid) + "/cmdline", std::ios::binary);
    std::string line(std::istreambuf_iterator<char>(in), {});
    // Each argument ends in a null, so the last ones go before the rest become blanks: "a\0b\0"
    // turns into "a b" without a blank at its end.
    while (!line.empty() && line.back() == '\0')
        line.pop_back();
    for (char &c : line)
        if (c == '\0')
            c = ' ';
    return line;
}

bool ends_within(pid_t pid, double seconds)
{
    auto give_up = std::chrono::steady_clock::now() +
                   std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                       std::chrono::duration<double>(seconds));
    for (;;) {
        std::vector<std::string> fields = stat_fields(proc_path(pid) + "/stat");
        // The state is looked at without waiting for the process, so its exit status stays
        // available. A missing stat file also counts as an end.
        if (fields.empty() || fields[0] == "Z")
            return true;
        if (std::chrono::steady_clock::now() >= give_up)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

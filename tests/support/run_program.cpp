// SPDX-License-Identifier: MIT
#include "support/run_program.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "support/process_view.h"

namespace {

std::string sanitizer_log_dir()
{
    char pattern[] = "/tmp/gravik-sanlog-XXXXXX";
    const char *made = mkdtemp(pattern);
    if (made == nullptr)
        return "";
    chmod(made, 0777);  // an unprivileged child must be able to write its report
    return made;
}

std::string collect_and_remove(const std::string &dir)
{
    std::string report;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d)) {
            if (e->d_name[0] == '.')
                continue;
            std::string file = dir + "/" + e->d_name;
            std::ifstream in(file, std::ios::binary);
            report += std::string(std::istreambuf_iterator<char>(in), {});
            unlink(file.c_str());
        }
        closedir(d);
    }
    rmdir(dir.c_str());
    return report;
}

int open_for(stream_setup setup, const std::string &path, int flags)
{
    return setup == stream_setup::file ? open(path.c_str(), flags, 0644) : -1;
}

// Line-at-a-time input with its Ctrl-D, no echo, and output bytes passed
// through unchanged (no newline made into a carriage return and newline);
// `columns` wide when it is not 0.
// Both ends close on exec; the child gets its own copies of the slave.
bool open_terminal(int *master, int *slave, unsigned short columns)
{
    winsize size = {24, columns, 0, 0};
    if (openpty(master, slave, nullptr, nullptr, columns != 0 ? &size : nullptr) != 0)
        return false;
    termios settings{};
    tcgetattr(*slave, &settings);
    settings.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL);
    settings.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    tcsetattr(*slave, TCSANOW, &settings);
    fcntl(*master, F_SETFD, FD_CLOEXEC);
    fcntl(*slave, F_SETFD, FD_CLOEXEC);
    return true;
}

// In the child: put the wanted descriptor on `target`, or leave it closed.
// The terminal's slave may serve two targets, so it stays open here.
void place_descriptor(stream_setup setup, int pipe_end, int file_fd, int slave, int target)
{
    if (setup == stream_setup::closed) {
        close(target);
        return;
    }
    if (setup == stream_setup::terminal) {
        dup2(slave, target);
        return;
    }
    int fd = setup == stream_setup::pipe ? pipe_end : file_fd;
    if (fd != target) {
        dup2(fd, target);
        close(fd);
    }
}

// The pipes and the terminal on the standard descriptors become the user's,
// as a user's own are, so that the program can open them again by name
// (/dev/stdin and the like).
void give_standard_pipes_to(uid_t user)
{
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; fd++) {
        struct stat file;
        if (fstat(fd, &file) == 0 && (S_ISFIFO(file.st_mode) || isatty(fd)) &&
            fchown(fd, user, user) != 0)
            _exit(126);
    }
}

[[noreturn]] void exec_child(const program_run &run, const std::string &program,
                             std::vector<char *> &argv, std::vector<char *> &envp,
                             const int in_pipe[2], const int out_pipe[2], const int err_pipe[2],
                             int slave)
{
    int in_file = open_for(run.stdin_setup, run.stdin_path, O_RDONLY);
    int out_file = open_for(run.stdout_setup, run.stdout_path, O_WRONLY | O_CREAT | O_TRUNC);
    int err_file = open_for(run.stderr_setup, run.stderr_path, O_WRONLY | O_CREAT | O_TRUNC);
    close(in_pipe[1]);
    close(out_pipe[0]);
    close(err_pipe[0]);
    place_descriptor(run.stdin_setup, in_pipe[0], in_file, slave, 0);
    place_descriptor(run.stdout_setup, out_pipe[1], out_file, slave, 1);
    if (run.stderr_setup == stream_setup::with_stdout)
        dup2(STDOUT_FILENO, STDERR_FILENO);
    else
        place_descriptor(run.stderr_setup, err_pipe[1], err_file, slave, 2);
    if (!run.cwd.empty() && chdir(run.cwd.c_str()) != 0)
        _exit(126);
    if (run.address_space_limit != 0) {
        rlimit limit = {run.address_space_limit, run.address_space_limit};
        if (setrlimit(RLIMIT_AS, &limit) != 0)
            _exit(126);
    }
    if (run.unprivileged && geteuid() == 0) {
        give_standard_pipes_to(65534);
        if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)
            _exit(126);
    }
    execve(program.c_str(), argv.data(), envp.data());
    _exit(127);
}

// A run that for this long writes nothing and takes no processor time,
// nor does anything it started, waits for something that will not come:
// a lost wake-up, a join that never returns, a FIFO nobody writes. Only
// such a stall counts, not the time a run takes: on a loaded processor it
// goes slowly, but it goes on. Looked at this often.
constexpr int stall_seconds = 10;
constexpr int look_ms = 250;
// However busy, no run of a test goes on for this long.
constexpr int run_seconds = 300;

// One read from a readable output into its sink, noting its size in
// `pieces` when it is not null; at its end (or on an error) the descriptor
// is closed and set to -1.
void read_once(int *fd, std::string *sink, std::vector<size_t> *pieces)
{
    char buffer[65536];
    ssize_t got = read(*fd, buffer, sizeof buffer);
    if (got > 0) {
        sink->append(buffer, static_cast<size_t>(got));
        if (pieces != nullptr)
            pieces->push_back(static_cast<size_t>(got));
    } else if (got == 0 || errno != EINTR) {
        close(*fd);
        *fd = -1;
    }
}

// Reads both outputs, and with end_input feeds `input` to standard input
// and then ends it, until there is nothing left to read or write, or `done`
// holds after a step. After a step, and when timeout_ms pass without one,
// `go_on` says whether to go on. True when `done` held.
template <typename stop_test, typename idle_test>
bool pump(running_program *running, const std::string &input, bool end_input, int timeout_ms,
          stop_test done, idle_test go_on)
{
    int *in_fd = &running->input;
    if (end_input && *in_fd >= 0 && input.empty()) {
        close(*in_fd);
        *in_fd = -1;
    }
    int *readers[2] = {&running->output, &running->error};
    std::string *sinks[2] = {&running->result.out, &running->result.err};
    std::vector<size_t> *pieces[2] = {
        running->output_packets ? &running->result.out_writes : nullptr, nullptr};
    size_t written = 0;
    while (*readers[0] >= 0 || *readers[1] >= 0 || (end_input && *in_fd >= 0)) {
        int feeding = end_input ? *in_fd : -1;
        pollfd fds[3] = {{*readers[0], POLLIN, 0}, {*readers[1], POLLIN, 0}, {feeding, POLLOUT, 0}};
        int ready = poll(fds, 3, timeout_ms);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0)
            return false;
        if (ready == 0) {
            if (go_on(false))
                continue;
            return false;
        }
        if (!go_on(true))
            return false;
        for (int i = 0; i < 2; i++)
            if (*readers[i] >= 0 && (fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                read_once(readers[i], sinks[i], pieces[i]);
        if (feeding >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
            ssize_t put = write(feeding, input.data() + written, input.size() - written);
            if (put > 0)
                written += static_cast<size_t>(put);
            if (put <= 0 || written == input.size()) {
                close(*in_fd);
                *in_fd = -1;
            }
        }
        if (done())
            return true;
    }
    return false;
}

// A run followed to its end: whether it still takes steps (writes, reads
// or takes processor time), and when it stops taking them, why.
struct run_watch {
    pid_t pid;
    int most_seconds;
    std::chrono::steady_clock::time_point started, last_step;
    uint64_t ticks;
    std::string hang;  // why the run is taken to hang; empty while it is not
};

run_watch watch_run(const running_program &running)
{
    auto now = std::chrono::steady_clock::now();
    int most = running.most_seconds > 0 ? running.most_seconds : run_seconds;
    return {running.pid, most, now, now, processor_ticks_below(running.pid), ""};
}

// After a step, or after a while without one: false once the run is taken
// to hang, with what its threads wait in.
bool still_going(run_watch *watch, bool stepped)
{
    auto now = std::chrono::steady_clock::now();
    // A step shows the run going on; only without one is /proc looked at,
    // which is slow on a machine of many processes.
    uint64_t ticks = stepped ? watch->ticks : processor_ticks_below(watch->pid);
    if (stepped || ticks != watch->ticks) {
        watch->ticks = ticks;
        watch->last_step = now;
    }
    if (now - watch->last_step >= std::chrono::seconds(stall_seconds))
        watch->hang = "wrote nothing and took no processor time for " +
                      std::to_string(stall_seconds) + " seconds";
    else if (now - watch->started >= std::chrono::seconds(watch->most_seconds))
        watch->hang = "ran for " + std::to_string(watch->most_seconds) + " seconds";
    if (watch->hang.empty())
        return true;
    watch->hang += "; its threads, and those of what it started:\n" +
                   describe_threads(watch->pid, "    ");
    for (pid_t below : descendants_of(watch->pid))
        watch->hang += describe_threads(below, "    ");
    return false;
}

// Waits for the run to end once it writes no more; false when it hangs.
bool await_exit(running_program *running, run_watch *watch)
{
    int exited = static_cast<int>(syscall(SYS_pidfd_open, running->pid, 0));
    bool ended = false;
    while (!ended) {
        siginfo_t info{};
        ended = waitid(P_PID, static_cast<id_t>(running->pid), &info,
                       WEXITED | WNOHANG | WNOWAIT) == 0 &&
                info.si_pid == running->pid;
        if (ended || !still_going(watch, false))
            break;
        if (exited >= 0) {
            pollfd gone = {exited, POLLIN, 0};
            poll(&gone, 1, look_ms);
        } else {
            usleep(10 * 1000);
        }
    }
    if (exited >= 0)
        close(exited);
    return ended;
}

// At most the last `most` bytes of a text, shown as a C string.
std::string shown_tail(const std::string &text, size_t most)
{
    if (text.size() <= most)
        return testing::PrintToString(text);
    std::string shown = std::to_string(text.size());
    shown += " bytes, of which the last ";
    shown += std::to_string(most) + ": " + testing::PrintToString(text.substr(text.size() - most));
    return shown;
}

// Kills the run that hangs and what it started, and says so.
void kill_hung_run(running_program *running, const run_watch &watch)
{
    for (pid_t below : descendants_of(running->pid))
        kill(below, SIGKILL);
    kill(running->pid, SIGKILL);
    for (int *fd : {&running->input, &running->output, &running->error})
        if (*fd >= 0) {
            close(*fd);
            *fd = -1;
        }
    ADD_FAILURE() << running->command << " hangs, and was killed: it " << watch.hang
                  << "  It wrote to standard output " << shown_tail(running->result.out, 2000)
                  << "\n  and to standard error " << shown_tail(running->result.err, 2000);
}

// The parent's end for the pump: the pipe's, or a copy of the terminal's
// master, which the pump may close while the terminal stays open to the
// end of the run; -1 when there is nothing to pump.
int parent_end(stream_setup setup, int pipe_end, int master)
{
    if (setup == stream_setup::pipe)
        return pipe_end;
    close(pipe_end);
    return setup == stream_setup::terminal ? dup(master) : -1;
}

std::vector<char *> c_strings(std::vector<std::string> &strings)
{
    std::vector<char *> result;
    for (auto &s : strings)
        result.push_back(s.data());
    result.push_back(nullptr);
    return result;
}

// The environment with each sanitizer's options: these, and after them
// any the run sets itself.
std::vector<std::string> with_sanitizer_options(const std::vector<std::string> &env,
                                                std::vector<std::string> options)
{
    std::vector<std::string> all;
    for (const auto &setting : env) {
        bool merged = false;
        for (auto &option : options) {
            size_t name_end = option.find('=') + 1;
            if (setting.compare(0, name_end, option, 0, name_end) == 0) {
                option += ':' + setting.substr(name_end);
                merged = true;
            }
        }
        if (!merged)
            all.push_back(setting);
    }
    all.insert(all.end(), options.begin(), options.end());
    return all;
}

}  // namespace

running_program start_program(const program_run &run)
{
    signal(SIGPIPE, SIG_IGN);
    running_program running;
    running.program = run.program.empty() ? GRAVIK_BINARY : run.program;
    for (const auto &arg : run.argv)
        running.command += (running.command.empty() ? "" : " ") + arg;
    running.output_packets = run.output_packets;
    running.most_seconds = run.most_seconds;
    running.log_dir = sanitizer_log_dir();
    std::vector<std::string> argv_strings = run.argv;
    const std::string &log_dir = running.log_dir;
    std::vector<std::string> env_strings = with_sanitizer_options(
        run.env, {"ASAN_OPTIONS=log_path=" + log_dir + "/asan:detect_leaks=1:abort_on_error=1",
                  "UBSAN_OPTIONS=log_path=" + log_dir + "/ubsan:print_stacktrace=1:halt_on_error=1",
                  "TSAN_OPTIONS=log_path=" + log_dir + "/tsan:halt_on_error=1"});
    std::vector<char *> argv = c_strings(argv_strings);
    std::vector<char *> envp = c_strings(env_strings);

    int in_pipe[2], out_pipe[2], err_pipe[2];
    if (pipe2(in_pipe, O_CLOEXEC) != 0 ||
        pipe2(out_pipe, O_CLOEXEC | (run.output_packets ? O_DIRECT : 0)) != 0 ||
        pipe2(err_pipe, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe: " << strerror(errno);
        return running;
    }
    fcntl(in_pipe[1], F_SETFL, O_NONBLOCK);
    int master = -1, slave = -1;
    if ((run.stdin_setup == stream_setup::terminal || run.stdout_setup == stream_setup::terminal ||
         run.stderr_setup == stream_setup::terminal) &&
        !open_terminal(&master, &slave, run.terminal_columns)) {
        ADD_FAILURE() << "openpty: " << strerror(errno);
        return running;
    }
    running.pid = fork();
    if (running.pid == 0)
        exec_child(run, running.program, argv, envp, in_pipe, out_pipe, err_pipe, slave);
    close(in_pipe[0]);
    close(out_pipe[1]);
    close(err_pipe[1]);
    // Only the child holds the slave now, so the master reads end of file
    // (EIO) once the program has ended.
    if (slave >= 0)
        close(slave);
    running.input = parent_end(run.stdin_setup, in_pipe[1], master);
    running.output = parent_end(run.stdout_setup, out_pipe[0], master);
    // What the terminal shows is read once, as standard output when it is
    // there too.
    bool both_on_terminal = run.stdout_setup == stream_setup::terminal &&
                            run.stderr_setup == stream_setup::terminal;
    running.error = parent_end(both_on_terminal ? stream_setup::closed : run.stderr_setup,
                               err_pipe[0], master);
    running.terminal = master;
    return running;
}

bool feed_program(running_program *running, const std::string &bytes)
{
    for (size_t written = 0; written < bytes.size();) {
        pollfd room = {running->input, POLLOUT, 0};
        if (running->input < 0 || poll(&room, 1, 10000) <= 0)
            return false;
        ssize_t put = write(running->input, bytes.data() + written, bytes.size() - written);
        if (put < 0 && errno != EAGAIN && errno != EINTR)
            return false;
        if (put > 0)
            written += static_cast<size_t>(put);
    }
    return true;
}

bool await_result(running_program *running, const std::function<bool(const program_result &)> &done,
                  double seconds)
{
    auto holds = [running, &done] { return done(running->result); };
    return holds() || pump(running, "", false, static_cast<int>(seconds * 1000), holds,
                           [](bool stepped) { return stepped; });
}

bool await_output(running_program *running, const std::string &text, double seconds)
{
    return await_result(
        running, [&text](const program_result &r) { return r.out.find(text) != std::string::npos; },
        seconds);
}

bool await_error_output(running_program *running, const std::string &text, double seconds)
{
    return await_result(
        running, [&text](const program_result &r) { return r.err.find(text) != std::string::npos; },
        seconds);
}

void hang_up_terminal(running_program *running)
{
    for (int *fd : {&running->input, &running->output, &running->error, &running->terminal}) {
        struct stat file;
        if (*fd >= 0 && fstat(*fd, &file) == 0 && S_ISCHR(file.st_mode)) {
            close(*fd);
            *fd = -1;
        }
    }
}

bool await_blocked_output(running_program *running, double seconds)
{
    // The main thread's system call and its first argument, as the kernel
    // shows them for a thread that waits in one.
    const std::string proc = "/proc/" + std::to_string(running->pid) + "/syscall";
    auto in_write = [&proc] {
        std::ifstream in(proc);
        long number = -1;
        std::string fd;
        in >> number >> fd;
        return number == SYS_write && fd == "0x1";
    };
    auto held = [running] {
        int bytes = 0;
        return ioctl(running->output, FIONREAD, &bytes) == 0 ? bytes : -1;
    };
    // Nothing reads the pipe, so a write that takes nothing more waits.
    constexpr int step_ms = 20;
    for (int waited = 0; waited < seconds * 1000; waited += step_ms) {
        int before = held();
        usleep(step_ms * 1000);
        if (before > 0 && in_write() && held() == before)
            return true;
    }
    return false;
}

int thread_count(const running_program &running)
{
    DIR *tasks = opendir(("/proc/" + std::to_string(running.pid) + "/task").c_str());
    if (tasks == nullptr)
        return 0;
    int count = 0;
    while (const dirent *entry = readdir(tasks))
        count += entry->d_name[0] != '.';
    closedir(tasks);
    return count;
}

program_result finish_program(running_program *running, const std::string &input)
{
    run_watch watch = watch_run(*running);
    auto go_on = [&watch](bool stepped) { return still_going(&watch, stepped); };
    if (running->pid > 0) {
        pump(running, input, true, look_ms, [] { return false; }, go_on);
        if (!watch.hang.empty() || !await_exit(running, &watch))
            kill_hung_run(running, watch);
    }
    int wstatus = 0;
    while (running->pid > 0 && waitpid(running->pid, &wstatus, 0) < 0 && errno == EINTR) {
    }
    if (running->terminal >= 0)
        close(running->terminal);
    program_result &result = running->result;
    if (WIFEXITED(wstatus)) {
        result.status = WEXITSTATUS(wstatus);
    } else if (WIFSIGNALED(wstatus)) {
        result.signal = WTERMSIG(wstatus);
    }
    std::string report = collect_and_remove(running->log_dir);
    if (!report.empty())
        ADD_FAILURE() << "sanitizer report from " << running->program << ":\n" << report;
    return result;
}

program_result run_program(const program_run &run)
{
    running_program running = start_program(run);
    return finish_program(&running, run.input);
}

program_result run_gravik(const std::vector<std::string> &args, const std::string &cwd,
                          const std::string &input)
{
    program_run run;
    run.argv = {"gravik"};
    run.argv.insert(run.argv.end(), args.begin(), args.end());
    run.cwd = cwd;
    run.input = input;
    return run_program(run);
}

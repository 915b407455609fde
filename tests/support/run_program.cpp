// SPDX-License-Identifier: MIT
#include "support/run_program.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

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
// through unchanged (no newline made into a carriage return and newline).
// Both ends close on exec; the child gets its own copies of the slave.
bool open_terminal(int *master, int *slave)
{
    if (openpty(master, slave, nullptr, nullptr, nullptr) != 0)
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
    if (run.unprivileged && geteuid() == 0) {
        if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)
            _exit(126);
    }
    execve(program.c_str(), argv.data(), envp.data());
    _exit(127);
}

void pump(int in_fd, const std::string &input, int out_fd, int err_fd, program_result &result)
{
    size_t written = 0;
    if (in_fd >= 0 && input.empty()) {
        close(in_fd);
        in_fd = -1;
    }
    while (out_fd >= 0 || err_fd >= 0 || in_fd >= 0) {
        pollfd fds[3] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}, {in_fd, POLLOUT, 0}};
        if (poll(fds, 3, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        char buffer[65536];
        int *readers[2] = {&out_fd, &err_fd};
        std::string *sinks[2] = {&result.out, &result.err};
        for (int i = 0; i < 2; i++) {
            if (*readers[i] >= 0 && (fds[i].revents & (POLLIN | POLLHUP | POLLERR))) {
                ssize_t got = read(*readers[i], buffer, sizeof buffer);
                if (got > 0) {
                    sinks[i]->append(buffer, static_cast<size_t>(got));
                } else {
                    close(*readers[i]);
                    *readers[i] = -1;
                }
            }
        }
        if (in_fd >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
            ssize_t put = write(in_fd, input.data() + written, input.size() - written);
            if (put > 0)
                written += static_cast<size_t>(put);
            if (put <= 0 || written == input.size()) {
                close(in_fd);
                in_fd = -1;
            }
        }
    }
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

}  // namespace

program_result run_program(const program_run &run)
{
    signal(SIGPIPE, SIG_IGN);
    program_result result;
    std::string program = run.program.empty() ? GRAVIK_BINARY : run.program;
    std::string log_dir = sanitizer_log_dir();
    std::vector<std::string> argv_strings = run.argv;
    std::vector<std::string> env_strings = run.env;
    env_strings.push_back("ASAN_OPTIONS=log_path=" + log_dir + "/asan:detect_leaks=1:abort_on_error=1");
    env_strings.push_back("UBSAN_OPTIONS=log_path=" + log_dir + "/ubsan:print_stacktrace=1:halt_on_error=1");
    env_strings.push_back("TSAN_OPTIONS=log_path=" + log_dir + "/tsan:halt_on_error=1");
    std::vector<char *> argv = c_strings(argv_strings);
    std::vector<char *> envp = c_strings(env_strings);

    int in_pipe[2], out_pipe[2], err_pipe[2];
    if (pipe2(in_pipe, O_CLOEXEC) != 0 || pipe2(out_pipe, O_CLOEXEC) != 0
        || pipe2(err_pipe, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe: " << strerror(errno);
        return result;
    }
    fcntl(in_pipe[1], F_SETFL, O_NONBLOCK);
    int master = -1, slave = -1;
    if ((run.stdin_setup == stream_setup::terminal || run.stdout_setup == stream_setup::terminal)
        && !open_terminal(&master, &slave)) {
        ADD_FAILURE() << "openpty: " << strerror(errno);
        return result;
    }
    pid_t pid = fork();
    if (pid == 0)
        exec_child(run, program, argv, envp, in_pipe, out_pipe, err_pipe, slave);
    close(in_pipe[0]);
    close(out_pipe[1]);
    close(err_pipe[1]);
    // Only the child holds the slave now, so the master reads end of file
    // (EIO) once the program has ended.
    if (slave >= 0)
        close(slave);
    pump(parent_end(run.stdin_setup, in_pipe[1], master), run.input,
         parent_end(run.stdout_setup, out_pipe[0], master),
         parent_end(run.stderr_setup, err_pipe[0], master), result);

    int wstatus = 0;
    while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
    }
    if (master >= 0)
        close(master);
    if (WIFEXITED(wstatus)) {
        result.status = WEXITSTATUS(wstatus);
    } else if (WIFSIGNALED(wstatus)) {
        result.signal = WTERMSIG(wstatus);
    }
    std::string report = collect_and_remove(log_dir);
    if (!report.empty())
        ADD_FAILURE() << "sanitizer report from " << program << ":\n" << report;
    return result;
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

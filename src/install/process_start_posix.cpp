#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <string_view>

extern char** environ;

#include "core/fd.h"
#include "install/process_start.h"

namespace vantle {

namespace {

// argv for execv: the program, then its arguments; the strings stay in `store`.
std::vector<char*> exec_argv(const std::string& binary, const std::vector<std::string>& args,
                             std::vector<std::string>& store) {
    store = {binary};
    store.insert(store.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : store) argv.push_back(a.data());
    argv.push_back(nullptr);
    return argv;
}

// This process's environment without the launcher's secrets, made before
// the fork (nothing may allocate between fork and exec).
std::vector<char*> exec_environment() {
    std::vector<char*> env;
    for (char** entry = environ; entry && *entry; ++entry) {
        const std::string_view text(*entry);
        bool secret = false;
        for (const std::string_view name : kPrivateVariables)
            secret = secret || (text.size() > name.size() && text.substr(0, name.size()) == name && text[name.size()] == '=');
        if (!secret) env.push_back(*entry);
    }
    env.push_back(nullptr);
    return env;
}

// In the child: exec, or report errno through `report` and exit.
[[noreturn]] void exec_or_report(std::vector<char*>& argv, std::vector<char*>& env, int report) {
    ::execve(argv[0], argv.data(), env.data());
    const int err = errno;
    // The parent reads this to say why the start failed; with nowhere to
    // report a failed report to, its result is not needed.
    (void)!::write(report, &err, sizeof err);
    ::_exit(127);
}

// In the parent: the child's exec errno, or 0 once a successful exec closed the pipe.
int exec_result(int report) {
    int exec_errno = 0;
    ssize_t n;
    while ((n = ::read(report, &exec_errno, sizeof exec_errno)) < 0 && errno == EINTR) {
    }
    ::close(report);
    return n > 0 ? exec_errno : 0;
}

// fork() with the exec-report pipe set up; -1 (pipe closed) on failure.
pid_t fork_with_report(int report[2]) {
    if (::pipe2(report, O_CLOEXEC) != 0) return -1;
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(report[0]);
        ::close(report[1]);
    }
    return child;
}

}  // namespace

// A detached grandchild in its own session, standard streams on /dev/null,
// this process's environment and working directory; the child in between is
// reaped here, so nothing is left for us to wait for.
ErrorOr<void> start_detached(const std::string& binary, const std::vector<std::string>& args) {
    std::vector<std::string> store;
    std::vector<char*> argv = exec_argv(binary, args, store);
    std::vector<char*> env = exec_environment();
    // The grandchild reports a failed exec through this pipe; a successful exec closes it.
    int report[2];
    const pid_t child = fork_with_report(report);
    if (child < 0) return failure(ErrorCode::UNKNOWN, "Could not start a process to launch the engine.");
    if (child == 0) {
        ::close(report[0]);
        ::setsid();
        const pid_t grandchild = ::fork();
        if (grandchild != 0) ::_exit(grandchild < 0 ? 1 : 0);
        const int null_fd = ::open("/dev/null", O_RDWR);
        if (null_fd >= 0) {
            ::dup2(null_fd, 0);
            ::dup2(null_fd, 1);
            ::dup2(null_fd, 2);
            if (null_fd > 2) ::close(null_fd);
        }
        exec_or_report(argv, env, report[1]);
    }
    ::close(report[1]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    const int exec_errno = exec_result(report[0]);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || exec_errno != 0)
        return failure(ErrorCode::UNKNOWN, "Could not start a process to launch the engine.");
    return {};
}

bool run_attached(const std::string& binary, const std::vector<std::string>& args, int& exit_code,
                  ErrorInfo& error) {
    std::vector<std::string> store;
    std::vector<char*> argv = exec_argv(binary, args, store);
    std::vector<char*> env = exec_environment();
    int report[2];
    const pid_t child = fork_with_report(report);
    if (child < 0) {
        error.set(ErrorCode::UNKNOWN, "Could not start the engine.");
        return false;
    }
    if (child == 0) {
        ::close(report[0]);
        exec_or_report(argv, env, report[1]);
    }
    ::close(report[1]);
    const int exec_errno = exec_result(report[0]);
    // Ctrl-C goes to the engine, which decides; we only wait for it.
    struct sigaction ignore{}, previous{};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGINT, &ignore, &previous);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    ::sigaction(SIGINT, &previous, nullptr);
    if (exec_errno != 0) {
        error.set(ErrorCode::UNKNOWN, std::string("Could not start the engine: ") + std::strerror(exec_errno) + ".");
        return false;
    }
    exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : 1;
    return true;
}

}  // namespace vantle

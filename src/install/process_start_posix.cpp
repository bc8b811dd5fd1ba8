#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "core/fd.h"
#include "install/process_start.h"

namespace vantle {

// A detached grandchild in its own session, standard streams on /dev/null,
// this process's environment and working directory; the child in between is
// reaped here, so nothing is left for us to wait for.
bool start_detached(const std::string& binary, const std::vector<std::string>& args, ErrorInfo& error) {
    std::vector<std::string> argv_store = {binary};
    argv_store.insert(argv_store.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_store) argv.push_back(a.data());
    argv.push_back(nullptr);

    // The grandchild reports a failed exec through this pipe; a successful exec closes it.
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) {
        error.set(ErrorCode::UNKNOWN, "Could not start a process to launch the engine.");
        return false;
    }
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(report[0]);
        ::close(report[1]);
        error.set(ErrorCode::UNKNOWN, "Could not start a process to launch the engine.");
        return false;
    }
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
        ::execv(argv[0], argv.data());
        const int err = errno;
        // The parent reads this to say why the start failed; with nowhere to
        // report a failed report to, its result is not needed.
        (void)!::write(report[1], &err, sizeof err);
        ::_exit(127);
    }
    ::close(report[1]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    int exec_errno = 0;
    ssize_t n;
    while ((n = ::read(report[0], &exec_errno, sizeof exec_errno)) < 0 && errno == EINTR) {
    }
    ::close(report[0]);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || n > 0) {
        error.set(ErrorCode::UNKNOWN, "Could not start a process to launch the engine.");
        return false;
    }
    return true;
}

bool run_attached(const std::string& binary, const std::vector<std::string>& args, int& exit_code,
                  ErrorInfo& error) {
    std::vector<std::string> argv_store = {binary};
    argv_store.insert(argv_store.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_store) argv.push_back(a.data());
    argv.push_back(nullptr);
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) {
        error.set(ErrorCode::UNKNOWN, "Could not start the engine.");
        return false;
    }
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(report[0]);
        ::close(report[1]);
        error.set(ErrorCode::UNKNOWN, "Could not start the engine.");
        return false;
    }
    if (child == 0) {
        ::close(report[0]);
        ::execv(argv[0], argv.data());
        const int err = errno;
        (void)!::write(report[1], &err, sizeof err);
        ::_exit(127);
    }
    ::close(report[1]);
    int exec_errno = 0;
    ssize_t n;
    while ((n = ::read(report[0], &exec_errno, sizeof exec_errno)) < 0 && errno == EINTR) {
    }
    ::close(report[0]);
    // Ctrl-C goes to the engine, which decides; we only wait for it.
    struct sigaction ignore{}, previous{};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGINT, &ignore, &previous);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    ::sigaction(SIGINT, &previous, nullptr);
    if (n > 0) {
        error.set(ErrorCode::UNKNOWN, std::string("Could not start the engine: ") + std::strerror(exec_errno) + ".");
        return false;
    }
    exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : 1;
    return true;
}

}  // namespace vantle

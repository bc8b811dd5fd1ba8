#pragma once
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace vantle::test {

// Starts a helper process that dies with the test process, so a crashed test
// never leaves servers behind holding its output pipes. `stdout_fd` >= 0
// becomes the child's standard output; `quiet` sends its output to /dev/null.
inline pid_t spawn_child(std::vector<std::string> args, int stdout_fd = -1, int close_fd = -1, bool quiet = false) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid != 0) return pid;
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(127);
    if (close_fd >= 0) ::close(close_fd);
    if (stdout_fd >= 0) ::dup2(stdout_fd, STDOUT_FILENO);
    if (quiet) {
        const int null_fd = ::open("/dev/null", O_RDWR);
        ::dup2(null_fd, STDOUT_FILENO);
        ::dup2(null_fd, STDERR_FILENO);
    }
    ::execv(argv[0], argv.data());
    ::_exit(127);
}

}  // namespace vantle::test

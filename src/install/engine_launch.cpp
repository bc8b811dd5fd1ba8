#include "install/engine_launch.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "core/system.h"
#include "state/registry.h"

namespace vantle {
namespace {

bool matches(const std::string& name) {
    return (name.size() >= 6 && name.rfind("Vantle", 0) == 0) || name.find(".exe") != std::string::npos;
}

std::string walk(const std::string& dir) {
    std::error_code ec;
    for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string path = it->path().string();
        std::error_code type_ec;
        const bool is_link = it->is_symlink(type_ec);
        if (!is_link && it->is_directory(type_ec)) {
            if (std::string found = walk(path); !found.empty()) return found;
            continue;
        }
        if (is_regular_file(path) && matches(it->path().filename().string())) return path;
    }
    return {};
}

}  // namespace

std::string find_engine_binary(const std::string& install_dir) { return walk(install_dir); }

bool launch_engine(const DataLayout& layout, const std::string& version, const std::vector<std::string>& args,
                   ErrorInfo& error) {
    const std::string dir = is_safe_path_component(version) ? layout.engine(version) : std::string();
    const std::string binary = dir.empty() ? std::string() : find_engine_binary(dir);
    if (binary.empty()) {
        error.set(ErrorCode::INSTALL_FAILED, "No launchable engine binary was found in the install folder for " +
                                                 version +
                                                 ". The install may be incomplete \xE2\x80\x94 try reinstalling.");
        return false;
    }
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
        ssize_t ignored = ::write(report[1], &err, sizeof err);
        (void)ignored;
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

}  // namespace vantle

#pragma once
#ifdef _WIN32
// Under Wine a test cannot start the (Linux) backend itself.
#include "support/dev_backend_outside.h"
#else
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/dev_backend_control.h"
#include "support/spawn.h"

namespace vantle::test {

// The development backend as a real child process on a free loopback port.
class DevBackend : public DevBackendControl {
public:
    explicit DevBackend(std::vector<std::string> extra_args = {}) {
        std::vector<std::string> args = {VANTLE_DEV_BACKEND_PATH, "--port", "0", "--dev-endpoints"};
        args.insert(args.end(), extra_args.begin(), extra_args.end());
        // A state folder the caller names is the caller's to keep (a restart reuses it).
        for (const std::string& a : extra_args) keep_data_ = keep_data_ || a == "--data";
        int fds[2];
        if (::pipe(fds) != 0) return;
        pid_ = spawn_child(args, fds[1], fds[0]);
        ::close(fds[1]);
        out_ = ::fdopen(fds[0], "r");
        // "listening on URL", then "data DIR"
        std::string line;
        while (read_line(line)) {
            if (line.rfind("listening on ", 0) == 0) url_ = line.substr(13);
            if (line.rfind("data ", 0) == 0) {
                data_dir_ = line.substr(5);
                break;
            }
        }
    }
    ~DevBackend() { stop(); }
    DevBackend(const DevBackend&) = delete;
    DevBackend& operator=(const DevBackend&) = delete;

    void stop() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int status = 0;
            // A server that does not stop within two seconds is killed.
            for (int i = 0; i < 200 && ::waitpid(pid_, &status, WNOHANG) == 0; ++i) ::usleep(10'000);
            if (::waitpid(pid_, &status, WNOHANG) == 0) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, &status, 0);
            }
            pid_ = -1;
        }
        if (out_) {
            std::fclose(out_);
            out_ = nullptr;
        }
        if (!data_dir_.empty() && !keep_data_) {
            std::string cmd = "rm -rf '" + data_dir_ + "'";
            if (std::system(cmd.c_str()) != 0) {
            }
            data_dir_.clear();
        }
    }

    bool running() const { return pid_ > 0 && !url_.empty(); }
    std::string files_dir() const { return data_dir_ + "/files"; }

private:
    bool read_line(std::string& line) {
        line.clear();
        if (!out_) return false;
        int c;
        while ((c = std::fgetc(out_)) != EOF && c != '\n') line.push_back(static_cast<char>(c));
        return c != EOF || !line.empty();
    }

    pid_t pid_ = -1;
    std::FILE* out_ = nullptr;
    std::string data_dir_;
    bool keep_data_ = false;
};

}  // namespace vantle::test

#endif

/*
 * Runs a real nginx on a loopback port for tests that need an HTTP file server. The constructor
 * picks a free port, writes a configuration into a temporary folder, spawns nginx and polls the
 * port until it accepts a connection. If nginx does not come up, the attempt is cleaned up and
 * repeated with a new port, so callers check running() before they use url(). Stopping ends the
 * process and reaps it, and the folder with its logs goes away with the object.
 */
#pragma once
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "support/spawn.h"
#include "support/temp_dir.h"

namespace vantle::test {

// A free loopback TCP port (bound once, then released for the caller).
inline int free_port() {
    // The address is zeroed, so the port is 0 and the kernel chooses a free one at bind.
    // getsockname then reads back which one it was.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

// Tries a real TCP connection. On loopback a port without a listener refuses at once, so this is
// cheap to call in a polling loop.
inline bool port_open(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
}

// nginx serving `root` on loopback, with its own prefix and an access log
// that records each request's method, path, Range header and status.
class Nginx {
public:
    // `http_config` goes into the http block; "{prefix}" in it stands for
    // this instance's own folder (for caches).
    explicit Nginx(const std::string& root, const std::string& extra_server_config = {},
                   const std::string& http_config = {}) {
        // Another process can take the port between free_port and nginx's own bind, so each
        // attempt asks for a new one. After five failures pid_ stays at -1 and running() is false.
        for (int tries = 0; tries < 5 && pid_ <= 0; ++tries) start(root, extra_server_config, http_config);
    }
    // Runs before the members are destroyed, so nginx has ended by the time prefix_ deletes its
    // folder.
    ~Nginx() { stop(); }
    Nginx(const Nginx&) = delete;
    Nginx& operator=(const Nginx&) = delete;

    bool running() const { return pid_ > 0; }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    std::string access_log() const { return read_file(prefix_ / "access.log"); }
    void stop() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int status = 0;
            // waitpid returns 0 while the child still runs, so this waits up to 300 times 10 ms,
            // about three seconds. If the loop reaps the child, the next waitpid returns -1 and
            // the SIGKILL is skipped.
            for (int i = 0; i < 300 && ::waitpid(pid_, &status, WNOHANG) == 0; ++i) ::usleep(10'000);
            if (::waitpid(pid_, &status, WNOHANG) == 0) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, &status, 0);
            }
            pid_ = -1;
        }
    }

private:
    // Takes http by value because the placeholders are replaced in place.
    void start(const std::string& root, const std::string& extra, std::string http) {
        port_ = free_port();
        const std::string p = prefix_.path();
        for (std::size_t at; (at = http.find("{prefix}")) != std::string::npos;) http.replace(at, 8, p);
        std::ofstream conf(p + "/nginx.conf");
        // With "daemon off" the spawned process stays the nginx master, so pid_ is the right one
        // to signal and wait for. Started as root, nginx would otherwise give its workers to an
        // unprivileged user, who may not be able to read the test's folders. The temp paths point
        // into the prefix so that no system folder has to be writable.
        conf << "daemon off;\nworker_processes 2;\n" << (::geteuid() == 0 ? "user root;\n" : "")
             << "pid " << p << "/nginx.pid;\nerror_log " << p << "/error.log;\n"
             << "events { worker_connections 256; }\n"
             << "http {\n  log_format ranges '$request_method $uri [$http_range] $status $body_bytes_sent';\n"
             << "  access_log " << p << "/access.log ranges;\n"
             << "  client_body_temp_path " << p << "/body;\n  proxy_temp_path " << p << "/proxy;\n"
             << "  fastcgi_temp_path " << p << "/fastcgi;\n  uwsgi_temp_path " << p << "/uwsgi;\n"
             << "  scgi_temp_path " << p << "/scgi;\n  sendfile on;\n" << http
             << "  server {\n    listen 127.0.0.1:" << port_ << ";\n    root " << root << ";\n" << extra
             << "  }\n}\n";
        // Flushes the configuration to disk before nginx reads it.
        conf.close();
        pid_ = spawn_child({"/usr/sbin/nginx", "-p", p, "-c", p + "/nginx.conf"}, -1, -1, true);
        if (pid_ < 0) return;
        // Waits up to 200 times 10 ms, about two seconds, for the port to open.
        for (int i = 0; i < 200; ++i) {
            if (port_open(port_)) return;
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) break;  // exited: port taken?
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        stop();
    }

    TempDir prefix_;
    int port_ = 0;
    pid_t pid_ = -1;
};

}  // namespace vantle::test

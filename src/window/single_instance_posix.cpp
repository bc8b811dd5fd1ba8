/*
 * Carries the raise request between two launchers over an abstract Unix socket. Both sides derive
 * the same address from the data root. The first window binds it in open_channel and answers from
 * the thread that listen starts, while a later start connects in ask_to_raise, sends "raise" and
 * waits for "ok". The thread sleeps in poll on both the socket and a pipe, and stop writes to the
 * pipe to wake it.
 */
#include "window/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <thread>

#include "core/files.h"
#include "core/system.h"

namespace vantle {
namespace {

// An abstract socket named for the user and the root: no file to leave
// behind, and no path-length limit from a deep data root.
sockaddr_un address_for(const std::string& data_root, socklen_t& length) {
    std::uint64_t hash = 1469598103934665603ull;  // FNV-1a
    for (const char c : data_root) hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    const std::string name = "vantle-launcher-" + std::to_string(::getuid()) + "-" + std::to_string(hash);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path + 1, name.data(), name.size());
    // An abstract name begins with a zero byte and has no terminator, so the length must count
    // exactly that byte and the name. Passing the size of the whole struct on one side would make
    // a different address.
    length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    return address;
}

}  // namespace

bool SingleInstance::ask_to_raise(const std::string& data_root) {
    socklen_t length = 0;
    const sockaddr_un address = address_for(data_root, length);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    bool answered = false;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0 && ::write(fd, "raise\n", 6) == 6) {
        pollfd p{fd, POLLIN, 0};
        char reply[8] = {};
        answered = ::poll(&p, 1, 3000) == 1 && ::read(fd, reply, sizeof reply) > 0 && std::strncmp(reply, "ok", 2) == 0;
    }
    ::close(fd);
    return answered;
}

struct SingleInstance::Channel {
    int socket = -1;
    int stop_pipe[2] = {-1, -1};
    std::thread listener;
    // The listener must be joined before this runs: it polls these descriptors, and destroying a
    // joinable std::thread ends the program.
    ~Channel() {
        for (const int fd : {stop_pipe[0], stop_pipe[1], socket})
            if (fd >= 0) ::close(fd);
    }
};

void SingleInstance::open_channel(const std::string& data_root) {
    socklen_t length = 0;
    const sockaddr_un address = address_for(data_root, length);
    auto channel = std::make_unique<Channel>();
    channel->socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Once this succeeds the kernel queues connections, so a start that asks before listen() has
    // run can still be answered within its three seconds. On failure the local Channel closes its
    // socket and channel_ stays empty.
    if (channel->socket >= 0 && ::bind(channel->socket, reinterpret_cast<const sockaddr*>(&address), length) == 0 &&
        ::listen(channel->socket, 4) == 0)
        channel_ = std::move(channel);
}

void SingleInstance::listen(std::function<void()> raise) {
    if (!channel_ || channel_->listener.joinable() || ::pipe2(channel_->stop_pipe, O_CLOEXEC) != 0) return;
    Channel& channel = *channel_;
    channel.listener = std::thread([&channel, raise = std::move(raise)] {
        for (;;) {
            pollfd fds[2] = {{channel.socket, POLLIN, 0}, {channel.stop_pipe[0], POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) continue;
            // Checked before the socket, so a stop wins over a waiting client.
            if (fds[1].revents) return;
            if (!(fds[0].revents & POLLIN)) continue;
            const int client = ::accept4(channel.socket, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) continue;
            // A client that connects but sends nothing is dropped after one second, so it cannot
            // hold up the next one.
            pollfd c{client, POLLIN, 0};
            char request[16] = {};
            if (::poll(&c, 1, 1000) == 1 && ::read(client, request, sizeof request - 1) > 0 &&
                std::strncmp(request, "raise", 5) == 0) {
                raise();
                (void)!::write(client, "ok\n", 3);
            }
            ::close(client);
        }
    });
}

void SingleInstance::stop() {
    if (channel_ && channel_->listener.joinable()) {
        (void)!::write(channel_->stop_pipe[1], "x", 1);
        channel_->listener.join();
    }
}

SingleInstance::SingleInstance() = default;
SingleInstance::~SingleInstance() { stop(); }

}  // namespace vantle

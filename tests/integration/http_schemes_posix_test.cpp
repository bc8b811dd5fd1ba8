// Addresses of other schemes never reach the service behind them: a
// listening socket on loopback sees no connection.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "backend/http_client.h"
#include "core/files.h"
#include "support/temp_dir.h"

using namespace vantle;

TEST(HttpSchemes, NothingReachesAServiceOfAnotherKind) {
    // Non-blocking, so that accept at the end returns -1 at once when no connection is queued
    // instead of waiting forever.
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port is still zero here, so the kernel picks a free one; getsockname then reads it back
    // for the address under test.
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // The kernel completes handshakes for a listening socket by itself, so an attempt made during
    // the loop would wait in this queue until accept finds it.
    ASSERT_EQ(::listen(listener, 8), 0);
    socklen_t length = sizeof address;
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const std::string where = "127.0.0.1:" + std::to_string(ntohs(address.sin_port));

    HttpClient http;
    test::TempDir dir;
    for (const std::string scheme : {"gopher", "dict", "ftp", "telnet"}) {
        const std::string url = scheme + "://" + where + "/_SET%20pwned%201";
        EXPECT_TRUE(http.get(url, "token").refused_address) << url;
        EXPECT_TRUE(http.post_json(url, "{}", "token").refused_address) << url;
        const FilePtr file = open_stream(dir / "range", "wb");
        std::int64_t written = 0;
        HttpResponse ranged;
        EXPECT_FALSE(http.download_range(url, 0, 9, file.get(), written, ranged, nullptr));
    }
    // Gives a connection still under way time to reach the queue before the check.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_LT(::accept(listener, nullptr, nullptr), 0) << "no connection ever reached the service";
    ::close(listener);
}

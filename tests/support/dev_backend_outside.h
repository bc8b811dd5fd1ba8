#pragma once
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "backend/http_client.h"
#include "core/system.h"

namespace vantle::test {

// The development backend started for this test by the script that runs it
// (tests/windows/with_dev_backend.sh), named in VANTLE_TEST_BACKEND_URL and
// VANTLE_TEST_BACKEND_FILES. The same calls as the backend a Linux test
// starts itself.
class DevBackend {
public:
    DevBackend()
        : url_(environment_variable("VANTLE_TEST_BACKEND_URL")),
          files_dir_(environment_variable("VANTLE_TEST_BACKEND_FILES")) {}
    ~DevBackend() = default;
    DevBackend(const DevBackend&) = delete;
    DevBackend& operator=(const DevBackend&) = delete;

    bool running() const { return !url_.empty() && !files_dir_.empty(); }
    const std::string& url() const { return url_; }
    const std::string& files_dir() const { return files_dir_; }

    // Asks the backend to stop and waits until it no longer answers.
    void stop() {
        http_.post_json(url_ + "/_dev/shutdown", "", {});
        for (int i = 0; i < 100 && http_.get(url_ + "/versions", {}).status != 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }

    std::string last_code(const std::string& email) const {
        std::string encoded;
        for (char c : email) encoded += c == '@' ? std::string("%40") : std::string(1, c);
        return http_.get(url_ + "/_dev/last-code?email=" + encoded, {}).body;
    }
    void faults(const std::string& query) const { http_.post_json(url_ + "/_dev/faults?" + query, "", {}); }
    void expire_tokens() const { http_.post_json(url_ + "/_dev/expire-tokens", "", {}); }
    std::string stats() const { return http_.get(url_ + "/_dev/stats", {}).body; }

private:
    std::string url_;
    std::string files_dir_;
    HttpClient http_;
};

}  // namespace vantle::test

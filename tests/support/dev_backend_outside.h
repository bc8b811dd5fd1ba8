#pragma once
#include <chrono>
#include <string>
#include <thread>

#include "core/system.h"
#include "support/dev_backend_control.h"

namespace vantle::test {

// The development backend started for this test by the script that runs it
// (tests/windows/with_dev_backend.sh), named in VANTLE_TEST_BACKEND_URL and
// VANTLE_TEST_BACKEND_FILES. The same calls as the backend a Linux test
// starts itself.
class DevBackend : public DevBackendControl {
public:
    DevBackend() : files_dir_(environment_variable("VANTLE_TEST_BACKEND_FILES")) {
        url_ = environment_variable("VANTLE_TEST_BACKEND_URL");
    }
    ~DevBackend() = default;
    DevBackend(const DevBackend&) = delete;
    DevBackend& operator=(const DevBackend&) = delete;

    bool running() const { return !url_.empty() && !files_dir_.empty(); }
    const std::string& files_dir() const { return files_dir_; }

    // Asks the backend to stop and waits until it no longer answers.
    void stop() {
        http_.post_json(url_ + "/_dev/shutdown", "", {});
        for (int i = 0; i < 100 && http_.get(url_ + "/versions", {}).status != 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }

private:
    std::string files_dir_;
};

}  // namespace vantle::test

#pragma once
#include <functional>
#include <string>
#include <thread>

#include "core/file_lock.h"

namespace vantle {

// One window per data root. The first window holds a lock in the root and
// answers later starts, which ask it to come to the front and then leave.
class SingleInstance {
public:
    SingleInstance() = default;
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    enum class Claim {
        First,           // this is the window for the root
        Raised,          // another window has the root and came to the front
        AlreadyRunning,  // another window has the root and did not answer
    };
    [[nodiscard]] Claim claim(const std::string& data_root);

    // For the first window: `raise` runs on a helper thread each time a later
    // start asks; it must only hand the request to the frame loop.
    void listen(std::function<void()> raise);
    // Stops answering (before whatever `raise` reaches goes away). Idempotent.
    void stop();

private:
    FileLock lock_;
    int socket_ = -1;
    int stop_pipe_[2] = {-1, -1};
    std::thread listener_;
};

}  // namespace vantle

#pragma once
#include <functional>
#include <memory>
#include <string>

#include "core/file_lock.h"

namespace vantle {

// One window per data root. The first window holds a lock in the root and
// answers later starts, which ask it to come to the front and then leave.
class SingleInstance {
public:
    SingleInstance();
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
    // The way later starts reach the first window: an abstract socket on
    // Linux, a named pipe on Windows (single_instance_posix/_win32.cpp).
    struct Channel;
    // The platform's halves of claim(): ask the window holding the root to
    // come to the front (true when it answered), and open the channel later
    // starts will ask through (left empty when it cannot be had: this is
    // still the only window, and later starts say it is running).
    static bool ask_to_raise(const std::string& data_root);
    void open_channel(const std::string& data_root);
    FileLock lock_;
    std::unique_ptr<Channel> channel_;
};

}  // namespace vantle

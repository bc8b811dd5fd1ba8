#pragma once
#include <array>
#include <atomic>
#include <mutex>
#include <string>

namespace vantle::devbackend {

// Every fault the development backend can inject: its name (also the
// /_dev/faults parameter), its command-line switch, its value when off, and
// whether the switch takes a value (otherwise it sets 1). This one list drives
// the switches, the run-time endpoint and the reset.
#define VANTLE_DEV_FAULTS(X)                                  \
    X(fail_next, "--fail-next", 0, true)                      \
    X(fail_status, "--fail-status", 503, true)                \
    X(fail_chunks_only, "--fail-chunks-only", 0, false)       \
    X(empty_answers, "--empty-answers", 0, false)             \
    X(ignore_range, "--ignore-range", 0, false)               \
    X(no_accept_ranges, "--no-accept-ranges", 0, false)       \
    X(announce_ranges, "--announce-ranges", 0, false)         \
    X(no_length, "--no-length", 0, false)                     \
    X(drop_after, "--drop-after", -1, true)                   \
    X(drop_count, "--drop-count", 1, true)                    \
    X(slow_kbps, "--slow-kbps", 0, true)                      \
    X(stall_after, "--stall-after", -1, true)                 \
    X(corrupt, "--corrupt", 0, false)                         \
    X(wrong_grant_hash, "--wrong-grant-hash", 0, false)       \
    X(refuse_head, "--refuse-head", 0, false)                 \
    X(retry_after, "--retry-after", 0, true)                  \
    X(redirect_api_port, "--redirect-api-port", 0, true)    \
    X(refuse_ranges, "--refuse-ranges", 0, false)             \
    X(overlong_ranges, "--overlong-ranges", 0, true)          \
    X(proxy_auth, "--proxy-auth", 0, false)

class Faults {
public:
    enum Id {
#define VANTLE_FAULT_ID(name, flag, off, valued) name,
        VANTLE_DEV_FAULTS(VANTLE_FAULT_ID)
#undef VANTLE_FAULT_ID
            count
    };
    struct Entry {
        const char* name;
        const char* flag;
        long long off;
        bool valued;
    };
    static constexpr std::array<Entry, count> kTable = {{
#define VANTLE_FAULT_ENTRY(name, flag, off, valued) {#name, flag, off, valued},
        VANTLE_DEV_FAULTS(VANTLE_FAULT_ENTRY)
#undef VANTLE_FAULT_ENTRY
    }};

    Faults() { reset(); }

    long long get(Id id) const { return values_[id].load(); }
    bool on(Id id) const { return get(id) != 0; }
    void set(Id id, long long value) { values_[id] = value; }
    // Counts one use of a counted fault: true while any is left.
    bool take(Id id) {
        long long left = values_[id].load();
        while (left > 0 && !values_[id].compare_exchange_weak(left, left - 1)) {
        }
        return left > 0;
    }
    void reset() {
        for (std::size_t i = 0; i < count; ++i) values_[i] = kTable[i].off;
        set_path({});
    }

    // --fail-path: only requests to this path count for fail_next (empty: every path).
    std::string path() const {
        std::lock_guard lock(path_mutex_);
        return path_;
    }
    void set_path(std::string path) {
        std::lock_guard lock(path_mutex_);
        path_ = std::move(path);
    }

private:
    std::array<std::atomic<long long>, count> values_{};
    mutable std::mutex path_mutex_;
    std::string path_;
};

}  // namespace vantle::devbackend

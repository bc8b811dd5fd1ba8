#pragma once
#include <utility>

namespace vantle {

// Runs `cleanup` when it goes out of scope, on every way out, unless
// dismissed first (the way out that keeps what was made).
template <typename Cleanup>
class [[nodiscard]] ScopeGuard {
public:
    explicit ScopeGuard(Cleanup cleanup) : cleanup_(std::move(cleanup)) {}
    ~ScopeGuard() {
        if (armed_) cleanup_();
    }
    ScopeGuard(const ScopeGuard&) = delete;
    ScopeGuard& operator=(const ScopeGuard&) = delete;

    void dismiss() { armed_ = false; }

private:
    Cleanup cleanup_;
    bool armed_ = true;
};

}  // namespace vantle

#pragma once
#include <type_traits>
#include <utility>
#include <variant>

#include "core/error.h"

namespace vantle {

// A value or the failure that stands in for it; it cannot be dropped unread.
//
//   ErrorOr<ChunkPlan> plan = plan_chunks(...);
//   if (plan.is_error()) return plan.release_error();
//
// or, in a function that itself returns an ErrorOr, TRY_ASSIGN / TRY below.
template <typename T>
class [[nodiscard]] ErrorOr {
public:
    ErrorOr(T value) : state_(std::in_place_index<0>, std::move(value)) {}
    ErrorOr(ErrorInfo error) : state_(std::in_place_index<1>, std::move(error)) {}

    bool is_error() const { return state_.index() == 1; }
    T& value() { return std::get<0>(state_); }
    const T& value() const { return std::get<0>(state_); }
    T release_value() { return std::move(std::get<0>(state_)); }
    const ErrorInfo& error() const { return std::get<1>(state_); }
    ErrorInfo release_error() { return std::move(std::get<1>(state_)); }
    T* operator->() { return &value(); }
    T& operator*() { return value(); }

private:
    std::variant<T, ErrorInfo> state_;
};

template <>
class [[nodiscard]] ErrorOr<void> {
public:
    ErrorOr() = default;
    ErrorOr(ErrorInfo error) : error_(std::move(error)), failed_(true) {}

    bool is_error() const { return failed_; }
    const ErrorInfo& error() const { return error_; }
    ErrorInfo release_error() { return std::move(error_); }

private:
    ErrorInfo error_;
    bool failed_ = false;
};

// A failure as a value: `return failure(ErrorCode::INSTALL_FAILED, "cannot …");`
[[nodiscard]] inline ErrorInfo failure(ErrorCode code, std::string message) {
    return make_error(code, std::move(message));
}

}  // namespace vantle

// Returns the failure of `expression` (an ErrorOr) from the calling function.
#define TRY(expression)                                                    \
    do {                                                                   \
        if (auto try_result_ = (expression); try_result_.is_error())      \
            return try_result_.release_error();                            \
    } while (false)

#define VANTLE_TRY_CONCAT_(a, b) a##b
#define VANTLE_TRY_NAME_(line) VANTLE_TRY_CONCAT_(try_value_, line)
// `declaration = value of expression`, or its failure returned from the calling function:
//   TRY_ASSIGN(StagingFolder staging, claim_staging(layout, version));
#define TRY_ASSIGN(declaration, expression)                                      \
    auto VANTLE_TRY_NAME_(__LINE__) = (expression);                              \
    if (VANTLE_TRY_NAME_(__LINE__).is_error())                                   \
        return VANTLE_TRY_NAME_(__LINE__).release_error();                       \
    declaration = VANTLE_TRY_NAME_(__LINE__).release_value()

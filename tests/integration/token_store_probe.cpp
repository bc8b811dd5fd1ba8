// Prints whether the platform token store is usable here, and how long the answer took.
#include <chrono>
#include <cstdio>

#include "backend/token_store.h"

int main() {
    const auto start = std::chrono::steady_clock::now();
    vantle::ErrorInfo reason;
    auto store = vantle::create_token_store(reason);
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    if (store) std::printf("store available (%lld ms)\n", static_cast<long long>(ms));
    else std::printf("none: %s (%lld ms)\n", reason.message.c_str(), static_cast<long long>(ms));
    return ms < 3000 ? 0 : 1;
}

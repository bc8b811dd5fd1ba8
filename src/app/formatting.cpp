#include "app/formatting.h"

#include <cstdio>

namespace vantle {

std::string format_size(std::int64_t bytes) {
    if (bytes < 0) return "unknown size";
    if (bytes < 1024) return std::to_string(bytes) + " B";
    // Binary units, named as such: a KiB is 1,024 bytes.
    static const char* units[] = {"KiB", "MiB", "GiB"};
    double value = static_cast<double>(bytes);
    int unit = -1;
    while (unit < 2 && value >= 1024.0) {
        value /= 1024.0;
        ++unit;
    }
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.1f %s", value, units[unit]);
    return buf;
}

std::string format_eta(double seconds) {
    if (seconds < 0) return "\xE2\x80\x94";
    const auto whole = static_cast<long long>(seconds);
    if (seconds < 60) return std::to_string(whole) + "s";
    if (seconds < 3600) return std::to_string(whole / 60) + "m " + std::to_string(whole % 60) + "s";
    return std::to_string(whole / 3600) + "h";
}

}  // namespace vantle

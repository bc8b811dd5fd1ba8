#include "core/sizes.h"

namespace vantle {

std::string format_size(std::int64_t bytes) {
    if (bytes < 0) return "unknown size";
    if (bytes < 1024) return std::to_string(bytes) + " B";
    // Binary units, named as such: a KiB is 1,024 bytes. One decimal, rounded
    // half to even as printf would round the exact quotient; in integers,
    // since a long listing formats one size per row.
    static const char* units[] = {"KiB", "MiB", "GiB"};
    const auto value = static_cast<std::uint64_t>(bytes);
    int unit = 0;
    std::uint64_t scale = 1024;
    while (unit < 2 && value >= scale * 1024) {
        scale *= 1024;
        ++unit;
    }
    const std::uint64_t part = value % scale * 10;  // below 10 GiB: no overflow
    std::uint64_t tenths = value / scale * 10 + part / scale;
    const std::uint64_t rest = part % scale;
    if (rest * 2 > scale || (rest * 2 == scale && tenths % 2 == 1)) ++tenths;
    return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " " + units[unit];
}

std::string space_shortfall(const std::string& what, std::int64_t need, std::int64_t free, const std::string& where) {
    return what + " needs about " + format_size(need) + (where.empty() ? "" : " in " + where) + ", but only " +
           format_size(free < 0 ? 0 : free) + " is free.";
}

}  // namespace vantle

#pragma once
#include <cstdint>
#include <string>

namespace vantle {

// "unknown size", "512 B", "1.5 KiB" … "2048.0 GiB".
std::string format_size(std::int64_t bytes);
// "—", "42s", "2m 5s", "2h".
std::string format_eta(double seconds);

}  // namespace vantle

#pragma once
#include <cstdint>
#include <string>

namespace vantle {

// Sizes as people read them, everywhere: binary units named as such (a KiB is
// 1,024 bytes), one decimal. "unknown size", "512 B", "1.5 KiB" … "2048.0 GiB".
std::string format_size(std::int64_t bytes);

// The one sentence for "it will not fit": "The download needs about 2.0 GiB
// in /d/downloads, but only 1000.0 MiB is free." (`where` may be empty.)
std::string space_shortfall(const std::string& what, std::int64_t need, std::int64_t free, const std::string& where);

}  // namespace vantle

#pragma once
#include <cstdint>
#include <string>

#include "state/data_layout.h"

namespace vantle {

// What a download of `size` bytes takes against what the data root's disk
// has, as told before the download starts.
struct SpaceCheck {
    std::int64_t need = 0;
    std::int64_t free = -1;  // -1: unknown
    bool fits = true;
    // "393.0 MiB to download; 74.0 GiB free." or, when it will not fit, why.
    std::string text;
};

SpaceCheck check_download_space(const DataLayout& layout, std::int64_t size);

}  // namespace vantle

/*
 * Weighs the space a download needs against what its disk has free and words the answer.
 */
#include "app/disk_space.h"

#include "app/formatting.h"
#include "core/system.h"
#include "install/downloader.h"

namespace vantle {

SpaceCheck check_download_space(const DataLayout& layout, std::int64_t size) {
    SpaceCheck check;
    check.need = download_space_needed(size);
    // The data root may not exist yet: ask the nearest folder that does.
    std::string folder = layout.downloads();
    while (!folder.empty() && !is_directory(folder)) {
        const auto cut = folder.find_last_of("/\\");
        // "/data/new" becomes "/data", then "/"; a relative name without a separator becomes
        // empty, which is measured as ".".
        folder = cut == std::string::npos || cut == 0 ? (cut == 0 ? "/" : "") : folder.substr(0, cut);
        // Cutting "/" gives "/" again, so the walk must stop here.
        if (folder == "/") break;
    }
    check.free = free_disk_space(folder.empty() ? "." : folder);
    // Unknown free space counts as fitting.
    check.fits = check.free < 0 || check.free >= check.need;
    check.text = format_size(size) + " to download";
    if (check.free < 0) {
        check.text += ".";
    } else if (check.fits) {
        check.text += "; " + format_size(check.free) + " free.";
    } else {
        check.text += ": it will not fit. " + space_shortfall("The download", check.need, check.free, "");
    }
    return check;
}

}  // namespace vantle

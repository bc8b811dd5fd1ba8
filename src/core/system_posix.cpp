#include <sys/statvfs.h>
#include <unistd.h>

#include <ctime>

#include "core/system.h"

namespace vantle {

bool create_symlink(const std::string& target, const std::string& link) {
    return ::symlink(target.c_str(), link.c_str()) == 0;
}

std::int64_t free_disk_space(const std::string& folder) {
    const std::string path = folder.empty() ? "." : folder;
    struct statvfs st{};
    if (::statvfs(path.c_str(), &st) != 0) return -1;
    return static_cast<std::int64_t>(st.f_bavail) * static_cast<std::int64_t>(st.f_frsize);
}

std::string utc_timestamp() {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&now, &tm);
    char buf[32];
    const std::size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return std::string(buf, n);
}

}  // namespace vantle

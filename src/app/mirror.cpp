/*
 * Moves a web address onto a mirror by cutting it after the host and joining the rest to the
 * mirror's base.
 */
#include "app/mirror.h"

#include "core/web_address.h"

namespace vantle {

std::string mirrored_url(const std::string& url, const std::string& mirror) {
    if (!is_web_address(url) || !is_web_address(mirror)) return {};
    const std::size_t host = url.find("://") + 3;
    // A query may follow the host directly, without a slash.
    const std::size_t path = url.find_first_of("/?#", host);
    std::string base = mirror;
    while (!base.empty() && base.back() == '/') base.pop_back();
    if (path == std::string::npos) return base + "/";
    return base + (url[path] == '/' ? "" : "/") + url.substr(path);
}

}  // namespace vantle

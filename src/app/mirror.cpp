#include "app/mirror.h"

namespace vantle {
namespace {

bool is_web_address(const std::string& text) { return text.rfind("http://", 0) == 0 || text.rfind("https://", 0) == 0; }

}  // namespace

std::string mirrored_url(const std::string& url, const std::string& mirror) {
    if (!is_web_address(url) || !is_web_address(mirror)) return {};
    const std::size_t host = url.find("://") + 3;
    const std::size_t path = url.find_first_of("/?#", host);
    std::string base = mirror;
    while (!base.empty() && base.back() == '/') base.pop_back();
    if (path == std::string::npos) return base + "/";
    return base + (url[path] == '/' ? "" : "/") + url.substr(path);
}

}  // namespace vantle

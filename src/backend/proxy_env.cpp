#include <cstdlib>

#include "backend/proxy.h"
#include "core/web_address.h"

namespace vantle {
namespace {

const char* setting(const char* name) {
    const char* value = std::getenv(name);
    return value && *value ? value : nullptr;
}

}  // namespace

// libcurl's own rules: http_proxy in lower case only (HTTP_PROXY could be set
// by a CGI request's Proxy header), HTTPS_PROXY or https_proxy, then
// ALL_PROXY; NO_PROXY is left to libcurl, so this names the proxy it would use
// if none is excluded.
ProxyInUse proxy_for(const std::string& url) {
    const bool https = url.rfind("https://", 0) == 0;
    const char* names_https[] = {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"};
    const char* names_http[] = {"http_proxy", "all_proxy", "ALL_PROXY"};
    ProxyInUse proxy;
    const auto pick = [&](const auto& names) {
        for (const char* name : names) {
            const char* value = setting(name);
            if (!value) continue;
            std::string address = value;
            if (address.find("://") == std::string::npos) address = "http://" + address;
            const std::string plain = without_credentials(address);
            proxy.has_credentials = plain != address;
            proxy.address = plain;
            while (!proxy.address.empty() && proxy.address.back() == '/') proxy.address.pop_back();
            proxy.setting = name;
            return;
        }
    };
    if (https) pick(names_https);
    else pick(names_http);
    return proxy;
}

}  // namespace vantle

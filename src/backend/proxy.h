#pragma once
#include <string>

#include "backend/http_client.h"
#include "core/error.h"

namespace vantle {

// The proxy this process sends requests for `url` through, as the transport
// finds it; `address` never carries credentials.
struct ProxyInUse {
    std::string address;        // "http://proxy.example:3128"; empty: none known
    std::string setting;        // where it is set ("https_proxy"); empty: the system's settings
    bool has_credentials = false;
};
[[nodiscard]] ProxyInUse proxy_for(const std::string& url);

// A proxy answered 407 to a request for `url`: who it is, what it asks for
// and how to give it, as PROXY_AUTH_REQUIRED.
[[nodiscard]] ErrorInfo proxy_auth_refusal(const std::string& url, const HttpResponse& response);

}  // namespace vantle

#pragma once
#include <string>

#include "backend/http_client.h"

namespace vantle::test {

// The development backend's test-only control endpoints, over its address;
// shared by the backend a Linux test starts and the one a Wine test is given.
class DevBackendControl {
public:
    const std::string& url() const { return url_; }

    std::string last_code(const std::string& email) const {
        std::string encoded;
        for (char c : email) encoded += c == '@' ? std::string("%40") : std::string(1, c);
        return http_.get(url_ + "/_dev/last-code?email=" + encoded, {}).body;
    }
    void faults(const std::string& query) const { http_.post_json(url_ + "/_dev/faults?" + query, "", {}); }
    void expire_tokens() const { http_.post_json(url_ + "/_dev/expire-tokens", "", {}); }
    std::string stats() const { return http_.get(url_ + "/_dev/stats", {}).body; }

protected:
    std::string url_;
    HttpClient http_;
};

}  // namespace vantle::test

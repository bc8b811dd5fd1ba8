/*
 * Builds the one-line text of a finished exchange, passing both the requested address and a
 * redirect target through the same trimming before they are shown.
 */
#include "backend/http_client.h"
#include "core/web_address.h"

namespace vantle {
namespace {

// The address without user:password@ and without its query, which are
// credentials as often as not (signed download addresses).
std::string shown_address(std::string url) {
    url = without_credentials(std::move(url));
    if (const auto query = url.find_first_of("?#"); query != std::string::npos) url = url.substr(0, query) + "?\xE2\x80\xA6";
    return url;
}

}  // namespace

std::string describe_exchange(const std::string& method, const std::string& url, const std::string& range,
                              const HttpResponse& response, std::int64_t bytes, std::int64_t milliseconds) {
    std::string line = method + " " + shown_address(url);
    if (!range.empty()) line += " bytes=" + range;
    line += " \xE2\x86\x92 ";
    // Status 0 means no response arrived, so the transport's error stands in for the number.
    if (response.status == 0) {
        line += "failed: " + (response.error.empty() ? std::string("no response") : response.error);
    } else {
        line += std::to_string(response.status);
        if (!response.location.empty()) line += " (to " + shown_address(response.location) + ")";
    }
    line += ", " + std::to_string(bytes) + " bytes in " + std::to_string(milliseconds) + " ms";
    return line;
}

}  // namespace vantle

/*
 * Decides whether a text is an http or https address with a host, words the refusal when it is
 * not, and strips user names and passwords for display. The functions cut the text at the position
 * authority_start() gives, just past "://". web_address_refusal() passes malformed http and https
 * addresses through without_credentials() before quoting them.
 */
#include "core/web_address.h"

#include <algorithm>
#include <cctype>

namespace vantle {
namespace {

std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Where the scheme's "://" ends, or npos.
std::size_t authority_start(std::string_view url) {
    const auto end = url.find("://");
    return end == std::string_view::npos ? end : end + 3;
}

}  // namespace

bool is_web_address(std::string_view url) {
    const std::size_t authority = authority_start(url);
    if (authority == std::string_view::npos) return false;
    const std::string scheme = lower(url.substr(0, authority - 3));
    if (scheme != "http" && scheme != "https") return false;
    // Refuses control characters, spaces and DEL anywhere in the address; the unsigned cast keeps
    // bytes from 0x80 up from comparing as negative.
    if (std::any_of(url.begin(), url.end(), [](char c) { return static_cast<unsigned char>(c) <= 0x20 || c == 0x7f; }))
        return false;
    const std::size_t host_end = url.find_first_of("/?#", authority);
    std::string_view host = url.substr(authority, host_end == std::string_view::npos ? url.npos : host_end - authority);
    // The host begins after the last @, so "u:p@host:80" leaves "host:80".
    if (const auto at = host.rfind('@'); at != std::string_view::npos) host.remove_prefix(at + 1);
    if (host.empty() || host.front() == ':') return false;
    // A bracketed IPv6 literal must be closed, and only a port may follow it.
    if (host.front() == '[') {
        const auto close = host.find(']');
        // `close > 1` refuses the empty "[]".
        return close != std::string_view::npos && close > 1 && (close + 1 == host.size() || host[close + 1] == ':');
    }
    return host.find_first_of("[]") == std::string_view::npos;
}

std::string web_address_refusal(std::string_view url) {
    const std::size_t authority = authority_start(url);
    const std::string scheme = authority == std::string_view::npos ? std::string() : lower(url.substr(0, authority - 3));
    const bool named = !scheme.empty() && std::all_of(scheme.begin(), scheme.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
    });
    if (scheme == "http" || scheme == "https") return "the address " + without_credentials(std::string(url)) + " is not a valid web address";
    return "only http:// and https:// addresses are used; " +
           (named ? "this one is " + scheme + "://" : std::string("this one has no scheme"));
}

std::string without_credentials(std::string url) {
    const std::size_t authority = authority_start(url);
    if (authority == std::string::npos) return url;
    const std::size_t host_end = url.find_first_of("/?#", authority);
    const auto at = url.rfind('@', host_end == std::string::npos ? url.size() : host_end);
    if (at != std::string::npos && at >= authority) url.erase(authority, at + 1 - authority);
    return url;
}

}  // namespace vantle

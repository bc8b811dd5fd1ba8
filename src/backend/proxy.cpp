/*
 * Builds the error shown when a proxy demands a sign-in. The proxy's address and setting come from
 * proxy_for, the challenge or status from the response, and the advice depends on whether a
 * setting is known and already carries credentials.
 */
#include "backend/proxy.h"

namespace vantle {
namespace {

// What the proxy says it wants, shown as plain short text.
std::string challenge_text(const std::string& header) {
    std::string text;
    for (const char c : header) {
        // Drops control bytes, so a header cannot bring line breaks or escape sequences into the
        // message. Without the cast, bytes from 0x80 up would be negative where char is signed,
        // and be dropped too.
        if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) text += c;
        if (text.size() >= 120) break;
    }
    return text;
}

}  // namespace

ErrorInfo proxy_auth_refusal(const std::string& url, const HttpResponse& response) {
    const ProxyInUse proxy = proxy_for(url);
    const std::string who = proxy.address.empty() ? "The proxy in use" : "The proxy at " + proxy.address;
    // The challenge wins over the status; a bare 407 adds nothing the message does not already
    // say.
    const std::string wants = !response.proxy_authenticate.empty()
                                  ? " (it asks for " + challenge_text(response.proxy_authenticate) + ")"
                              : response.status != 407 ? " (it answered HTTP " + std::to_string(response.status) + ")"
                                                       : std::string();
    std::string message;
    if (proxy.setting.empty()) {
        message = who + " asks for a user name and password" + wants +
                  ". Give them in the system's proxy settings, or ask whoever runs the proxy.";
    } else {
        const std::string where = proxy.address.empty() ? "host:port" : proxy.address.substr(proxy.address.find("://") + 3);
        const std::string form = proxy.setting + "=http://user:password@" + where;
        message = proxy.has_credentials
                      ? who + " refused the user name and password in " + proxy.setting + wants +
                            ". Check them in " + form + "."
                      : who + " (from " + proxy.setting + ") asks for a user name and password" + wants +
                            ". Give them in its address: " + form + ".";
    }
    return make_error(ErrorCode::PROXY_AUTH_REQUIRED, std::move(message));
}

}  // namespace vantle

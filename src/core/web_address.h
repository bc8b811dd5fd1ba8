#pragma once
#include <string>
#include <string_view>

namespace vantle {

// Whether `url` is an http:// or https:// address (the scheme in any case)
// with a host: the only addresses the launcher ever fetches from, whoever
// gave them (the backend, a grant, a mirror setting, a redirect).
[[nodiscard]] bool is_web_address(std::string_view url);

// Why `url` is not fetched, naming only its scheme: "only http:// and
// https:// addresses are used; this one is gopher://".
std::string web_address_refusal(std::string_view url);

// `url` without its user:password@ part, for anything shown, logged or
// written as JSON: a mirror's credentials never leave the settings.
std::string without_credentials(std::string url);

}  // namespace vantle

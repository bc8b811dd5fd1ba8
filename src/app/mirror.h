#pragma once
#include <string>

namespace vantle {

// `url` as the studio mirror `mirror` serves it: the same path (and query)
// under the mirror's scheme, host, port and any path prefix. Empty when
// either is not an http(s) address.
std::string mirrored_url(const std::string& url, const std::string& mirror);

}  // namespace vantle

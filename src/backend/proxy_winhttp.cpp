#include "backend/proxy.h"

namespace vantle {

// WinHTTP finds the proxy as the system does (automatic configuration or the
// proxy settings): which one answered is not told, and its credentials are
// given there.
ProxyInUse proxy_for(const std::string&) { return {}; }

}  // namespace vantle

#pragma once
#include <cstdint>
#include <string>

#include "core/error_or.h"

namespace vantle {

// The compression methods this launcher unpacks: stored and Deflate.
[[nodiscard]] bool zip_method_supported(std::uint32_t method);

// A method as the tools that write it call it ("BZip2", "LZMA"); "method N"
// for one without a common name.
[[nodiscard]] std::string zip_method_name(std::uint32_t method);

// Why an entry cannot be unpacked, said so that whoever packed the archive
// knows what to change; ARCHIVE_UNSUPPORTED.
[[nodiscard]] ErrorInfo unsupported_method_refusal(std::uint32_t method, const std::string& entry);
[[nodiscard]] ErrorInfo encrypted_entry_refusal(const std::string& entry);

}  // namespace vantle

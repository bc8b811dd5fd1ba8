#include "install/zip_methods.h"

namespace vantle {

bool zip_method_supported(std::uint32_t method) { return method == 0 || method == 8; }

std::string zip_method_name(std::uint32_t method) {
    switch (method) {
        case 0: return "no compression";
        case 1: return "Shrink";
        case 2: case 3: case 4: case 5: return "Reduce";
        case 6: return "Implode";
        case 8: return "Deflate";
        case 9: return "Deflate64";
        case 12: return "BZip2";
        case 14: return "LZMA";
        case 19: return "IBM LZ77";
        case 93: return "Zstandard";
        case 95: return "XZ";
        case 96: return "JPEG";
        case 97: return "WavPack";
        case 98: return "PPMd";
        case 99: return "AES encryption";
        default: return "method " + std::to_string(method);
    }
}

ErrorInfo unsupported_method_refusal(std::uint32_t method, const std::string& entry) {
    if (method == 99) return encrypted_entry_refusal(entry);
    return make_error(ErrorCode::ARCHIVE_UNSUPPORTED,
                      "The archive compresses " + entry + " with " + zip_method_name(method) +
                          ", which the launcher does not unpack; pack it again with Deflate (zip's default, "
                          "7-Zip's -mm=Deflate) or without compression.");
}

ErrorInfo encrypted_entry_refusal(const std::string& entry) {
    return make_error(ErrorCode::ARCHIVE_UNSUPPORTED,
                      "The archive's entry " + entry +
                          " is encrypted; the launcher unpacks only archives made without a password.");
}

}  // namespace vantle

/*
 * Parses arbitrary bytes as a manifest and checks that rejections are reported properly and that
 * lookups and ordering agree on whatever was accepted.
 */
#include <cstdlib>
#include <string>

#include "state/manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    vantle::Manifest manifest;
    vantle::ErrorInfo error;
    if (!vantle::parse_manifest(text, manifest, error)) {
        if (error.code != vantle::ErrorCode::UNKNOWN || error.message.empty()) std::abort();
        return 0;
    }
    for (const auto& v : manifest.versions) {
        if (v.version.empty() || v.size_bytes < 0) std::abort();
        if (!vantle::find_version(manifest, v.version, v.platform)) std::abort();
        // Ordering must be irreflexive and asymmetric.
        if (vantle::is_newer(v, v)) std::abort();
        const auto latest = vantle::latest_version(manifest, v.channel, v.platform);
        // The entry itself matches its own channel and platform, so a latest version must exist
        // and must not be older than it.
        if (!latest || vantle::is_newer(v, *latest)) std::abort();
    }
    return 0;
}

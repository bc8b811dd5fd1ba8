/*
 * Stores the fuzz input as config.json, loads it, and aborts if the chunk count is out of range or
 * if a save and second load change one of the compared fields.
 */
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/files.h"
#include "state/config.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    // Made once per process; each run overwrites the same file in it.
    static const std::string root = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "vantle-fuzz-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) std::abort();
        return pattern;
    }();
    vantle::ErrorInfo error;
    if (!vantle::write_text_file_atomic(root + "/config.json",
                                        std::string(reinterpret_cast<const char*>(data), size), error)) std::abort();
    // The error is not checked: even unreadable input must yield a config that passes the checks
    // below.
    const vantle::LauncherConfig config = vantle::load_config(root, error);
    if (config.chunk_count < 1 || config.chunk_count > 16) std::abort();
    if (!vantle::save_config(config, root, error)) std::abort();
    vantle::ErrorInfo again_error;
    const vantle::LauncherConfig again = vantle::load_config(root, again_error);
    if (again.backend_url != config.backend_url || again.chunk_count != config.chunk_count ||
        again.max_bandwidth_kbps != config.max_bandwidth_kbps || again.max_retries != config.max_retries) std::abort();
    return 0;
}

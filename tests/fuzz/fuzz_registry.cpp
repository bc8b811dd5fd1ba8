/*
 * Round-trips arbitrary bytes through the engine registry and the plugin list, using one scratch
 * folder for the whole process. The two halves are independent: input refused by one loader still
 * goes to the other.
 */
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/files.h"
#include "state/registry.h"
#include "state/plugin_list.h"

namespace {
const std::string& scratch_root() {
    static const std::string root = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "vantle-fuzz-XXXXXX").string();
        // mkdtemp fills in the X characters in place, so the string then holds the real path.
        if (!::mkdtemp(pattern.data())) std::abort();
        std::filesystem::create_directories(pattern + "/engines/e");
        return pattern;
    }();
    return root;
}
}  // namespace

// Feeds the input as registry.json and as a plugins.json; whatever loads must
// survive a save and a second load unchanged.
extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string& root = scratch_root();
    vantle::ErrorInfo werr;
    if (!vantle::write_text_file_atomic(vantle::DataLayout(root).registry_file(), text, werr)) std::abort();
    if (!vantle::write_text_file_atomic(vantle::DataLayout(root).plugin_list("e"), text, werr)) std::abort();

    vantle::EngineRegistry reg;
    reg.layout = root;
    vantle::ErrorInfo error;
    if (reg.load(error)) {
        if (!reg.save(error)) std::abort();
        vantle::EngineRegistry again;
        again.layout = root;
        // Equal counts are established first, because the loop below indexes both lists with one
        // counter.
        if (!again.load(error) || again.engines.size() != reg.engines.size()) std::abort();
        for (std::size_t i = 0; i < reg.engines.size(); ++i) {
            if (again.engines[i].version != reg.engines[i].version ||
                again.engines[i].size_bytes != reg.engines[i].size_bytes) std::abort();
        }
    } else if (!reg.engines.empty()) {
        // A failed load must leave no engines behind, or a caller could go on with half-read data.
        std::abort();
    }

    vantle::PluginList list;
    if (vantle::load_plugin_list(root, "e", list, error)) {
        if (!vantle::save_plugin_list(root, "e", list, error)) std::abort();
        vantle::PluginList again;
        // Only the number of plugins is compared here, not their contents.
        if (!vantle::load_plugin_list(root, "e", again, error) || again.size() != list.size()) std::abort();
    }
    return 0;
}

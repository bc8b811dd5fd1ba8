#include <cstdio>
#include <set>

#include "app/app_core.h"
#include "cli/handlers.h"
#include "cli/output.h"
#include "core/files.h"
#include "core/system.h"
#include "state/manifest.h"

namespace vantle::cli {
namespace {

// The manifest as last fetched, from its cache; false when there is none to read.
bool read_cached_manifest(const AppCore& app, Manifest& manifest) {
    FileBytes cached;
    ErrorInfo unreadable;
    return read_file_bytes(app.layout().manifest_cache(), cached) && parse_manifest(cached.view(), manifest, unreadable);
}

}  // namespace

// Words the shell completions offer, one per line, from what is on disk: the
// installed versions, the cached manifest's versions for this platform, or a
// version's plugins. Nothing is asked of the network; what cannot be read
// gives no words.
int cmd_complete_words(AppCore& app, const Arguments& args, Output& out) {
    const std::string& kind = args.words.front();
    const bool for_version = kind == "plugins" && args.words.size() == 2;
    if (kind != "installed" && kind != "available" && !for_version)
        return usage_failure("usage: vantle complete-words installed|available|plugins VERSION");
    std::set<std::string> words;
    if (kind == "installed") {
        for (const InstalledEngine& e : app.installed().engines)
            if (e.platform == platform_id()) words.insert(e.version);
    } else if (Manifest manifest; read_cached_manifest(app, manifest)) {
        if (for_version) {
            if (const std::optional<ManifestVersion> v = find_version(manifest, args.words[1], platform_id()))
                for (const ManifestPlugin& p : v->plugins) words.insert(p.id);
        } else {
            for (const ManifestVersion& v : manifest.versions)
                if (v.platform == platform_id()) words.insert(v.version);
        }
    }
    for (const std::string& word : words) std::printf("%s\n", word.c_str());
    return out.success();
}

}  // namespace vantle::cli

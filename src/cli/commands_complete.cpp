#include <cstdio>
#include <set>

#include "app/app_core.h"
#include "cli/handlers.h"
#include "cli/output.h"
#include "core/files.h"
#include "core/system.h"
#include "state/manifest.h"

namespace vantle::cli {

// Words the shell completions offer, one per line, from what is on disk: the
// installed versions, the cached manifest's versions for this platform, or a
// version's plugins. Nothing is asked of the network; what cannot be read
// gives no words.
int cmd_complete_words(AppCore& app, const Arguments& args, Output& out) {
    const std::string& kind = args.words.front();
    std::set<std::string> words;
    Manifest manifest;
    FileBytes cached;
    ErrorInfo unreadable;
    const bool have_manifest = read_file_bytes(app.layout().manifest_cache(), cached) &&
                               parse_manifest(cached.view(), manifest, unreadable);
    if (kind == "installed") {
        for (const InstalledEngine& e : app.installed().engines)
            if (e.platform == platform_id()) words.insert(e.version);
    } else if (kind == "available") {
        for (const ManifestVersion& v : manifest.versions)
            if (have_manifest && v.platform == platform_id()) words.insert(v.version);
    } else if (kind == "plugins" && args.words.size() == 2) {
        for (const ManifestVersion& v : manifest.versions)
            if (have_manifest && v.platform == platform_id() && v.version == args.words[1])
                for (const ManifestPlugin& p : v.plugins) words.insert(p.id);
    } else {
        return usage_failure("usage: vantle complete-words installed|available|plugins VERSION");
    }
    for (const std::string& word : words) std::printf("%s\n", word.c_str());
    return out.success();
}

}  // namespace vantle::cli

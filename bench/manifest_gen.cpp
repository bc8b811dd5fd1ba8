// Writes a manifest with N engine versions (two channels, one platform) into
// DIR/cache/manifest.json, the form a data root keeps its offline copy in.
//   manifest_gen DIR N
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/files.h"
#include "core/system.h"

// Builds the whole manifest as one string in memory, then puts it in place with a single atomic
// write; a failed write prints an error and returns 1. A count that is zero, negative or not a
// number runs the loop no times and gives a valid manifest with an empty versions list.
int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: manifest_gen DIR N\n");
        return 2;
    }
    const std::string dir = argv[1];
    const long count = std::strtol(argv[2], nullptr, 10);
    const std::string platform = vantle::platform_id();
    std::string text = "{\"schema_version\": 1, \"updated_at\": \"2026-12-01T00:00:00Z\", \"versions\": [\n";
    for (long i = 0; i < count; ++i) {
        // Splitting the index keeps every version distinct: 7 gives 1.0.7 and 1234 gives 1.1.234.
        const std::string version = "1." + std::to_string(i / 1000) + "." + std::to_string(i % 1000);
        // The comma goes before each entry but the first, since JSON allows none after the last.
        text += i ? ",\n" : "";
        text += "{\"version\": \"" + version + "\", \"channel\": \"" + (i % 3 ? "stable" : "beta") +
                "\", \"platform\": \"" + platform + "\", \"file\": \"http://127.0.0.1:8080/files/vantle-" + version +
                "-" + platform + ".zip\", \"sha256\": \"" + std::string(64, 'a') +
                "\", \"size_bytes\": 123456789, \"release_date\": \"2026-01-01\", \"notes\": \"Build " + version + ".\"}";
    }
    text += "\n]}\n";
    vantle::ErrorInfo error;
    // The folder has to exist before the write. If making it fails, the write is not tried and
    // error.message is still empty.
    if (!vantle::ensure_directory(dir + "/cache") || !vantle::write_text_file_atomic(dir + "/cache/manifest.json", text, error)) {
        std::fprintf(stderr, "manifest_gen: cannot write %s/cache/manifest.json %s\n", dir.c_str(), error.message.c_str());
        return 1;
    }
    return 0;
}

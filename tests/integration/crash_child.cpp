// A process for the crash tests to kill: it downloads or installs one archive.
//   crash_child download URL SHA256 SIZE DOWNLOADS_DIR DEST
//   crash_child install ZIP VERSION DATA_ROOT
//   crash_child uninstall VERSION DATA_ROOT
//   crash_child move VERSION FROM_ROOT TO_ROOT
#include <cstdio>
#include <cstdlib>
#include <string>

#include "backend/http_client.h"
#include "install/downloader.h"
#include "install/engine_installer.h"
#include "install/engine_mover.h"
#include "state/plugin_list.h"

// Picks the operation by the mode word together with an exact argument count, runs it on real
// folders in this process, and turns the outcome into an exit code: 0 for success, 1 with the
// error message on stderr, 2 for an unknown mode or a wrong count. A SIGKILL ends it without
// running any destructor, so the next process finds only what had already reached the disk.
int main(int argc, char** argv) {
    using namespace vantle;
    const std::string mode = argc > 1 ? argv[1] : "";
    ErrorInfo error;
    // argc counts the program name and the mode too: 7 means five operands.
    if (mode == "download" && argc == 7) {
        HttpClient http;
        Downloader d(DataLayout(argv[5]), http);  // argv[5]: the data root
        DownloadRequest r;
        r.url = argv[2];
        r.sha256 = argv[3];
        r.expected_size = std::atoll(argv[4]);
        r.dest_path = argv[6];
        // Verifying is the state a successful run returns; any other, Paused and Cancelled
        // included, exits with 1.
        return d.run(r, nullptr, error) == DownloadState::Verifying ? 0 : (std::fprintf(stderr, "%s\n", error.message.c_str()), 1);
    }
    if (mode == "install" && argc == 5) {
        const DataLayout layout(argv[4]);
        EngineRegistry registry;
        registry.layout = layout;
        // A registry that does not load ends the child before the archive is touched.
        if (!registry.load(error)) return (std::fprintf(stderr, "%s\n", error.message.c_str()), 1);
        ManifestVersion v;
        v.version = argv[3];
        v.channel = "stable";
        return EngineInstaller::install(layout, argv[2], v, "linux-x64", registry, nullptr, error)
                   ? 0
                   : (std::fprintf(stderr, "%s\n", error.message.c_str()), 1);
    }
    if (mode == "uninstall" && argc == 4) {
        const DataLayout layout(argv[3]);
        EngineRegistry registry;
        registry.layout = layout;
        return EngineInstaller::uninstall(layout, argv[2], "linux-x64", registry, error)
                   ? 0
                   : (std::fprintf(stderr, "%s\n", error.message.c_str()), 1);
    }
    if (mode == "move" && argc == 5) {
        // The command line names the version first, but the call takes both roots before it.
        return EngineMover::move(DataLayout(argv[3]), DataLayout(argv[4]), argv[2], nullptr, error)
                   ? 0
                   : (std::fprintf(stderr, "%s\n", error.message.c_str()), 1);
    }
    std::fprintf(stderr, "usage: crash_child download|install|uninstall|move ...\n");
    return 2;
}

// Drives the launcher's own download, verification, extraction and install
// code for bench/run-install-bench, which times it against other tools.
//   install_bench download URL SHA256 SIZE DEST [OLD_ZIP]  (6 chunks, verified, placed; with OLD_ZIP,
//                                                       made from it where it can and the rest fetched)
//   install_bench zip-update-pair DIR MIB PERCENT      (DIR/old.zip and DIR/new.zip of about MIB MiB,
//                                                       PERCENT of the files' bytes changed)
//   install_bench sha256 FILE
//   install_bench extract ZIP DEST
//   install_bench install BACKEND_URL VERSION DATA_ROOT   (needs a keyring; signs in first)
//   install_bench gen-tree DIR                         (an engine-like tree of about 1 GiB)
//   install_bench zip-filled ZIP BYTES                 (one entry of zeros, ZIP64 past 4 GiB)
//   install_bench zip-many ZIP COUNT                   (COUNT tiny entries, ZIP64 past 65,535)
//   install_bench zip-small ZIP COUNT                  (COUNT small deflated files, named as in an engine)
//   install_bench zip-directory ZIP                    (reads and checks the central directory)
//   install_bench inflate ZIP                          (floor: every file inflated in memory, CRC-32 checked)
//   install_bench write-tree ZIP DEST                  (floor: the unpacked tree written; only the writing is timed)
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <thread>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <fstream>
#include <random>
#include <string>

#include "zip_writer.h"
#include "app/app_core.h"
#include "app/install_flows.h"
#include "core/scope_guard.h"
#include "core/sha256.h"
#include "core/system.h"
#include "core/fd.h"
#include "core/file_mapping.h"
#include "install/deflate.h"
#include "install/downloader.h"
#include "install/zip_directory.h"
#include "install/zip_extractor.h"

using namespace vantle;

namespace {

int usage() {
    std::fprintf(stderr, "usage: install_bench download|sha256|extract|install|gen-tree|zip-filled|zip-many|zip-small|zip-directory|inflate|write-tree ...\n");
    return 2;
}

void write_tree(const std::string& dir) {
    std::mt19937_64 rng(2024);
    std::int64_t total = 0;
    int n = 0;
    auto file = [&](std::int64_t size, int folder) {
        const std::string sub = dir + "/content/pack" + std::to_string(folder);
        std::filesystem::create_directories(sub);
        std::ofstream out(sub + "/asset" + std::to_string(n++) + ".bin", std::ios::binary);
        std::string block(65536, '\0');
        for (std::int64_t done = 0; done < size;) {
            // Alternate noise with text-like runs: compresses about as well as real assets.
            const bool noisy = (rng() % 3) == 0;
            for (std::size_t i = 0; i < block.size(); i += 8) {
                const std::uint64_t r = noisy ? rng() : 0x6564636261000000ull + (i % 97);
                std::memcpy(&block[i], &r, 8);
            }
            const auto take = static_cast<std::size_t>(std::min<std::int64_t>(block.size(), size - done));
            out.write(block.data(), static_cast<std::streamsize>(take));
            done += static_cast<std::int64_t>(take);
        }
        total += size;
    };
    std::filesystem::create_directories(dir + "/bin");
    std::ofstream(dir + "/bin/VantleEngine") << "#!/bin/sh\necho Vantle\n";
    std::ofstream(dir + "/README.txt") << "Vantle benchmark engine\n";
    for (int i = 0; i < 2600; ++i) file(1024 + static_cast<std::int64_t>(rng() % (60 * 1024)), i % 40);        // small
    for (int i = 0; i < 330; ++i) file(256 * 1024 + static_cast<std::int64_t>(rng() % (3 << 20)), i % 40);     // medium
    for (int i = 0; i < 8; ++i) file((40 << 20) + static_cast<std::int64_t>(rng() % (40 << 20)), i % 40);      // large
    std::printf("%d files, %.1f MiB\n", n + 2, static_cast<double>(total) / (1 << 20));
}

// The archive's files inflated one by one into memory; `each` gets the name
// and bytes of every file. False on any fault.
bool inflate_all(const std::string& zip, const std::function<void(const ZipItem&, const unsigned char*)>& each,
                 ErrorInfo& error) {
    UniqueFd fd = open_file(zip, OpenMode::Read);
    const std::int64_t length = file_size(zip);
    if (!fd || length <= 0) return fail(error, ErrorCode::INSTALL_FAILED, "cannot read " + zip);
    ErrorOr<ZipDirectory> read = read_zip_directory(FileSource(fd.get()), static_cast<std::uint64_t>(length), zip);
    if (read.is_error()) return error = read.release_error(), false;
    const FileMapping whole = FileMapping::for_reading(fd.get(), 0, static_cast<std::size_t>(length));
    if (!whole.data()) return fail(error, ErrorCode::INSTALL_FAILED, "cannot map " + zip);
    std::vector<unsigned char> out;
    for (const ZipItem& item : read.value().items) {
        if (item.kind != ZipItemKind::File) continue;
        out.resize(std::max<std::size_t>(out.size(), item.uncompressed));
        const unsigned char* in = whole.data() + item.data_start();
        if (item.method == 0) {
            std::memcpy(out.data(), in, item.uncompressed);
        } else if (inflate_whole(in, item.compressed, out.data(), item.uncompressed) != Inflated::Whole) {
            return fail(error, ErrorCode::INSTALL_FAILED, "cannot inflate " + std::string(item.name()));
        }
        if (crc32_update(0, out.data(), item.uncompressed) != item.crc)
            return fail(error, ErrorCode::INSTALL_FAILED, "CRC-32 of " + std::string(item.name()));
        each(item, out.data());
    }
    return true;
}

double cpu_seconds() {
    rusage r{};
    getrusage(RUSAGE_SELF, &r);
    auto secs = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
    return secs(r.ru_utime) + secs(r.ru_stime);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage();
    const std::string mode = argv[1];
    const auto start = std::chrono::steady_clock::now();
    ErrorInfo error;
    bool ok = false;
    if (mode == "download" && (argc == 6 || argc == 7)) {
        HttpClient http;
        const std::string dest = argv[5];
        const auto cut = dest.rfind('/');
        Downloader d(cut == std::string::npos ? "downloads" : dest.substr(0, cut) + "/.downloads", http);
        DownloadRequest r;
        r.url = argv[2];
        r.sha256 = argv[3];
        r.expected_size = std::atoll(argv[4]);
        r.dest_path = dest;
        r.chunk_count = 6;
        if (argc == 7) r.reuse = DeltaSource{"the old archive", argv[6], {}};
        ok = d.run(r, nullptr, error) == DownloadState::Verifying;
        const DownloadProgress p = d.progress();
        if (argc == 7)
            std::printf("reused %lld bytes, planned to fetch %lld, fetched again %lld\n",
                        static_cast<long long>(p.reused_bytes), static_cast<long long>(p.fetch_bytes),
                        static_cast<long long>(p.refetched_bytes));
        std::printf("download cpu %.3f\n", cpu_seconds());
    } else if (mode == "sha256" && argc == 3) {
        ErrorInfo e;
        const std::string digest = sha256_file(argv[2], e);
        ok = !digest.empty();
        error = e;
        if (ok) std::printf("%s\n", digest.c_str());
    } else if (mode == "extract" && argc == 4) {
        ok = ZipExtractor::extract(argv[2], argv[3], error);
    } else if (mode == "install" && argc == 5) {
        AppCore app;
        AppCore::Options options;
        options.data_root = argv[4];
        options.backend_url = argv[2];
        app.initialise(options);
        auto client = app.backend_client();
        if (!client) {
            std::fprintf(stderr, "no token store: %s\n", app.startup_warning().c_str());
            return 1;
        }
        std::int64_t retry = 0;
        HttpClient http;
        // An address per run: the backend sends an address five codes an hour.
        const std::string user = "bench" + std::to_string(::getpid());
        if (!client->request_code(user + "@example.com", retry, error)) return std::fprintf(stderr, "%s\n", error.message.c_str()), 1;
        const std::string code = http.get(std::string(argv[2]) + "/_dev/last-code?email=" + user + "%40example.com", {}).body;
        if (!client->verify_code(user + "@example.com", code, device_name(), error)) return std::fprintf(stderr, "%s\n", error.message.c_str()), 1;
        Manifest m;
        if (!client->fetch_manifest("", m, error)) return std::fprintf(stderr, "%s\n", error.message.c_str()), 1;
        const jobs::InstallEngine job{find_version(m, argv[3], platform_id()).value_or(ManifestVersion{}), false};
        // Only the install itself is timed: grant, download, verify, extract, swap, registry.
        const auto install_start = std::chrono::steady_clock::now();
        rusage before{};
        getrusage(RUSAGE_SELF, &before);
        // Where the time goes: the job's states as a user sees them, polled.
        std::atomic<bool> finished{false};
        std::map<DownloadState, double> first_seen;
        double last_byte = -1;
        // The peak of anonymous memory (heap, stacks, private pages) apart
        // from the whole resident peak, which also counts the pages of the
        // files being read and written through mappings.
        long heap_peak_kb = 0;
        auto sample_heap = [&heap_peak_kb] {
            std::FILE* status = std::fopen("/proc/self/status", "r");
            if (!status) return;
            char line[256];
            long kb = 0;
            while (std::fgets(line, sizeof line, status))
                if (std::sscanf(line, "RssAnon: %ld kB", &kb) == 1) heap_peak_kb = std::max(heap_peak_kb, kb);
            std::fclose(status);
        };
        // The watcher's own CPU is not the install's: it is taken off the figure.
        double watcher_cpu = 0;
        std::thread watcher([&] {
            const auto own_cpu = [] {
                timespec t{};
                ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
                return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
            };
            const ScopeGuard count_own([&] { watcher_cpu = own_cpu(); });
            for (int turn = 0; !finished; ++turn) {
                if (turn % 10 == 0) sample_heap();
                const auto jobs = app.jobs_snapshot();
                const double now = std::chrono::duration<double>(std::chrono::steady_clock::now() - install_start).count();
                if (!jobs.empty() && !first_seen.count(jobs.front().state)) first_seen[jobs.front().state] = now;
                if (!jobs.empty() && last_byte < 0 && jobs.front().progress.total_bytes > 0 &&
                    jobs.front().progress.downloaded_bytes >= jobs.front().progress.total_bytes)
                    last_byte = now;
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        ok = install_engine(app, job, error);
        finished = true;
        watcher.join();
        rusage after{};
        getrusage(RUSAGE_SELF, &after);
        const double wall =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - install_start).count();
        auto secs = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
        const double cpu =
            secs(after.ru_utime) - secs(before.ru_utime) + secs(after.ru_stime) - secs(before.ru_stime) - watcher_cpu;
        std::printf("install wall %.3f cpu %.3f heap %ld (the watcher's own %.3f s taken off)\n", wall, cpu, heap_peak_kb, watcher_cpu);
        auto at = [&](DownloadState state) { return first_seen.count(state) ? first_seen[state] : -1.0; };
        std::printf("split: downloading from %.3f s, last byte at %.3f s, installing from %.3f s, done at %.3f s |\n",
                    at(DownloadState::Downloading), last_byte, at(DownloadState::Installing), wall);
    } else if (mode == "zip-filled" && argc == 4) {
        devbackend::ZipFileWriter writer(argv[2], {});
        writer.add_filled("zeros.bin", std::strtoull(argv[3], nullptr, 10), '\0');
        ok = writer.finish();
        if (!ok) error.message = "cannot write " + std::string(argv[2]);
    } else if (mode == "zip-many" && argc == 4) {
        devbackend::ZipFileWriter writer(argv[2], {});
        const long count = std::atol(argv[3]);
        for (long i = 0; i < count; ++i) {
            devbackend::ZipEntry e;
            e.name = "d" + std::to_string(i / 1000) + "/f" + std::to_string(i % 1000);
            e.content = std::to_string(i);
            e.deflate = false;
            writer.add(e);
        }
        ok = writer.finish();
        if (!ok) error.message = "cannot write " + std::string(argv[2]);
    } else if (mode == "zip-small" && argc == 4) {
        // Engine-like names (a few levels of folders, names of 40-70 bytes) and
        // files of 200 B to 4 KiB that compress about as well as source and data.
        devbackend::ZipFileWriter writer(argv[2], {});
        const long count = std::atol(argv[3]);
        std::mt19937_64 rng(7);
        static const char* const kinds[] = {"Textures", "Materials", "Meshes", "Shaders", "Scripts", "Sounds"};
        devbackend::ZipEntry top;
        top.name = "Engine.ini";
        top.content = "[Engine]\nName=Vantle\n";
        writer.add(top);
        for (long i = 1; i < count; ++i) {
            devbackend::ZipEntry e;
            e.name = "Content/Pack" + std::to_string(i / 5000) + "/" + kinds[(i / 500) % 6] + "/Group" +
                     std::to_string((i / 100) % 5) + "/asset_" + std::to_string(i) + "_" +
                     (i % 2 ? "diffuse.uasset" : "normal.uasset");
            const std::size_t size = 200 + rng() % 3900;
            e.content.reserve(size);
            while (e.content.size() < size)
                e.content += "block " + std::to_string(rng() % 1000) + " of " + e.name.substr(e.name.size() - 20) + "\n";
            e.content.resize(size);
            e.deflate = true;
            writer.add(e);
        }
        ok = writer.finish();
        if (!ok) error.message = "cannot write " + std::string(argv[2]);
    } else if (mode == "zip-update-pair" && argc == 5) {
        // An engine build and the next one: files of 16 KiB to 2 MiB, half
        // compressible (deflated) and half noise (stored); about PERCENT of
        // the bytes in changed files, spread through the archive.
        const std::string dir = argv[2];
        const std::uint64_t total = std::strtoull(argv[3], nullptr, 10) << 20;
        const double percent = std::atof(argv[4]);
        devbackend::ZipFileWriter old_zip(dir + "/old.zip", {});
        devbackend::ZipFileWriter new_zip(dir + "/new.zip", {});
        std::mt19937_64 rng(11);
        std::uint64_t made = 0, changed = 0;
        std::uint64_t changed_packed_guess = 0;
        auto content = [](std::uint64_t seed, std::size_t size, bool text) {
            std::mt19937_64 r(seed);
            std::string c(size, '\0');
            for (std::size_t i = 0; i < size; i += 8) {
                const std::uint64_t x = r();
                for (std::size_t k = 0; k < 8 && i + k < size; ++k)
                    c[i + k] = text ? static_cast<char>('a' + (x >> (8 * k)) % 16) : static_cast<char>(x >> (8 * k));
            }
            return c;
        };
        for (std::uint64_t i = 0; made < total; ++i) {
            devbackend::ZipEntry e;
            e.name = "Content/Pack" + std::to_string(i / 200) + "/asset_" + std::to_string(i) + ".pak";
            const std::size_t size = 16'384 + static_cast<std::size_t>(rng() % (2u << 20));
            e.deflate = i % 2 == 0;
            e.content = content(i, size, e.deflate);
            old_zip.add(e);
            // Changed files are chosen so their bytes make up about PERCENT of the whole.
            if (static_cast<double>(changed + size) <= percent / 100.0 * static_cast<double>(made + size)) {
                e.content = content(i + 1'000'000, size, e.deflate);
                changed += size;
                changed_packed_guess += e.deflate ? size * 5 / 8 : size;
            }
            new_zip.add(e);
            made += size;
        }
        ok = old_zip.finish() && new_zip.finish();
        std::printf("files %llu bytes, changed %llu bytes\n", static_cast<unsigned long long>(made),
                    static_cast<unsigned long long>(changed));
        if (!ok) error.message = "cannot write " + dir;
    } else if (mode == "changed-packed" && argc == 4) {
        // The packed bytes of the entries of NEW whose data OLD does not have, and the directory's size.
        auto read = [&](const char* path) {
            const UniqueFd fd = open_file(path, OpenMode::Read);
            ErrorOr<ZipDirectory> d = read_zip_directory(FileSource(fd.get()), static_cast<std::uint64_t>(fd_size(fd.get())), path);
            return d.is_error() ? ZipDirectory{} : d.release_value();
        };
        const ZipDirectory old_dir = read(argv[2]);
        const ZipDirectory new_dir = read(argv[3]);
        std::map<std::string, std::uint32_t> old_crc;
        for (const ZipItem& item : old_dir.items) old_crc[std::string(item.path())] = item.crc;
        std::uint64_t packed = 0;
        for (const ZipItem& item : new_dir.items) {
            const auto it = old_crc.find(std::string(item.path()));
            if (it == old_crc.end() || it->second != item.crc) packed += item.compressed;
        }
        const auto size = static_cast<std::uint64_t>(file_size(argv[3]));
        std::printf("changed packed %llu directory %llu\n", static_cast<unsigned long long>(packed),
                    static_cast<unsigned long long>(size - new_dir.directory_offset));
        ok = !new_dir.items.empty();
    } else if (mode == "zip-directory" && argc == 3) {
        std::uint64_t need = 0;
        ok = ZipExtractor::space_needed(argv[2], need, error);
        std::printf("unpacking needs %llu bytes\n", static_cast<unsigned long long>(need));
    } else if (mode == "inflate" && argc == 3) {
        std::uint64_t bytes = 0;
        ok = inflate_all(argv[2], [&](const ZipItem& item, const unsigned char*) { bytes += item.uncompressed; }, error);
        std::printf("inflated %llu bytes\n", static_cast<unsigned long long>(bytes));
    } else if (mode == "write-tree" && argc == 4) {
        // Everything inflated first, untimed; then only the files are made and written.
        std::vector<std::pair<std::string, std::string>> files;
        ok = inflate_all(argv[2], [&](const ZipItem& item, const unsigned char* data) {
            files.emplace_back(std::string(item.path()), std::string(reinterpret_cast<const char*>(data), item.uncompressed));
        }, error);
        const double cpu_before = cpu_seconds();
        const auto wall_before = std::chrono::steady_clock::now();
        std::string made;
        for (const auto& [path, data] : files) {
            if (!ok) break;
            const std::string out = std::string(argv[3]) + "/" + path;
            const std::string folder = out.substr(0, out.rfind('/'));
            if (folder != made) {
                std::error_code ec;
                std::filesystem::create_directories(folder, ec);
                made = folder;
            }
            UniqueFd fd = open_file(out, OpenMode::CreateNew);
            ok = fd && write_all(fd.get(), data.data(), data.size()) && fd.close();
            if (!ok) error.message = "cannot write " + out;
        }
        std::printf("write wall %.3f cpu %.3f\n",
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_before).count(),
                    cpu_seconds() - cpu_before);
    } else if (mode == "gen-tree" && argc == 3) {
        write_tree(argv[2]);
        ok = true;
    } else {
        return usage();
    }
    if (!ok) {
        std::fprintf(stderr, "failed: %s\n", error.message.c_str());
        return 1;
    }
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::fprintf(stderr, "%s took %.3f s\n", mode.c_str(), wall);
    return 0;
}

// Updates made from an earlier version's bytes on this machine, against nginx
// as the file host: what is fetched, what is reused, and that the result is
// always exactly the verified archive.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <regex>
#include <thread>

#include "core/files.h"
#include "core/sha256.h"
#include "core/system.h"
#include "install/delta_rebuild.h"
#include "install/downloader.h"
#include "install/zip_extractor.h"
#include "support/nginx.h"
#include "support/temp_dir.h"
#include "zip_writer.h"

using namespace vantle;
using vantle::test::Nginx;
using vantle::test::TempDir;
using S = DownloadState;
using Entries = std::vector<devbackend::ZipEntry>;

namespace {

std::string sha_of(const std::string& data) {
    Sha256 h;
    h.update(data.data(), data.size());
    return hex_lower(h.finish());
}

// Text that deflates (words) or random bytes, stored.
devbackend::ZipEntry entry(const std::string& name, std::size_t size, unsigned seed, bool deflate) {
    static const char* const words[] = {"engine ", "shader ", "texture ", "mesh ", "level ", "sound ", "light "};
    std::mt19937 rng(seed);
    std::string content;
    while (content.size() < size) {
        if (deflate)
            content += words[rng() % 7];
        else
            content += static_cast<char>(rng());
    }
    content.resize(size);
    devbackend::ZipEntry e;
    e.name = name;
    e.content = std::move(content);
    e.deflate = deflate;
    return e;
}

// An engine of 24 files, half deflated and half stored, 20 to 200 KB each.
Entries engine_files(unsigned version_seed = 0) {
    Entries entries;
    entries.push_back(entry("VantleEngine", 5000, 7 + version_seed, true));
    for (unsigned i = 0; i < 24; ++i)
        entries.push_back(entry("content/pack" + std::to_string(i) + ".pak", 20'000 + i * 7'500, 100 + i, i % 2 == 0));
    return entries;
}

// The body bytes nginx sent for GETs of `uri`, and how many such requests.
std::pair<std::int64_t, int> fetched_from(const std::string& log, const std::string& uri) {
    std::int64_t bytes = 0;
    int requests = 0;
    const std::regex line("GET " + uri + " \\[[^\\]]*\\] 20[06] (\\d+)");
    for (auto it = std::sregex_iterator(log.begin(), log.end(), line); it != std::sregex_iterator(); ++it) {
        bytes += std::stoll((*it)[1].str());
        ++requests;
    }
    return {bytes, requests};
}

// The last bytes fetched first, where the end of the directory is looked for.
constexpr std::int64_t kEndRecordWindow = 65'557;

struct Host {
    TempDir files;
    TempDir data;
    std::string old_archive = data / "downloads/vantle-1.0.0.zip";
    std::string installed = data / "engines/1.0.0";
    std::string new_bytes;
    HttpClient http;

    void put(const Entries& old_entries, const Entries& new_entries, const devbackend::ZipOptions& options = {}) {
        ASSERT_TRUE(ensure_directory(data / "downloads"));
        test::write_file(old_archive, devbackend::build_zip(old_entries));
        new_bytes = devbackend::build_zip(new_entries, options);
        test::write_file(files / "new.zip", new_bytes);
    }
    DownloadRequest request(const Nginx& nginx) const {
        DownloadRequest r;
        r.url = nginx.url() + "/new.zip";
        r.dest_path = data / "placed/new.zip";
        r.sha256 = sha_of(new_bytes);
        r.expected_size = static_cast<std::int64_t>(new_bytes.size());
        r.reuse = DeltaSource{"1.0.0", old_archive, {}};
        return r;
    }
};

}  // namespace

// What is fetched is what changed (and the headers and the directory); the
// result is the new archive byte for byte whatever the local bytes were.
TEST(ReuseDownload, FetchesWhatChangedAndAlwaysPlacesTheVerifiedArchive) {
    struct Case {
        const char* name;
        std::function<void(Entries& old_entries, Entries& new_entries)> change;
        std::function<void(Host&)> local;  // what this machine holds of 1.0.0, after the archives are made
        bool reused;
        bool refetched;
        devbackend::ZipOptions options = {};
    };
    const auto flip_data_byte = [](Host& host) {
        // The kept archive's data of one entry is not what its directory says
        // (like an entry recompressed to the same size): the hash finds it.
        std::string bytes = test::read_file(host.old_archive);
        bytes[bytes.find("content/pack3.pak") + 40] ^= 0x55;
        test::write_file(host.old_archive, bytes);
    };
    const std::vector<Case> cases = {
        {"the same files", [](Entries&, Entries&) {}, nullptr, true, false},
        {"a few changed",
         [](Entries&, Entries& n) {
             n[3] = entry(n[3].name, 60'000, 999, true);
             n[8] = entry(n[8].name, 90'000, 998, false);
         },
         nullptr, true, false},
        {"renamed and reordered",
         [](Entries&, Entries& n) {
             n[5].name = "content/renamed5.pak";
             n[6].name = "content/renamed6.pak";
             std::reverse(n.begin(), n.end());
         },
         nullptr, true, false},
        {"written with data descriptors, half of them without their signature",
         [](Entries&, Entries& n) {
             for (std::size_t i = 0; i < n.size(); ++i) n[i].descriptor = i % 2 ? 12 : 16;
         },
         nullptr, true, false},
        // Extra fields in the headers too: where the data starts is only known
        // once a header arrives, and the data is put there.
        {"data descriptors without signatures after headers with extra fields",
         [](Entries&, Entries& n) {
             for (devbackend::ZipEntry& e : n) e.descriptor = 12;
         },
         nullptr, true, false, devbackend::ZipOptions{{}, true}},
        {"reused data that differs", [](Entries&, Entries&) {}, flip_data_byte, true, true},
        {"the archive missing, the installed files there",
         [](Entries&, Entries&) {},
         [](Host& host) {
             ErrorInfo e;
             ASSERT_TRUE(ZipExtractor::extract(host.old_archive, host.installed, e)) << e.message;
             remove_file(host.old_archive);
         },
         true, false},
        {"the archive damaged",
         [](Entries&, Entries&) {},
         [](Host& host) { test::write_file(host.old_archive, test::read_file(host.old_archive).substr(0, 5000)); },
         false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Host host;
        Entries old_entries = engine_files();
        Entries new_entries = engine_files();
        new_entries[0] = entry("VantleEngine", 5000, 8, true);  // a new build's program
        c.change(old_entries, new_entries);
        host.put(old_entries, new_entries, c.options);
        if (c.local) c.local(host);
        Nginx nginx(host.files.path());
        ASSERT_TRUE(nginx.running());
        DownloadRequest request = host.request(nginx);
        if (!is_regular_file(host.old_archive)) request.reuse->archive.clear();
        if (is_directory(host.installed)) request.reuse->folder = host.installed;

        Downloader d(DataLayout(host.data.path()), host.http);
        ErrorInfo e;
        ASSERT_EQ(d.run(request, nullptr, e), S::Verifying) << e.message;
        EXPECT_EQ(test::read_file(request.dest_path), host.new_bytes);
        const DownloadProgress p = d.progress();
        const auto [fetched, requests] = fetched_from(nginx.access_log(), "/new.zip");
        const auto size = static_cast<std::int64_t>(host.new_bytes.size());
        if (c.refetched) {
            EXPECT_EQ(p.reused_from, "1.0.0");
            EXPECT_GT(p.refetched_bytes, 0) << "the copied bytes were fetched after the hash failed";
        } else if (c.reused) {
            EXPECT_EQ(p.reused_from, "1.0.0");
            EXPECT_GT(p.reused_bytes, size * 8 / 10);
            // What was not reused, and the window the end records are looked for in.
            EXPECT_LT(fetched, size - p.reused_bytes + kEndRecordWindow + 4096) << "only what was not reused is fetched";
            EXPECT_LT(requests, 12) << "small pieces are asked for together";
        } else {
            EXPECT_EQ(p.reused_bytes, 0);
            EXPECT_GE(fetched, size);
        }
        EXPECT_EQ(p.refetched_bytes > 0, c.refetched);
        EXPECT_FALSE(is_regular_file(host.data / "downloads/new.zip.part.rebuild"));
    }
}

// Hosts that serve no ranges, or only one range a request.
TEST(ReuseDownload, HostsWithFewerRanges) {
    for (const auto& [config, reused] : {std::pair{"max_ranges 0;\n", false}, std::pair{"max_ranges 1;\n", true}}) {
        SCOPED_TRACE(config);
        Host host;
        Entries new_entries = engine_files();
        new_entries[2] = entry(new_entries[2].name, 70'000, 4242, true);
        host.put(engine_files(), new_entries);
        Nginx nginx(host.files.path(), config);
        ASSERT_TRUE(nginx.running());
        Downloader d(DataLayout(host.data.path()), host.http);
        ErrorInfo e;
        ASSERT_EQ(d.run(host.request(nginx), nullptr, e), S::Verifying) << e.message;
        EXPECT_EQ(test::read_file(host.data / "placed/new.zip"), host.new_bytes);
        EXPECT_EQ(d.progress().reused_bytes > 0, reused);
    }
}

// A paused rebuild keeps what it fetched; the next run fetches only the rest.
TEST(ReuseDownload, PauseAndResumeInTheMiddle) {
    Host host;
    Entries new_entries = engine_files();
    for (int i : {2, 4, 9, 12}) new_entries[i] = entry(new_entries[i].name, 150'000, 500 + i, false);
    host.put(engine_files(), new_entries);
    Nginx nginx(host.files.path(), "limit_rate 100k;\n");
    ASSERT_TRUE(nginx.running());
    const DataLayout layout(host.data.path());
    DownloadRequest request = host.request(nginx);
    request.dest_path = layout.engine_archive("1.1.0");
    const std::string record = layout.partial(request.dest_path).rebuild();

    Downloader first(DataLayout(host.data.path()), host.http);
    std::atomic<std::int64_t> seen{0};
    std::atomic<std::int64_t> reused{0};
    std::atomic<bool> ended{false};
    std::thread pauser([&] {
        // Past the reused bytes and into the fetching.
        while (!ended && (reused.load() == 0 || seen.load() < reused.load() + 150'000))
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        first.request_pause();
    });
    ErrorInfo e;
    const S state = first.run(request, [&](const DownloadProgress& p) {
        reused = p.reused_bytes;
        seen = p.downloaded_bytes;
    }, e);
    ended = true;
    pauser.join();
    ASSERT_EQ(state, S::Paused) << e.message;
    EXPECT_TRUE(is_regular_file(record)) << "what was fetched is written down";
    // The next start lists it among the unfinished downloads, with what it has.
    EXPECT_EQ(layout.engine_downloads_with_resume_record(), std::vector<std::string>{"1.1.0"});
    const std::optional<UnfinishedRebuild> unfinished = unfinished_rebuild(layout.partial(request.dest_path));
    ASSERT_TRUE(unfinished.has_value());
    EXPECT_EQ(unfinished->size, static_cast<std::int64_t>(host.new_bytes.size()));
    EXPECT_GT(unfinished->fetched, 0);
    EXPECT_LT(unfinished->fetched, unfinished->size);
    const std::int64_t fetched_before = fetched_from(nginx.access_log(), "/new.zip").first;

    Downloader second(DataLayout(host.data.path()), host.http);
    ASSERT_EQ(second.run(request, nullptr, e), S::Verifying) << e.message;
    EXPECT_EQ(test::read_file(request.dest_path), host.new_bytes);
    const std::int64_t fetched_total = fetched_from(nginx.access_log(), "/new.zip").first;
    const std::int64_t to_fetch = second.progress().fetch_bytes;
    // The directory is fetched again by the second run; nothing else twice.
    EXPECT_LT(fetched_total, to_fetch + 2 * kEndRecordWindow) << "a resume does not fetch the whole plan again";
    EXPECT_GT(fetched_before, 100'000);
    EXPECT_FALSE(is_regular_file(record));
}

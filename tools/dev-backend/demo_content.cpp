/*
 * Makes the archives the development backend offers and the manifest that lists them. Each archive
 * is placed in the served folder, and its SHA-256 and size go into an OfferedVersion or
 * OfferedPlugin that ends up in the caller's list. Building the demo content and adding an
 * existing archive both append to that list, so the manifest has to be rendered after the last of
 * them. The bulk of a demo engine comes from a seeded generator, so the seeds decide which builds
 * share a file.
 */
#include "demo_content.h"

#include <unistd.h>

#include <filesystem>

#include "core/files.h"
#include "core/json.h"
#include "core/sha256.h"
#include "core/system.h"
#include "zip_writer.h"

namespace vantle::devbackend {
namespace {

// A shell script standing in for the engine: it echoes its arguments, may write a marker, and
// exits with the last --exit-code given, or 0. The marker is written under a .tmp name and
// renamed, so a test waiting for the file does not see it half written.
std::string engine_script(const std::string& version) {
    return "#!/bin/sh\n"
           "# Vantle engine " + version + " (demo build)\n"
           "echo \"Vantle Engine " + version + "\" \"$@\"\n"
           "if [ -n \"$VANTLE_ENGINE_MARKER\" ]; then\n"
           "  { echo \"version " + version + "\"; echo \"cwd $(pwd)\"; for a in \"$@\"; do echo \"arg $a\"; done; "
           "if [ -n \"$VANTLE_REFRESH_TOKEN\" ]; then echo \"saw the launcher's session\"; fi; } "
           "> \"$VANTLE_ENGINE_MARKER.tmp\" && mv \"$VANTLE_ENGINE_MARKER.tmp\" \"$VANTLE_ENGINE_MARKER\"\n"
           "fi\n"
           "# --exit-code=N ends the run with N, as a cook or a test run would report.\n"
           "code=0\n"
           "for a in \"$@\"; do case \"$a\" in --exit-code=*) code=\"${a#--exit-code=}\";; esac; done\n"
           "exit \"$code\"\n";
}

// The same size and seed give the same bytes on every run, which is what lets two builds share a
// file; unsigned overflow wraps by definition, so the arithmetic is repeatable. Blocks of 4096
// bytes alternate: 0 to 4095 are letters, 4096 to 8191 arbitrary bytes.
std::string filler(std::size_t size, unsigned seed) {
    std::string s(size, '\0');
    unsigned x = seed * 2654435761u + 1;
    for (std::size_t i = 0; i < size; ++i) {
        // A linear congruential step; its low bits repeat quickly, so the bytes are taken from bit
        // 16 up.
        x = x * 1103515245u + 12345u;
        // Half text-like, half noise: compresses like real engine data.
        s[i] = (i / 4096) % 2 ? static_cast<char>(x >> 16) : static_cast<char>('a' + (x >> 16) % 26);
    }
    return s;
}

// Writes one archive and returns its digest and size, both taken from the bytes in memory, so the
// file is not read back. sha and size stay untouched when the write fails.
bool fill_entry(const std::string& files_dir, const std::string& file, const std::string& bytes, std::string& sha,
                std::int64_t& size, std::string& error) {
    const std::string path = join_path(files_dir, file);
    if (ErrorInfo written; !write_text_file_atomic(path, bytes, written)) {
        error = written.message;
        return false;
    }
    sha = hex_lower([&] {
        Sha256 h;
        h.update(bytes.data(), bytes.size());
        return h.finish();
    }());
    size = static_cast<std::int64_t>(bytes.size());
    return true;
}

}  // namespace

bool build_demo_content(const std::string& files_dir, std::vector<OfferedVersion>& versions, std::string& error,
                        const std::string& windows_engine) {
    struct DemoBuild {
        const char* version;
        const char* channel;
        const char* platform;
        const char* date;
        const char* notes;
        // Consecutive builds share most of their content, as real ones do:
        // an update installs from what an earlier one left on the machine.
        unsigned shaders_seed;
        unsigned textures_seed;
    };
    // Equal seeds mean an identical file: 1.0.0 and 1.1.0 for Linux share both paks, 1.2.0-beta
    // changes only the shaders, and the Windows build shares neither.
    const DemoBuild builds[] = {
        {"1.0.0", "stable", "linux-x64", "2024-03-01", "First stable release.", 1, 2},
        {"1.1.0", "stable", "linux-x64", "2024-06-01", "Faster shader compiles; new terrain tools.", 1, 2},
        {"1.2.0-beta", "beta", "linux-x64", "2024-07-15", "Preview of the new renderer.", 3, 2},
        {"1.1.0", "stable", "windows-x64", "2024-06-01", "Windows build.", 4, 5},
    };
    if (!ensure_directory(files_dir)) {
        error = "cannot create " + files_dir;
        return false;
    }
    for (const DemoBuild& s : builds) {
        OfferedVersion v;
        v.version = s.version;
        v.channel = s.channel;
        v.platform = s.platform;
        v.release_date = s.date;
        v.notes = s.notes;
        // The platform is part of the name because 1.1.0 exists twice; vantle-1.1.0-linux-x64.zip
        // and vantle-1.1.0-windows-x64.zip must not overwrite each other in the one folder.
        v.file = std::string("vantle-") + s.version + "-" + s.platform + ".zip";
        const bool windows = v.platform == "windows-x64";
        std::vector<ZipEntry> entries = {
            {"README.txt", "Vantle Engine " + v.version + " (" + v.platform + ")\n", 0644, true},
            {"bin/", "", 0755, false},
            {windows ? "bin/VantleEngine.exe" : "bin/VantleEngine",
             windows && !windows_engine.empty() ? windows_engine : engine_script(v.version), 0755, true},
            {"content/", "", 0755, false},
            {"content/shaders.pak", filler(300'000, s.shaders_seed), 0644, true},
            {"content/textures.pak", filler(500'000, s.textures_seed), 0644, false},
        };
        if (!fill_entry(files_dir, v.file, build_zip(entries), v.sha256, v.size_bytes, error)) return false;

        OfferedPlugin p;
        p.id = "telemetry";
        p.name = "Telemetry";
        p.version = "1.0.0";
        p.file = "telemetry-" + v.version + "-" + v.platform + ".zip";
        const std::vector<ZipEntry> plugin_entries = {
            {"plugin.json", R"({"id":"telemetry","name":"Telemetry","version":"1.0.0"})" "\n", 0644, true},
            {"telemetry.cfg", "endpoint=disabled-in-demo\n", 0644, false},
        };
        if (!fill_entry(files_dir, p.file, build_zip(plugin_entries), p.sha256, p.size_bytes, error)) return false;
        v.plugins.push_back(p);
        versions.push_back(std::move(v));
    }
    return true;
}

// Offers an archive as it is: the contents are not opened, and the entry gets this machine's
// platform_id(), the stable channel and no plugins.
bool add_archive_version(const std::string& files_dir, const std::string& version, const std::string& zip_path,
                         std::vector<OfferedVersion>& versions, std::string& error) {
    if (!is_regular_file(zip_path)) {
        error = "no such archive: " + zip_path;
        return false;
    }
    OfferedVersion v;
    v.version = version;
    v.channel = "stable";
    v.platform = platform_id();
    v.release_date = "2025-01-01";
    v.notes = "Added with --add-version.";
    v.file = std::filesystem::path(zip_path).filename().string();
    const std::string target = join_path(files_dir, v.file);
    std::error_code ec;
    std::filesystem::remove(target, ec);
    // A hard link saves copying a large archive but fails across file systems, hence the copy
    // below. A linked file is the same data as the original, so rewriting that in place later
    // would no longer match the digest.
    std::filesystem::create_hard_link(zip_path, target, ec);
    if (ec) {
        ec.clear();
        std::filesystem::copy_file(zip_path, target, ec);
        if (ec) {
            error = "cannot copy " + zip_path + " to " + target;
            return false;
        }
    }
    ErrorInfo hashed;
    v.sha256 = sha256_file(target, hashed);
    if (v.sha256.empty()) {
        error = hashed.message;
        return false;
    }
    v.size_bytes = file_size(target);
    versions.push_back(std::move(v));
    return true;
}

std::string manifest_json(const std::vector<OfferedVersion>& versions) {
    JsonValue doc = JsonValue::object();
    doc.set("schema_version", JsonValue::from_int(1));
    doc.set("updated_at", JsonValue::from_string(utc_timestamp()));
    // Filled in place through the reference set() returns; the inner plugins list works the same
    // way and must be complete before its entry is moved into this one.
    JsonValue& list = doc.set("versions", JsonValue::array());
    for (const OfferedVersion& v : versions) {
        JsonValue e = JsonValue::object();
        e.set("version", JsonValue::from_string(v.version));
        e.set("channel", JsonValue::from_string(v.channel));
        e.set("platform", JsonValue::from_string(v.platform));
        e.set("file", JsonValue::from_string(v.file));
        e.set("sha256", JsonValue::from_string(v.sha256));
        e.set("size_bytes", JsonValue::from_int(v.size_bytes));
        e.set("release_date", JsonValue::from_string(v.release_date));
        e.set("notes", JsonValue::from_string(v.notes));
        JsonValue& plugins = e.set("plugins", JsonValue::array());
        for (const OfferedPlugin& p : v.plugins) {
            JsonValue o = JsonValue::object();
            o.set("id", JsonValue::from_string(p.id));
            o.set("name", JsonValue::from_string(p.name));
            o.set("version", JsonValue::from_string(p.version));
            o.set("file", JsonValue::from_string(p.file));
            o.set("sha256", JsonValue::from_string(p.sha256));
            o.set("size_bytes", JsonValue::from_int(p.size_bytes));
            o.set("optional", JsonValue::from_bool(true));
            plugins.push(std::move(o));
        }
        list.push(std::move(e));
    }
    return to_json_text(doc, 2) + "\n";
}

}  // namespace vantle::devbackend

#include "install/engine_installer.h"

#include <cstdio>
#include <filesystem>
#include <random>

#include "core/files.h"
#include "core/system.h"
#include "install/downloader.h"
#include "install/zip_extractor.h"

namespace vantle {
namespace {

bool has_top_level_file(const std::string& dir) {
    std::error_code ec;
    for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        if (is_regular_file(it->path().string())) return true;
    }
    return false;
}

}  // namespace

std::string random_suffix() {
    std::random_device device;
    std::seed_seq seed{device(), device(), device(), device()};
    std::mt19937_64 rng(seed);
    char buf[17];
    std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(rng()));
    return buf;
}

bool EngineInstaller::install(const DataLayout& layout, const std::string& zip_path,
                              const ManifestVersion& version_entry, const std::string& platform,
                              EngineRegistry& registry, Downloader* downloader, ErrorInfo& error) {
    const std::string& version = version_entry.version;
    const std::string engines = layout.engines();
    if (!is_safe_path_component(version)) {
        if (downloader) downloader->transition(DownloadState::Failed);
        return fail(error, ErrorCode::INSTALL_FAILED, "refusing to install version \"" + version + "\": it cannot be used as a folder name");
    }
    if (!ensure_directory(engines)) {
        if (downloader) downloader->transition(DownloadState::Failed);
        return fail(error, ErrorCode::INSTALL_FAILED, "cannot create engines dir " + engines);
    }
    const std::string final_dir = layout.engine(version);
    const std::string staging = layout.staging(version, random_suffix());

    // Whatever cannot be removed or moved back on the way out is put in order
    // by the crash recovery at the next start, so those results are not needed.
    auto clean_up = [&](ErrorInfo failure) {
        error = std::move(failure);
        (void)remove_tree(staging);
        if (downloader) downloader->transition(DownloadState::Failed);
        return false;
    };
    auto failure = [](std::string message) { return make_error(ErrorCode::INSTALL_FAILED, std::move(message)); };

    if (downloader && !downloader->transition(DownloadState::Installing)) {
        return clean_up(failure(std::string("internal error: install started from unexpected state ") +
                                state_name(downloader->state())));
    }
    ErrorInfo extract_error;
    if (!ZipExtractor::extract(zip_path, staging, extract_error)) return clean_up(extract_error);
    if (!is_directory(staging)) return clean_up(failure("extracted dir missing: " + staging));
    if (!has_top_level_file(staging)) return clean_up(failure("extracted engine is empty: " + staging));

    std::string set_aside;
    if (is_directory(final_dir)) {
        set_aside = layout.set_aside(version, random_suffix());
        if (!rename_path(final_dir, set_aside)) {
            return clean_up(failure("cannot move aside previous install of " + version));
        }
    }
    if (!rename_path(staging, final_dir)) {
        if (!set_aside.empty()) (void)rename_path(set_aside, final_dir);
        return clean_up(failure("cannot move extracted engine into place"));
    }

    const InstalledEngine entry{version, platform, DataLayout::engine_entry(version), version_entry.size_bytes, utc_timestamp(),
                                version_entry.channel};
    const EngineRegistry before = registry;
    registry.upsert(entry);
    ErrorInfo save_error;
    if (!registry.save(save_error)) {
        // Back to the earlier state, on disk and in memory.
        registry = before;
        (void)remove_tree(final_dir);
        if (!set_aside.empty()) (void)rename_path(set_aside, final_dir);
        return clean_up(failure("installed engine but cannot update registry: " + save_error.message));
    }
    if (!set_aside.empty()) (void)remove_tree(set_aside);
    if (downloader) downloader->transition(DownloadState::Complete);
    return true;
}

bool EngineInstaller::uninstall(const DataLayout& layout, const std::string& version, const std::string& platform,
                                EngineRegistry& registry, ErrorInfo& error) {
    if (!is_safe_path_component(version)) {
        return fail(error, ErrorCode::INSTALL_FAILED, "refusing to uninstall version \"" + version + "\": it is not a folder name");
    }
    const std::string dir = layout.engine(version);
    if (is_directory(dir) && !remove_tree(dir)) return fail(error, ErrorCode::INSTALL_FAILED, "cannot remove engine dir " + dir);
    registry.remove(version, platform);
    return registry.save(error);
}

std::vector<std::string> EngineInstaller::recover(const DataLayout& layout) {
    std::vector<std::string> acted;
    const std::string engines = layout.engines();
    std::vector<std::string> names;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(engines, ec), end; !ec && it != end; it.increment(ec)) {
        names.push_back(it->path().filename().string());
    }
    // Set-aside installs first: one whose final folder is gone is the only copy.
    for (const std::string& name : names) {
        if (name.rfind(".old-", 0) != 0 || name.size() < 5 + 1 + 16) continue;
        const std::string version = name.substr(5, name.size() - 5 - 17);
        const std::string path = join_path(engines, name);
        if (!is_safe_path_component(version) || name[name.size() - 17] != '-') continue;
        if (!is_directory(layout.engine(version)) && rename_path(path, layout.engine(version))) {
            acted.push_back("restored " + name);
        } else if (remove_tree(path)) {
            acted.push_back("removed " + name);
        }
    }
    for (const std::string& name : names) {
        if (name.rfind(".tmp-", 0) != 0) continue;
        if (remove_tree(join_path(engines, name))) acted.push_back("removed " + name);
    }
    return acted;
}

}  // namespace vantle

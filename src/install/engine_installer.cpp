#include "install/engine_installer.h"

#include <algorithm>

#include <cstdio>
#include <filesystem>
#include <random>
#include <vector>

#include "core/paths.h"
#include "core/file_lock.h"
#include "core/files.h"
#include "core/json.h"
#include "core/scope_guard.h"
#include "core/system.h"
#include "install/downloader.h"
#include "install/engine_layout.h"
#include "install/zip_extractor.h"
#include "state/root_lock.h"

namespace vantle {
namespace {

// A file of the archive's own at the top of the folder (not the owner lock).
bool has_top_level_file(const std::string& dir) {
    std::error_code ec;
    for (std::filesystem::directory_iterator it(fs_path(dir), ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path().filename() != DataLayout::kStagingOwnerName && is_regular_file(path_text(it->path()))) return true;
    }
    return false;
}

// The folders at the top of `dir`, each with a trailing "/".
std::vector<std::string> top_folders(const std::string& dir) {
    std::vector<std::string> folders;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(fs_path(dir), ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code type_ec;
        if (it->is_directory(type_ec)) folders.push_back(path_text(it->path().filename()) + "/");
    }
    return folders;
}

std::vector<std::string> folder_names(const std::string& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(fs_path(dir), ec), end; !ec && it != end; it.increment(ec))
        names.push_back(path_text(it->path().filename()));
    return names;
}

// "PREFIX" + version + "-" + 16 hex digits: the version, or empty.
std::string version_of(const std::string& name, const std::string& prefix) {
    if (name.rfind(prefix, 0) != 0 || name.size() < prefix.size() + 1 + 17) return {};
    if (name[name.size() - 17] != '-') return {};
    const std::string version = name.substr(prefix.size(), name.size() - prefix.size() - 17);
    return is_safe_path_component(version) ? version : std::string();
}

// Moves the plugins and their list from an engine's earlier folder into its
// new one, unless the new build brings its own; adds what moved to `carried`.
// False when a move failed.
bool carry_plugins(const std::string& from, const std::string& to, std::vector<std::string>& carried) {
    for (const std::string name : {"plugins", "plugins.json"}) {
        const std::string kept = join_path(from, name);
        const std::string now = join_path(to, name);
        if (!is_directory(kept) && !is_regular_file(kept)) continue;
        if (is_directory(now) || is_regular_file(now)) continue;
        if (!rename_path(kept, now)) return false;
        carried.push_back(name);
    }
    return true;
}

}  // namespace

std::optional<InstalledEngine> read_completion_marker(const std::string& folder, const std::string& version) {
    std::string text;
    JsonValue doc;
    ErrorInfo unreadable;  // no readable marker: the folder is not known to be whole
    if (!read_text_file(DataLayout::completion_marker(folder), text) || !parse_json(text, doc, unreadable))
        return std::nullopt;
    InstalledEngine entry = engine_from_json(doc);
    if (entry.version != version) return std::nullopt;
    entry.path = DataLayout::engine_entry(version);
    return entry;
}

ErrorOr<void> write_completion_marker(const std::string& folder, const InstalledEngine& entry) {
    ErrorInfo error;
    if (!write_text_file_atomic(DataLayout::completion_marker(folder), to_json_text(engine_json(entry), 2) + "\n", error))
        return error;
    return {};
}

std::string random_suffix() {
    std::random_device device;
    std::seed_seq seed{device(), device(), device(), device()};
    std::mt19937_64 rng(seed);
    char buf[17];
    std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(rng()));
    return buf;
}

StagingFolder::~StagingFolder() {
    if (path_.empty()) return;
    owner_.release();
    // What cannot be removed now is put in order by the next start's recovery.
    (void)remove_tree(path_);
}

void StagingFolder::release_claim() {
    remove_file(DataLayout::staging_owner(path_));
    owner_.release();
}

ErrorOr<StagingFolder> EngineInstaller::claim_staging(const DataLayout& layout, const std::string& version) {
    if (!is_safe_path_component(version))
        return failure(ErrorCode::INSTALL_FAILED,
                       "refusing to install version \"" + version + "\": it cannot be used as a folder name");
    if (!ensure_directory(layout.engines()))
        return failure(ErrorCode::INSTALL_FAILED, "cannot create engines dir " + layout.engines());
    // Made and claimed under the writers' lock, so recovery in another
    // process never sees it unclaimed.
    const std::string staging = layout.staging(version, random_suffix());
    FileLock owner;
    ErrorInfo error;
    std::optional<FileLock> writers = lock_data_root(layout, error);
    if (!writers) return error;
    if (!ensure_directory(staging) || owner.try_lock(DataLayout::staging_owner(staging)) != FileLock::Result::Taken) {
        (void)remove_tree(staging);
        return failure(ErrorCode::INSTALL_FAILED, "cannot create the staging folder " + staging);
    }
    return StagingFolder(staging, std::move(owner));
}

bool EngineInstaller::install(const DataLayout& layout, const std::string& zip_path,
                              const ManifestVersion& version_entry, const std::string& platform,
                              EngineRegistry& registry, Downloader* downloader, ErrorInfo& error) {
    return install_staged(
        layout, std::nullopt,
        [&zip_path](const std::string& staging, ErrorInfo& e) {
            return ZipExtractor::extract(zip_path, staging, e, {}, holds_engine_layout);
        },
        version_entry, platform, registry, downloader, error);
}

namespace {

constexpr ErrorCode kFailed = ErrorCode::INSTALL_FAILED;

// Puts the engine's files and its completion marker into the staging folder.
ErrorOr<void> fill_staging(const std::string& staging, const EngineInstaller::Unpack& unpack,
                           const InstalledEngine& entry) {
    ErrorInfo unpack_error;
    if (!unpack(staging, unpack_error))
        return failure(unpack_error.ok() ? kFailed : unpack_error.code, unpack_error.message);
    if (!has_top_level_file(staging)) return engine_layout_refusal(top_folders(staging));
    if (ErrorOr<void> marked = write_completion_marker(staging, entry); marked.is_error())
        return failure(kFailed, "cannot finish the staging folder: " + marked.error().message);
    return {};
}

// The filled staging folder becomes the engine's folder, and the registry
// lists it: under the writers' lock, against the registry as it is on disk
// now. A failure leaves the previous install and the registry as they were;
// whatever cannot be removed or moved back then is put in order by the crash
// recovery at the next start.
ErrorOr<void> swap_into_place(const DataLayout& layout, StagingFolder& folder, const InstalledEngine& entry,
                              EngineRegistry& registry) {
    const std::string& version = entry.version;
    const std::string staging = folder.path();
    const std::string final_dir = layout.engine(version);
    ErrorInfo lock_error;
    std::optional<FileLock> writers = lock_data_root(layout, lock_error);
    if (!writers) return failure(kFailed, lock_error.message);
    EngineRegistry current;
    current.layout = layout;
    if (ErrorInfo load_error; !current.load(load_error))
        return failure(kFailed, "cannot update the registry: " + load_error.message);
    folder.release_claim();

    std::string set_aside;
    if (is_directory(final_dir)) {
        set_aside = layout.set_aside(version, random_suffix());
        if (!rename_path(final_dir, set_aside)) return failure(kFailed, "cannot move aside previous install of " + version);
    }
    if (!rename_path(staging, final_dir)) {
        if (!set_aside.empty()) (void)rename_path(set_aside, final_dir);
        return failure(kFailed, "cannot move extracted engine into place");
    }
    folder.forget();
    // A reinstall keeps the plugins installed into the engine and their
    // states, unless the new build brings its own; they go back with the old
    // folder if the install is undone.
    std::vector<std::string> carried;
    // Back to the earlier state on disk. The new folder leaves by a rename
    // first where it can: killed while deleting it in place would leave half
    // an engine where the registry or its marker would list it.
    ScopeGuard undo_swap([&] {
        for (const std::string& name : carried) (void)rename_path(join_path(final_dir, name), join_path(set_aside, name));
        const std::string removal = layout.removal(version, random_suffix());
        const bool moved_away = rename_path(final_dir, removal);
        if (!moved_away) (void)remove_tree(final_dir);
        if (!set_aside.empty()) (void)rename_path(set_aside, final_dir);
        if (moved_away) (void)remove_tree(removal);
    });
    if (!set_aside.empty() && !carry_plugins(set_aside, final_dir, carried))
        return failure(kFailed, "cannot carry the plugins of Vantle " + version + " over to the new install");
    current.upsert(entry);
    if (ErrorInfo save_error; !current.save(save_error))  // the caller's copy of the registry is untouched
        return failure(kFailed, "installed engine but cannot update registry: " + save_error.message);
    undo_swap.dismiss();
    registry = current;
    writers.reset();
    if (!set_aside.empty()) (void)remove_tree(set_aside);
    return {};
}

}  // namespace

bool EngineInstaller::install_staged(const DataLayout& layout, std::optional<StagingFolder> prepared,
                                     const Unpack& unpack, const ManifestVersion& version_entry,
                                     const std::string& platform, EngineRegistry& registry, Downloader* downloader,
                                     ErrorInfo& error) {
    // The download ends as failed on every way out but the last.
    ScopeGuard mark_failed([downloader] {
        if (downloader) downloader->transition(DownloadState::Failed);
    });
    const auto steps = [&]() -> ErrorOr<void> {
        const std::string& version = version_entry.version;
        if (!is_safe_path_component(version))
            return failure(kFailed, "refusing to install version \"" + version + "\": it cannot be used as a folder name");
        if (!ensure_directory(layout.engines())) return failure(kFailed, "cannot create engines dir " + layout.engines());
        if (downloader && !downloader->transition(DownloadState::Installing))
            return failure(kFailed, std::string("internal error: install started from unexpected state ") +
                                        state_name(downloader->state()));
        // The staging folder goes with `prepared` on every way out but the swap.
        if (!prepared) {
            TRY_ASSIGN(StagingFolder claimed, claim_staging(layout, version));
            prepared.emplace(std::move(claimed));
        }
        const InstalledEngine entry{version,           platform,        DataLayout::engine_entry(version),
                                    version_entry.size_bytes, utc_timestamp(), version_entry.channel};
        TRY(fill_staging(prepared->path(), unpack, entry));
        return swap_into_place(layout, *prepared, entry, registry);
    };
    if (ErrorOr<void> done = steps(); done.is_error()) {
        error = done.release_error();
        return false;
    }
    mark_failed.dismiss();
    if (downloader) downloader->transition(DownloadState::Complete);
    return true;
}

bool EngineInstaller::uninstall(const DataLayout& layout, const std::string& version, const std::string& platform,
                                EngineRegistry& registry, ErrorInfo& error) {
    if (!is_safe_path_component(version)) {
        return fail(error, ErrorCode::INSTALL_FAILED,
                    "refusing to uninstall version \"" + version + "\": it is not a folder name");
    }
    // Set the folder aside, record the removal, then delete: a crash at any
    // point leaves an engine that is either registered and whole, or gone.
    std::string removal;
    {
        std::optional<FileLock> writers = lock_data_root(layout, error);
        if (!writers) return false;
        EngineRegistry current;
        current.layout = layout;
        if (!current.load(error)) return false;
        const std::string dir = layout.engine(version);
        if (is_directory(dir)) {
            removal = layout.removal(version, random_suffix());
            if (!rename_path(dir, removal))
                return fail(error, ErrorCode::INSTALL_FAILED, "cannot remove engine dir " + dir);
        }
        current.remove(version, platform);
        if (!current.save(error)) {
            if (!removal.empty()) (void)rename_path(removal, dir);
            return false;
        }
        registry = current;
    }
    // Left behind, recovery removes it at the next start.
    if (!removal.empty()) (void)remove_tree(removal);
    return true;
}

std::vector<std::string> EngineInstaller::recover(const DataLayout& layout) {
    std::vector<std::string> acted;
    // Another process holding the writers' lock is in the middle of a change;
    // what it leaves is put right at a later start.
    FileLock writers;
    if (!is_directory(layout.engines()) || writers.try_lock(layout.writer_lock()) != FileLock::Result::Taken)
        return acted;
    const std::string engines = layout.engines();
    const std::vector<std::string> names = folder_names(engines);

    // Set-aside installs first: one whose final folder is gone is the only copy.
    for (const std::string& name : names) {
        const std::string version = version_of(name, ".old-");
        if (version.empty()) continue;
        const std::string path = join_path(engines, name);
        if (!is_directory(layout.engine(version))) {
            // The only copy: restored, or kept for a later start.
            if (rename_path(path, layout.engine(version))) acted.push_back("restored " + name);
            continue;
        }
        // Killed after the swap: the new install is in place, and the plugins
        // may not have followed it yet.
        std::vector<std::string> carried;
        if (!carry_plugins(path, layout.engine(version), carried)) continue;  // kept for a later start
        if (!carried.empty()) acted.push_back("carried the plugins of " + name + " over to " + version);
        if (remove_tree(path)) acted.push_back("removed " + name);
    }
    // An uninstall sets the folder aside before it changes the registry: one
    // killed in between left an engine the registry still lists, so it goes
    // back; otherwise the removal is finished.
    EngineRegistry listed;
    listed.layout = layout;
    ErrorInfo unreadable;  // an unreadable registry keeps every set-aside engine, then is rebuilt below
    const bool registry_read = listed.load(unreadable);
    for (const std::string& name : names) {
        const std::string version = version_of(name, ".del-");
        if (version.empty()) continue;
        const std::string path = join_path(engines, name);
        const bool still_listed = !registry_read || listed.find(version, "") != nullptr;
        if (still_listed && !is_directory(layout.engine(version))) {
            if (rename_path(path, layout.engine(version))) acted.push_back("restored " + name);
        } else if (remove_tree(path)) {
            acted.push_back("finished removing " + name);
        }
    }
    for (const std::string& name : names) {
        if (name.rfind(".tmp-", 0) != 0) continue;
        const std::string path = join_path(engines, name);
        // A staging folder whose owner still runs is in use.
        FileLock owner;
        if (owner.try_lock(DataLayout::staging_owner(path)) == FileLock::Result::Busy) continue;
        // Its name is unique to its dead owner: nobody claims it again. Let go
        // first, since Windows cannot remove a folder holding an open file.
        owner.release();
        if (remove_tree(path)) acted.push_back("removed " + name);
    }

    // A whole engine the registry does not know (a crash between the swap and
    // the registry save) is registered from its completion marker.
    EngineRegistry& registry = listed;  // still what is on disk: nothing above changes it
    bool changed = false;
    if (!registry_read) {
        // Kept beside it for the user, then rebuilt from the whole engine folders.
        const std::string kept = keep_as_damaged(layout.registry_file());
        if (kept.empty()) return acted;  // never overwritten without its copy
        registry.engines.clear();
        changed = true;
        acted.push_back("registry.json could not be read (" + unreadable.message + "); it was kept as " + kept +
                        " and is rebuilt from the engine folders");
    }
    for (const std::string& name : folder_names(engines)) {
        if (!is_safe_path_component(name) || !is_directory(layout.engine(name))) continue;
        if (registry.find(name, "")) continue;
        if (const auto entry = read_completion_marker(layout.engine(name), name)) {
            registry.upsert(*entry);
            changed = true;
            acted.push_back("registered " + name);
        }
    }
    ErrorInfo unsaved;  // the next start tries again
    if (changed) (void)registry.save(unsaved);
    return acted;
}

}  // namespace vantle

#include "install/engine_mover.h"

#include "install/disk_room.h"

#include "core/sizes.h"
#include "core/files.h"
#include "core/json.h"
#include "core/system.h"
#include "install/engine_installer.h"
#include "state/registry.h"
#include "state/root_lock.h"

namespace vantle {
namespace {

std::string engine_name(const std::string& version) { return "Vantle " + version; }


// Adds `entry` to the registry of `layout`, under its writers' lock.
bool register_engine(const DataLayout& layout, const InstalledEngine& entry, ErrorInfo& error) {
    const std::optional<FileLock> writers = lock_data_root(layout, error);
    if (!writers) return false;
    EngineRegistry registry;
    registry.layout = layout;
    if (!registry.load(error)) return false;
    registry.upsert(entry);
    return registry.save(error);
}

// The copy in `target` was made from `source` by a move that stopped before
// removing the original.
bool copied_from(const std::string& target, const std::string& source) {
    std::string text;
    return read_text_file(DataLayout::moved_from_marker(target), text) && text == source;
}

}  // namespace

namespace {

// A copy that arrived before an earlier move was cut short: only the old
// folder is left to remove.
bool finish_earlier_copy(const DataLayout& from, const DataLayout& to, const InstalledEngine& entry,
                         EngineRegistry& source, ErrorInfo& error) {
    const std::string& version = entry.version;
    const std::string target_dir = to.engine(version);
    if (!copied_from(target_dir, from.engine(version)) || !read_completion_marker(target_dir, version))
        return fail(error, ErrorCode::INSTALL_FAILED,
                    engine_name(version) + " is already installed in " + to.root() + "; the one in " + from.root() +
                        " stays where it is.");
    if (!register_engine(to, entry, error)) return false;
    if (!EngineInstaller::uninstall(from, version, entry.platform, source, error)) return false;
    remove_file(DataLayout::moved_from_marker(target_dir));
    return true;
}

// The move by a rename, on one file system: taken off the old root's list
// first, under its writers' lock, and listed again there if the rename fails.
enum class Renamed { Moved, Unlisted, Failed, OtherFileSystem };
Renamed rename_within(const DataLayout& from, const DataLayout& to, const InstalledEngine& entry, EngineRegistry& source,
                      ErrorInfo& error) {
    const std::string source_dir = from.engine(entry.version);
    const std::string target_dir = to.engine(entry.version);
    const std::optional<FileLock> writers = lock_data_root(from, error);
    if (!writers) return Renamed::Failed;
    EngineRegistry current;
    current.layout = from;
    if (!current.load(error)) return Renamed::Failed;
    if (!current.find(entry.version, "")) return Renamed::Unlisted;
    current.remove(entry.version, entry.platform);
    if (!current.save(error)) return Renamed::Failed;
    const RenameResult renamed = rename_only(source_dir, target_dir);
    if (renamed == RenameResult::Done) {
        source = current;
        return Renamed::Moved;
    }
    current.upsert(entry);
    ErrorInfo unsaved;  // the folder's marker lists it again at the old root's next recovery
    (void)current.save(unsaved);
    if (renamed == RenameResult::Failed) {
        (void)fail(error, ErrorCode::INSTALL_FAILED, "cannot move " + source_dir + " to " + target_dir);
        return Renamed::Failed;
    }
    return Renamed::OtherFileSystem;
}

// Another file system: copy, verify, swap in, then remove the original.
bool copy_across(const DataLayout& from, const DataLayout& to, const InstalledEngine& entry, EngineRegistry& source,
                 const EngineMover::Progress& progress, ErrorInfo& error) {
    const std::string& version = entry.version;
    const std::string source_dir = from.engine(version);
    const std::string target_dir = to.engine(version);
    const std::int64_t bytes = tree_size(source_dir);
    const std::int64_t free_bytes = free_disk_space(to.engines());
    if (bytes < 0) return fail(error, ErrorCode::UNKNOWN, "cannot read " + source_dir);
    const auto need = static_cast<std::int64_t>(room_for(static_cast<std::uint64_t>(bytes)));
    if (free_bytes >= 0 && free_bytes < need)
        return fail(error, ErrorCode::DISK_FULL, space_shortfall(engine_name(version), need, free_bytes, to.root()));
    ErrorOr<StagingFolder> staging = EngineInstaller::claim_staging(to, version);
    if (staging.is_error()) {
        error = staging.release_error();
        return false;
    }
    const CopyProgress copied = [&](std::int64_t n) { return !progress || progress(n, bytes); };
    if (!copy_tree_verified(source_dir, staging->path(), copied, error)) return false;
    if (!write_text_file_atomic(DataLayout::moved_from_marker(staging->path()), source_dir, error)) return false;
    {
        const std::optional<FileLock> writers = lock_data_root(to, error);
        if (!writers) return false;
        EngineRegistry current;
        current.layout = to;
        if (!current.load(error)) return false;
        if (is_directory(target_dir) || current.find(version, ""))
            return fail(error, ErrorCode::INSTALL_FAILED,
                        engine_name(version) + " was installed in " + to.root() + " meanwhile; the one in " +
                            from.root() + " stays where it is.");
        staging->release_claim();
        if (!rename_path(staging->path(), target_dir))
            return fail(error, ErrorCode::INSTALL_FAILED, "cannot move the copy of " + engine_name(version) + " into place");
        staging->forget();
        current.upsert(entry);
        // Unsaved, the folder is listed by the next start's recovery; the original stays meanwhile.
        if (!current.save(error)) return false;
    }
    if (!EngineInstaller::uninstall(from, version, entry.platform, source, error)) return false;
    remove_file(DataLayout::moved_from_marker(target_dir));
    return true;
}

}  // namespace

bool EngineMover::move(const DataLayout& from, const DataLayout& to, const std::string& version,
                       const Progress& progress, ErrorInfo& error) {
    if (!is_safe_path_component(version))
        return fail(error, ErrorCode::INSTALL_FAILED, "refusing to move version \"" + version + "\": it is not a folder name");
    EngineRegistry source;
    source.layout = from;
    if (!source.load(error)) return false;
    const InstalledEngine* listed = source.find(version, "");
    if (!listed) return true;  // uninstalled or moved meanwhile
    const InstalledEngine entry = *listed;
    const std::string source_dir = from.engine(version);
    if (!is_directory(source_dir))
        return fail(error, ErrorCode::NOT_INSTALLED,
                    "the folder of " + engine_name(version) + " is missing from " + from.engines());
    if (std::error_code e; !ensure_directory(to.engines(), e))
        return fail(error, write_failure_code(e), "cannot create the engines folder in " + to.root(), e);
    // The folder carries its registry entry wherever it goes, so whichever
    // root it is found in after a crash lists it again.
    if (!read_completion_marker(source_dir, version)) {
        if (ErrorOr<void> marked = write_completion_marker(source_dir, entry); marked.is_error()) {
            error = marked.release_error();
            return false;
        }
    }
    if (is_directory(to.engine(version))) return finish_earlier_copy(from, to, entry, source, error);

    switch (rename_within(from, to, entry, source, error)) {
        case Renamed::Unlisted: return true;
        case Renamed::Failed: return false;
        case Renamed::OtherFileSystem: return copy_across(from, to, entry, source, progress, error);
        case Renamed::Moved: break;
    }
    if (register_engine(to, entry, error)) return true;
    // The folder is whole in its new place; that root's next recovery lists it.
    error.message = engine_name(version) + " moved to " + to.engines() + " but is not listed there yet (" +
                    error.message + "); it is listed at the next start.";
    return false;
}

bool write_move_record(const DataLayout& to, const std::string& from_root, ErrorInfo& error) {
    JsonValue record = JsonValue::object();
    record.set("from", JsonValue::from_string(from_root));
    return write_text_file_atomic(to.move_record(), to_json_text(record, 2) + "\n", error);
}

std::optional<std::string> read_move_record(const DataLayout& to) {
    std::string text;
    JsonValue doc;
    ErrorInfo unreadable;  // a record that cannot be read moves nothing
    if (!read_text_file(to.move_record(), text) || !parse_json(text, doc, unreadable)) return std::nullopt;
    std::string from = get_string(doc, "from");
    if (from.empty()) return std::nullopt;
    return from;
}

void remove_move_record(const DataLayout& to) { remove_file(to.move_record()); }

}  // namespace vantle

#include "app/engine_moves.h"

#include "core/files.h"
#include "core/system.h"
#include "install/engine_installer.h"
#include "install/engine_mover.h"
#include "state/download_cache.h"

namespace vantle {

std::optional<EngineMoveStatus> planned_engine_move(const std::string& from_root, const std::string& to_root) {
    if (from_root.empty() || from_root == to_root || !is_directory(from_root)) return std::nullopt;
    EngineRegistry listed;
    listed.layout = DataLayout(from_root);
    ErrorInfo unreadable;  // an unreadable registry moves nothing
    if (!listed.load(unreadable) || listed.engines.empty()) return std::nullopt;
    EngineMoveStatus status;
    status.from_root = from_root;
    status.to_root = to_root;
    status.waiting = listed.engines;
    return status;
}

namespace {

// The archives kept for reinstalls and the unfinished downloads follow the
// engines, so nothing is left on the old disk where no page shows it.
void move_downloads(AppCore& app, const DataLayout& from, const DataLayout& to, jobs::MoveEngines& job) {
    CacheMove moved;
    ErrorInfo error;
    if (!move_download_cache(from, to, [&] { return !app.stopping(); }, moved, error))
        moved.stayed.push_back(error.message);
    job.archives = moved.moved;
    job.archive_bytes = moved.moved_bytes;
    job.archives_stayed = std::move(moved.stayed);
}

}  // namespace

bool move_engines(AppCore& app, jobs::MoveEngines& job, ErrorInfo& error) {
    const DataLayout from(job.from_root);
    const DataLayout to(job.to_root);
    auto finished = [&] {
        remove_move_record(to);
        app.set_move_status(std::nullopt);
        (void)app.reload_installed();
    };
    if (from == to) {
        finished();
        return true;
    }
    if (!is_directory(from.root())) {
        // A drive not plugged in, say: the record stays for a later start.
        app.set_move_status(std::nullopt);
        return fail(error, ErrorCode::FOLDER_UNAVAILABLE,
                    from.root() + " cannot be reached now; its engines move here at a start when it can be.");
    }
    if (std::error_code e; !ensure_directory(to.root(), e))
        return fail(error, write_failure_code(e), "cannot create " + to.root(), e);
    if (!write_move_record(to, from.root(), error)) return false;
    // What a move cut short left in the old root is put in order first: an
    // engine taken off its list just before the rename is listed again.
    (void)EngineInstaller::recover(from);
    std::optional<EngineMoveStatus> plan = planned_engine_move(from.root(), to.root());
    if (!plan) {
        move_downloads(app, from, to, job);
        finished();
        return true;
    }
    app.set_move_status(plan);
    const std::vector<InstalledEngine> engines = plan->waiting;
    for (const InstalledEngine& engine : engines) {
        if (app.stopping()) break;
        app.set_move_progress(0, 0);
        ErrorInfo move_error;
        const bool moved = EngineMover::move(
            from, to, engine.version,
            [&](std::int64_t copied, std::int64_t total) {
                app.set_move_progress(copied, total);
                return !app.stopping();
            },
            move_error);
        if (moved) {
            job.moved.push_back(engine.version);
        } else if (move_error.code == ErrorCode::INTERRUPTED) {
            break;
        } else {
            // Messages that name the engine say themselves where it is.
            const std::string name = "Vantle " + engine.version;
            job.stayed.push_back(move_error.message.rfind(name, 0) == 0
                                     ? move_error.message
                                     : name + " stays in " + from.root() + ": " + move_error.message);
        }
        // Listed where it is now: arrived, or left behind for good.
        plan->waiting.erase(plan->waiting.begin());
        plan->copied_bytes = plan->engine_bytes = 0;
        app.set_move_status(plan);
        (void)app.reload_installed();
    }
    if (app.stopping() && !plan->waiting.empty()) {
        job.stopped = true;
        return fail(error, ErrorCode::INTERRUPTED, "The move of the installed engines goes on at the next start.");
    }
    move_downloads(app, from, to, job);
    finished();
    if (job.stayed.empty()) return true;
    std::string message;
    for (const std::string& line : job.stayed) message += (message.empty() ? "" : " ") + line;
    return fail(error, ErrorCode::INSTALL_FAILED, message);
}

}  // namespace vantle

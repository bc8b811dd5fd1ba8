#include "cli/handlers.h"

#include <cstdio>
#include "app/app_core.h"
#include "app/engine_moves.h"
#include "app/formatting.h"
#include "cli/command_support.h"
#include "cli/output.h"
#include "cli/terminal.h"
#include "core/files.h"
#include "core/system.h"
#include "install/engine_mover.h"
#include "state/consent.h"
#include "state/root_rules.h"

namespace vantle::cli {

// After the data root changed in config.json: the engines of the earlier one
// stay there, and how to bring them along.
void note_engines_left_behind(const std::string& before, const std::string& config_root, Output& out) {
    ErrorInfo unreadable;  // a configuration that cannot be read again notes nothing
    const std::string now = absolute_folder(effective_data_root(load_config(config_root, unreadable)));
    const std::string was = absolute_folder(before);
    carry_telemetry_consent(DataLayout(was), DataLayout(now));
    const auto plan = planned_engine_move(was, now);
    if (!plan) return;
    const std::size_t n = plan->waiting.size();
    out.note("The " + (n == 1 ? std::string("engine") : std::to_string(n) + " engines") + " installed in " + was +
             (n == 1 ? " stays" : " stay") + " there; 'vantle move-engines " + was + "' moves " +
             (n == 1 ? "it" : "them") + " to " + now + ".");
}

// The engines of an earlier data root moved into this one, as the window
// moves them when the download location changes: one after another, a rename
// on one file system, a verified copy across two. Ctrl-C stops between
// blocks; the command asked again (or the window's next start) carries on.
int cmd_move_engines(AppCore& app, const Arguments& args, Output& out) {
    const auto& w = args.words;
    const std::string from = absolute_folder(w[0]);
    const std::string to = app.layout().root();
    out.doc().set("from", JsonValue::from_string(from));
    out.doc().set("to", JsonValue::from_string(to));
    if (DataLayout(from) == app.layout()) return usage_failure(from + " is the data root in use already");
    if (!is_directory(from)) return out.failure(make_error(ErrorCode::FOLDER_UNAVAILABLE, from + " is not a folder."));
    for (const auto& [root, other] : {std::pair{to, from}, std::pair{from, to}}) {
        if (const std::string conflict = data_root_conflict(root, {other}); !conflict.empty())
            return out.failure(make_error(ErrorCode::INVALID_DATA_ROOT, "Engines cannot move between these folders: " + conflict));
    }
    // One move into a root at a time: its record names where the rest waits.
    if (const auto other = read_move_record(app.layout()); other && *other != from && planned_engine_move(*other, to)) {
        return out.failure(make_error(ErrorCode::DATA_ROOT_BUSY, "Engines are still on their way here from " + *other +
                                                              "; run 'vantle move-engines " + *other + "' first."));
    }
    const std::optional<EngineMoveStatus> plan = planned_engine_move(from, to);
    if (!plan) {
        // A record of an earlier move from there is done with too.
        if (read_move_record(app.layout()) == from) remove_move_record(app.layout());
        out.doc().set("moved", JsonValue::array());
        out.line("No engines are installed in " + from + ".");
        return out.success();
    }
    std::int64_t total = 0;
    for (const InstalledEngine& e : plan->waiting) total += e.size_bytes;
    out.note("Moving " + std::to_string(plan->waiting.size()) + " engine" + (plan->waiting.size() == 1 ? "" : "s") +
             " (" + format_size(total) + ") from " + from + " to " + to + ".");

    watch_interrupts();
    const bool draw = !out.json() && !out.quiet() && stderr_is_terminal();
    const auto draw_progress = [&] {
        const auto now = app.move_status();
        if (!draw || !now || now->waiting.empty()) return;
        const std::size_t done = plan->waiting.size() - now->waiting.size();
        std::string line = "Moving Vantle " + now->waiting.front().version + " (" + std::to_string(done + 1) + " of " +
                           std::to_string(plan->waiting.size()) + ")";
        if (now->engine_bytes > 0)
            line += ": " + std::to_string(now->copied_bytes * 100 / now->engine_bytes) + "% of " +
                    format_size(now->engine_bytes);
        std::fprintf(stderr, "\r\033[K%s", line.c_str());
    };
    // Ctrl-C stops the worker: the copy stops between blocks.
    const std::vector<JobResult> results =
        run_on_worker(app, jobs::MoveEngines::between(from, to), {draw_progress, [] { return true; }});
    if (draw) std::fprintf(stderr, "\r\033[K");
    unwatch_interrupts();

    if (results.empty()) {
        (void)out.failure(make_error(ErrorCode::INTERRUPTED, "Stopped before any engine moved."));
        return 130;
    }
    const JobResult& result = results.front();
    const jobs::MoveEngines& job = *result.as<jobs::MoveEngines>();
    JsonValue& moved = out.doc().set("moved", JsonValue::array());
    for (const std::string& v : job.moved) moved.push(JsonValue::from_string(v));
    JsonValue& stayed = out.doc().set("stayed", JsonValue::array());
    for (const std::string& why : job.stayed) stayed.push(JsonValue::from_string(why));
    out.doc().set("archive_bytes", JsonValue::from_int(job.archive_bytes));
    if (!job.moved.empty())
        out.line("Moved " + (job.moved.size() == 1 ? "Vantle " + job.moved.front()
                                                   : std::to_string(job.moved.size()) + " engines") +
                 " to " + to + ".");
    if (job.archives > 0)
        out.line("Moved " + format_size(job.archive_bytes) + " of downloaded archives there too.");
    for (const std::string& why : job.archives_stayed)
        out.note("Left in " + DataLayout(from).downloads() + ": " + why + ".");
    if (job.stopped || (!result.ok && result.error.code == ErrorCode::INTERRUPTED)) {
        (void)out.failure(make_error(ErrorCode::INTERRUPTED, "Stopped; the rest stays in " + from +
                                                                 ". Run 'vantle move-engines " + from +
                                                                 "' again to carry on."));
        return 130;
    }
    if (!result.ok) return out.failure(result.error);
    return out.success();
}

}  // namespace vantle::cli

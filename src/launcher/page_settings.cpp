/*
 * Draws the Settings page and carries out what its buttons ask. The handler picks the action by
 * element id, checks typed values first, and then changes the configuration, posts a job or puts a
 * question whose answer does the work later. A new download folder may bring a move of the
 * installed engines with it, whose progress is then copied from the core to Settings and the
 * Library. Drawing the page overwrites its fields from saved state, so typed values must be read
 * before it.
 */
#include <optional>
#include <utility>

#include "app/engine_moves.h"
#include "install/engine_mover.h"
#include "app/formatting.h"
#include "launcher/display.h"
#include "state/config_keys.h"
#include "state/download_cache.h"
#include "launcher/launcher_app.h"

namespace vantle {

namespace {
// The bandwidth limit typed in Settings, by the rules `vantle config set`
// applies; none (and `refusal`) when it is not one.
std::optional<std::int64_t> bandwidth_from_text(const std::string& text, std::string& refusal) {
    // The key must exist in the config table, since the result is dereferenced at once. The
    // refusal takes its bounds from the same key that the check is given.
    const ConfigKey& key = *find_config_key("max_bandwidth_kbps");
    JsonValue value;
    // Only the trimmed text is parsed, while the refusal quotes the text as it was typed. The
    // parser's own error is dropped in favour of that sentence.
    if (ErrorInfo unused; !config_value_from_text(key, trim_blanks(text), value, unused)) {
        refusal = "The bandwidth limit takes a whole number of KiB/s from " + std::to_string(key.min) +
                  " (no limit) to " + std::to_string(key.max) + "; \u201C" + text + "\u201D is not one. Nothing was saved.";
        return std::nullopt;
    }
    return as_int64(value, 0);
}
}  // namespace

void LauncherApp::render_settings() {
    ui::ElementDocument* doc = document(PageId::Settings);
    if (!doc) return;
    const bool signed_in = core_.signed_in();
    const bool telemetry = telemetry_opt_in();
    const LauncherConfig config = core_.config_snapshot();
    set_inner_text(doc->GetElementById("set-email"), signed_in ? core_.account_email() : "Not signed in");
    set_display(doc->GetElementById("set-logout"), signed_in);
    set_display(doc->GetElementById("set-logout-all"), signed_in);
    set_inner_text(doc->GetElementById("set-backend-default"), default_backend_url());
    set_inner_text(doc->GetElementById("set-telemetry-state"), telemetry ? "ON" : "OFF");
    set_inner_text(doc->GetElementById("set-telemetry-toggle"),
                   telemetry ? "Turn telemetry off" : "Turn telemetry on");
    // The folder shown is the root of the layout in use, the same value handle_settings compares
    // the typed folder with, so saving it untouched counts as no change.
    set_field_value(doc, "set-download-dir", core_.layout().root());
    set_field_value(doc, "set-bandwidth", std::to_string(config.max_bandwidth_kbps));
    set_field_value(doc, "set-backend-url", config.backend_url);
    if (ui::Element* box = doc->GetElementById("privacy-box")) box->SetInnerRML(render_privacy_policy());
    // Only hides the line. Its text, and showing it, are left to render_move_progress, so a redraw
    // in the middle of a move does not disturb the progress.
    if (!core_.moving()) set_display(doc->GetElementById("set-move-status"), false);
    const DownloadCache cache = list_download_cache(core_.layout());
    set_inner_text(doc->GetElementById("set-cache-size"),
                   "Downloaded archives kept for reinstalls: " + format_size(cache.archive_bytes) +
                       (cache.partial_bytes > 0
                            ? "; unfinished downloads: " + format_size(cache.partial_bytes) + " (cancel them to remove)"
                            : "") +
                       ".");

    // No value means the list has not been loaded, which is not the same as a loaded list without
    // devices. value_or turns both into an empty vector, so has_value is passed along to tell them
    // apart.
    const std::optional<std::vector<DeviceInfo>> devices = core_.devices_snapshot();
    if (ui::Element* e = doc->GetElementById("set-devices"))
        e->SetInnerRML(devices_markup(signed_in, devices.has_value(), devices.value_or(std::vector<DeviceInfo>{})));
    // Drawing the page can itself start the load. The flag is set before the job is posted, so
    // redraws while it stays set do not post a second one; a loaded list, even an empty one, also
    // stops further requests.
    if (signed_in && !devices && !devices_loading_) {
        devices_loading_ = true;
        PostJob(jobs::LoadDevices{});
    }
}

// Saves folder and limit in one call, then compares the core's root before and after to learn
// whether the location changed; the typed folder may be empty and cannot tell. The old root and
// engine count must therefore be read before the save. `move_engines` matters only when the root
// changed and engines were installed under the old one.
void LauncherApp::save_download_settings(const std::string& folder, std::int64_t bandwidth_kbps, bool move_engines) {
    ui::ElementDocument* doc = document(PageId::Settings);
    const std::string before = core_.layout().root();
    const std::size_t engines_before = core_.installed().engines.size();
    ErrorInfo error;
    if (!core_.save_download_settings(bandwidth_kbps, folder, error)) {
        error.message = "Could not save settings: " + error.message;
        // An earlier success message is taken away so that it does not stand beside the error.
        // Returning without a redraw leaves the typed values in the fields.
        hide_message(doc, "set-download-status");
        return show_error(doc, "set-download-error", error);
    }
    const std::string after = core_.layout().root();
    std::string text = "Download settings saved.";
    if (after != before && engines_before > 0) {
        if (move_engines) {
            // Listed where they are from the first moment, then moved one by
            // one. Recorded before the job is queued: a window closed before
            // it starts still finds the move at the next start.
            ErrorInfo unrecorded;  // the job records it again when it starts
            (void)write_move_record(after, before, unrecorded);
            core_.set_move_status(planned_engine_move(before, after));
            PostJob(jobs::MoveEngines::between(before, after));
            text += " Moving the installed engines from " + before + " to " + after + "\xE2\x80\xA6";
        } else {
            // A new location starts empty: say where the installed engines are.
            text += " The " + std::to_string(engines_before) + " engine" + (engines_before == 1 ? "" : "s") +
                    " installed in " + before + " stay there and are not listed while this location is chosen; " +
                    "choose " + before + " again to use them.";
        }
    }
    hide_message(doc, "set-download-error");
    show_status(doc, "set-download-status", text);
    render_library();
    render_settings();
    // Comes last, because the redraws before it may change the height of what lies above the
    // message.
    if (context_) context_->ScrollIntoView(doc, "set-download-status");
}

// Limited to the two pages that render_move_progress writes to.
bool LauncherApp::moving_page() const {
    return (current_page_ == PageId::Library || current_page_ == PageId::Settings) && core_.moving();
}

// The engine at the front of `waiting` is the one being moved and the rest are still to come, so
// three waiting read as "2 more to follow". The Settings line is rewritten on each call, and is
// hidden when there is no move or nothing waits. The Library is drawn again only when its moving
// markup differs from the last one kept.
void LauncherApp::render_move_progress() {
    const std::optional<EngineMoveStatus> move = core_.move_status();
    std::string line;
    if (move && !move->waiting.empty()) {
        const InstalledEngine& now = move->waiting.front();
        line = "Moving Vantle " + now.version + " to " + move->to_root;
        // Both figures must be above zero, so an engine whose copying has not begun is named
        // without an amount.
        if (move->engine_bytes > 0 && move->copied_bytes > 0)
            line += ": " + format_size(move->copied_bytes) + " of " + format_size(move->engine_bytes) + " copied";
        if (move->waiting.size() > 1) line += "; " + std::to_string(move->waiting.size() - 1) + " more to follow";
        line += ".";
    }
    if (ui::ElementDocument* settings = document(PageId::Settings)) {
        set_inner_text(settings->GetElementById("set-move-status"), line);
        set_display(settings->GetElementById("set-move-status"), !line.empty());
    }
    const std::string markup = move ? library_moving_markup(*move) : std::string();
    if (markup == move_markup_) return;
    // An engine arrived (or the move ended): the installed list changed too.
    move_markup_ = markup;
    // Returns early when another page is in view, without touching move_markup_. That is why the
    // new markup is stored before this call: otherwise the next call would find the same
    // difference again.
    render_library();
}

// At most one branch acts on an id, and an unknown id does nothing. Fixed buttons are matched
// whole; a device button is matched by its prefix, with its list position after it.
void LauncherApp::handle_settings(const std::string& id) {
    ui::ElementDocument* doc = document(PageId::Settings);
    // Each section's result shows beside its button.
    auto fail = [&](const char* box, const std::string& message) {
        ErrorInfo error;
        error.set(ErrorCode::UNKNOWN, message);
        show_error(doc, box, error);
    };
    if (id == "set-telemetry-toggle") return set_telemetry(!telemetry_opt_in());
    if (id == "set-download-save") {
        const std::string folder = trim_blanks(get_field_value(doc, "set-download-dir"));
        std::string refused;
        // Checked before anything is saved, so a bad limit also holds back the new folder.
        const std::optional<std::int64_t> limit = bandwidth_from_text(get_field_value(doc, "set-bandwidth"), refused);
        // Refused beside the field, which keeps what was typed.
        if (!limit) {
            hide_message(doc, "set-download-status");
            show_refusal(doc, "set-download-error", refused);
            if (context_) context_->ScrollIntoView(doc, "set-download-error");
            return;
        }
        const std::int64_t bandwidth = *limit;
        const std::string before = core_.layout().root();
        const EngineRegistry installed = core_.reload_installed();
        // Nothing to ask when the folder is empty or unchanged, or no engines are installed. While
        // a move is running the settings are saved too, but no second move is offered.
        if (folder.empty() || folder == before || installed.engines.empty() || core_.moving())
            return save_download_settings(folder, bandwidth, false);
        // Engines are installed where the downloads went so far: ask whether they come along.
        std::int64_t bytes = 0;
        for (const InstalledEngine& engine : installed.engines) bytes += engine.size_bytes;
        const std::size_t count = installed.engines.size();
        if (dialog_)
            set_inner_text(dialog_->GetElementById("move-confirm-text"),
                           std::string(count == 1 ? "The engine" : "The " + std::to_string(count) + " engines") +
                               " installed in " + before + " (" + format_size(bytes) + ") can move to " + folder +
                               ". They move one at a time and are listed where they are until each has arrived; " +
                               "closing the launcher meanwhile loses nothing, and the move goes on at the next " +
                               "start. Engines you leave in " + before + " are not listed while the new location " +
                               "is chosen.");
        Question q;
        q.card = "move-confirm";
        // Both answers save the folder and the limit and differ only in whether the engines come
        // along. The values are captured by copy, so what is saved is what was typed when the
        // question was put, and nothing is saved until one of the two is given.
        for (const bool move : {true, false})
            q.answers[move ? "set-move-go" : "set-move-leave"] = [this, folder, bandwidth, move](const Question&) {
                save_download_settings(folder, bandwidth, move);
            };
        // Names the answer that Enter gives, here moving the engines.
        ask(std::move(q), "set-move-go");
        return;
    }
    if (id == "set-cache-clear") {
        CacheCleaning cleaned;
        ErrorInfo error;
        if (!clean_download_cache(core_.layout(), cleaned, error)) return fail("set-cache-error", "Could not clear archives: " + error.message);
        std::string text = "Removed " + std::to_string(cleaned.removed) + " downloaded archive" +
                           (cleaned.removed == 1 ? "" : "s") + " (" + format_size(cleaned.freed_bytes) + ").";
        if (cleaned.busy > 0) text += " " + std::to_string(cleaned.busy) + " in use now stayed.";
        // Lists the cache again, so that the size line shows what is left after the clearing.
        render_settings();
        show_status(doc, "set-cache-status", text);
        return;
    }
    if (id == "set-backend-save") {
        const std::string url = trim_blanks(get_field_value(doc, "set-backend-url"));
        if (url.empty()) return show_refusal(doc, "set-backend-error", "Type the backend's address first, for example "
                                                                       "https://api.example.com.");
        ErrorInfo error;
        if (!core_.save_backend_url(url, error))
            return fail("set-backend-error", "Could not save settings: " + error.message);
        show_status(doc, "set-backend-status", "Backend URL saved. Sign in again to use the new backend.");
        // Posted only once the new address is saved.
        return PostJob(jobs::RefreshManifest{});
    }
    if (id.rfind("set-device-revoke-", 0) == 0) {
        const int n = parse_id_index(id, "set-device-revoke-");
        // The number in the id is a position in the list as it was drawn. The list may have been
        // replaced since, so the position is checked against the present one.
        const std::optional<std::vector<DeviceInfo>> devices = core_.devices_snapshot();
        if (!devices || n < 0 || n >= static_cast<int>(devices->size())) return;
        const DeviceInfo& device = (*devices)[static_cast<std::size_t>(n)];
        // The answer keeps a copy of the device's id, not its position or a reference: the
        // snapshot is gone by then, and the id still means the device that was named.
        return ask_first("Revoke " + device.name + "? It is signed out at once and must sign in again to download.",
                         "Revoke", [this, id = device.id] { PostJob(jobs::RevokeDevice{id}); });
    }
    if (id == "report-send") {
        std::string engine = get_field_value(doc, "report-engine");
        if (engine.empty()) engine = "launcher";
        const std::string message = get_field_value(doc, "report-message");
        // Blanks alone count as empty, but a message that passes is sent as typed, untrimmed.
        if (trim_blanks(message).empty())
            return show_refusal(doc, "report-error",
                                "Describe what happened first \xE2\x80\x94 an empty report does not help anyone.");
        PostJob(jobs::SendReport{message, engine, {}});
    }
}

}  // namespace vantle

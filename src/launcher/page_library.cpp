#include "launcher/display.h"
#include "app/disk_space.h"
#include "app/formatting.h"
#include "app/reuse_source.h"
#include "launcher/launcher_app.h"
#include "core/system.h"
#include "install/engine_installer.h"
#include "install/plugin_manager.h"
#include "state/plugin_list.h"

namespace vantle {
namespace {

// What the install dialog says the download costs: its size and the free
// space; when an earlier version here makes up much of it, the figures once
// the worker has read the new archive's directory (`estimate`), and until
// then that it will be so.
std::string download_cost(const DataLayout& layout, const ManifestVersion& v, const LauncherConfig& config,
                          const std::string* estimate) {
    const SpaceCheck space = check_download_space(layout, v.size_bytes);
    const bool reuse = config.reuse_earlier_versions;
    if (estimate && space.fits)
        return *estimate + (space.free >= 0 ? "; " + format_size(space.free) + " free." : ".");
    const std::optional<DeltaSource> source = reuse ? reuse_source(layout, v.version, v.platform) : std::nullopt;
    if (!source) return space.text;
    return space.text + " What " + source->label +
           " on this machine has in common with it is taken from there, so only what changed is downloaded.";
}

}  // namespace

void LauncherApp::render_library() {
    ui::ElementDocument* doc = document(PageId::Library);
    if (!doc) return;
    // A hidden Library is built when it is shown (ShowPage draws it anew):
    // hundreds of versions cost a frame's worth of layout, which a download
    // finishing on another page should not.
    if (current_page_ != PageId::Library) return;
    const EngineRegistry registry = core_.reload_installed();
    const AppCore::ManifestSnapshot manifest = core_.manifest_snapshot();
    std::vector<InstalledCard> cards;
    for (const InstalledEngine& engine : registry.engines) {
        InstalledCard card;
        card.engine = engine;
        // An update that is installed already is none to offer.
        auto latest = update_for(manifest.manifest(), engine);
        if (latest && !registry.contains(latest->version, engine.platform)) card.latest = std::move(latest);
        ErrorInfo plugin_error;
        if (!load_plugin_list(registry.layout, engine.version, card.plugins, plugin_error)) card.plugins.clear();
        card.manifest_entry = find_version(manifest.manifest(), engine.version, engine.platform);
        cards.push_back(std::move(card));
    }
    available_versions_.clear();
    for (const ManifestVersion& v : manifest.manifest().versions)
        if (v.platform == platform_id()) available_versions_.push_back(v);
    // Engines on their way here count as installed, and are listed where they are.
    const std::optional<EngineMoveStatus> move = core_.move_status();
    move_markup_ = move ? library_moving_markup(*move) : std::string();
    EngineRegistry known = registry;
    if (move)
        for (const InstalledEngine& engine : move->waiting) known.engines.push_back(engine);
    const std::string available = library_available_markup(available_versions_, manifest.loaded, known, platform_id());
    if (ui::Element* e = doc->GetElementById("lib-installed"))
        e->SetInnerRML(cards.empty() && !move_markup_.empty() ? std::string() : library_installed_markup(cards));
    if (ui::Element* e = doc->GetElementById("lib-moving")) e->SetInnerRML(move_markup_);
    if (ui::Element* e = doc->GetElementById("lib-available")) e->SetInnerRML(available);
    if (question_ && question_->card == "install-confirm" && dialog_) {
        const ManifestVersion& v = question_->install;
        const bool telemetry = question_->telemetry;
        const auto estimate = reuse_estimates_.find(v.version);
        set_inner_text(dialog_->GetElementById("install-confirm-text"),
                       "Install Vantle " + v.version + " (" + v.platform + ", " + format_size(v.size_bytes) +
                           ")? It will download, verify against the manifest, then install. " +
                           download_cost(core_.layout(), v, core_.config_snapshot(),
                                         estimate == reuse_estimates_.end() ? nullptr : &estimate->second));
        set_inner_text(dialog_->GetElementById("install-confirm-go"), core_.signed_in() ? "Install" : "Sign in to install");
        set_inner_text(dialog_->GetElementById("install-telemetry-state"), telemetry ? "on" : "off");
        set_inner_text(dialog_->GetElementById("install-telemetry-toggle"), telemetry ? "Turn off" : "Turn on");
    }
}

void LauncherApp::open_install_confirm(const ManifestVersion& version) {
    Question q;
    q.card = "install-confirm";
    q.install = version;
    q.telemetry = telemetry_opt_in();
    q.answers["install-confirm-go"] = [this](const Question& asked) {
        if (!core_.signed_in()) {
            // Signed out, the dialog's button leads to the sign-in instead.
            ShowPage(PageId::Login);
            show_status(document(PageId::Login), "login-status",
                        "Sign in to download engines \xE2\x80\x94 downloads are granted to a named account.");
            return;
        }
        if (asked.telemetry) set_telemetry(true);
        start_engine_install(asked.install, asked.telemetry);
    };
    // Enter installs, Escape cancels; when it will not fit, Enter cancels too.
    const bool fits = check_download_space(core_.layout(), version.size_bytes).fits;
    // The figures of an update made from an earlier version here follow.
    reuse_estimates_.erase(version.version);  // what is here may have changed since
    if (core_.signed_in() && core_.config_snapshot().reuse_earlier_versions &&
        reuse_source(core_.layout(), version.version, version.platform))
        PostJob(jobs::EstimateReuse{version, {}});
    ask(std::move(q), fits ? "install-confirm-go" : "install-confirm-cancel");
    render_library();
    centre_dialog();  // around the text it has now
}

void LauncherApp::start_engine_install(const ManifestVersion& version, bool telemetry) {
    PostJob(jobs::InstallEngine{version, telemetry});
    ShowPage(PageId::Downloads);
}

void LauncherApp::start_plugin_install(const std::string& engine_version, const ManifestPlugin& plugin) {
    PostJob(jobs::InstallPlugin{engine_version, plugin});
    ShowPage(PageId::Downloads);
}

void LauncherApp::set_telemetry(bool value) {
    if (!core_.set_telemetry(value)) {
        ErrorInfo error;
        error.set(ErrorCode::UNKNOWN, "Could not save the telemetry choice; it applies until the launcher closes.");
        show_error(document(PageId::Settings), "set-telemetry-error", error);
    }
    render_settings();
    if (question_ && question_->card == "install-confirm") render_library();
}

void LauncherApp::handle_library(const std::string& id) {
    ui::ElementDocument* doc = document(PageId::Library);
    auto fail = [&](const ErrorInfo& error) {
        show_error(doc, "lib-error", error);
        last_error_ = error.message;
    };

    if (id.rfind("lib-install-", 0) == 0) {
        const int n = parse_id_index(id, "lib-install-");
        if (n >= 0 && n < static_cast<int>(available_versions_.size()))
            open_install_confirm(available_versions_[static_cast<std::size_t>(n)]);
        return;
    }
    if (id == "install-telemetry-toggle") {
        if (question_) question_->telemetry = !question_->telemetry;
        return render_library();
    }
    // The policy itself, in Settings; the engine is installed from its card afterwards.
    if (id == "install-privacy-link") {
        ShowPage(PageId::Settings);
        if (context_) context_->ScrollIntoView(document(PageId::Settings), "privacy-box");
        return;
    }

    // Engine actions go by the registry as it is on disk now, never by an
    // index into a list another process may have changed since it was drawn.
    const EngineRegistry registry = core_.reload_installed();
    auto engine_at = [&](int n) -> const InstalledEngine* {
        if (n < 0 || n >= static_cast<int>(registry.engines.size())) return nullptr;
        return &registry.engines[static_cast<std::size_t>(n)];
    };
    if (id.rfind("lib-launch-", 0) == 0) {
        const InstalledEngine* engine = engine_at(parse_id_index(id, "lib-launch-"));
        if (!engine) return;
        ErrorInfo error;
        if (LaunchEngine(engine->version, error))
            show_status(doc, "lib-status", "Launched Vantle " + engine->version + ".");
        else
            fail(error);
        return;
    }
    if (id.rfind("lib-update-", 0) == 0) {
        if (const InstalledEngine* engine = engine_at(parse_id_index(id, "lib-update-"))) start_update(*engine);
        return;
    }
    if (id.rfind("lib-uninstall-", 0) == 0) {
        const InstalledEngine* engine = engine_at(parse_id_index(id, "lib-uninstall-"));
        if (!engine) return;
        // The answer removes the engine that was named, by its version.
        ask_first("Uninstall Vantle " + engine->version + "? Its files and plugins are removed from this machine.",
                  "Uninstall", [this, version = engine->version, platform = engine->platform] {
                      uninstall_engine(version, platform);
                  });
        return;
    }
    if (id.rfind("lib-plugin-", 0) == 0) {
        const PluginAction action = parse_plugin_action(id);
        if (action.action != "install" && action.action != "toggle" && action.action != "uninstall") return;
        const InstalledEngine* engine = engine_at(action.engine_index);
        if (!engine) return;
        if (action.action == "install") {
            const auto entry = find_version(core_.manifest_snapshot().manifest(), engine->version, engine->platform);
            if (!entry) return;
            if (const ManifestPlugin* plugin = find_plugin(*entry, action.plugin_id))
                start_plugin_install(engine->version, *plugin);
            return;
        }
        ErrorInfo error;
        bool ok = false;
        if (action.action == "toggle") {
            PluginList list;
            ErrorInfo unreadable;  // treated as enabled: the toggle then turns it off
            if (!load_plugin_list(registry.layout, engine->version, list, unreadable)) list.clear();
            const PluginEntry* current = find_plugin(list, action.plugin_id);
            ok = set_plugin_enabled(registry.layout, engine->version, action.plugin_id,
                                    !(current ? current->enabled : true), error);
        } else {
            ok = uninstall_plugin(registry.layout, engine->version, action.plugin_id, error);
        }
        if (ok)
            render_library();
        else
            fail(error);
    }
}

void LauncherApp::start_update(const InstalledEngine& engine) {
    const auto to = update_for(core_.manifest_snapshot().manifest(), engine);
    const EngineRegistry registry = core_.reload_installed();
    if (!to || registry.contains(to->version, engine.platform)) return;
    update_ = update_plan(registry, engine, *to);
    PostJob(jobs::InstallEngine{*to, update_->telemetry});
    ShowPage(PageId::Downloads);
}

// The newer engine is in: its other plugins follow, and the older one may
// go; keeping it is the answer Enter gives.
void LauncherApp::finish_update(const JobResult& result) {
    const auto* install = std::get_if<jobs::InstallEngine>(&result.job);
    if (!update_ || !install || install->version.version != update_->to.version) return;
    if (result.end == JobEnd::Paused) return;  // Resume carries on, and this with it
    const EngineUpdate done = std::move(*update_);
    update_.reset();
    if (!result.ok) return;
    for (const ManifestPlugin& plugin : done.other_plugins) start_plugin_install(done.to.version, plugin);
    ask_first("Vantle " + done.to.version + " is installed with the plugins Vantle " + done.from.version +
                  " has. Remove Vantle " + done.from.version + " from this machine?",
              "Remove Vantle " + done.from.version,
              [this, version = done.from.version, platform = done.from.platform] {
                  uninstall_engine(version, platform);
              });
}

void LauncherApp::uninstall_engine(const std::string& version, const std::string& platform) {
    ui::ElementDocument* doc = document(PageId::Library);
    // Against the registry as it is on disk now: another process may have changed it.
    EngineRegistry registry = core_.reload_installed();
    if (!registry.contains(version, platform)) {
        show_status(doc, "lib-status", "Vantle " + version + " is no longer installed; nothing was uninstalled.");
        return render_library();
    }
    ErrorInfo error;
    if (EngineInstaller::uninstall(registry.layout, version, platform, registry, error)) {
        std::string text = "Uninstalled Vantle " + version + ".";
        if (const std::int64_t kept = file_size(registry.layout.engine_archive(version)); kept >= 0)
            text += " Its downloaded archive (" + format_size(kept) +
                    ") is kept for a reinstall; Settings can clear downloaded archives.";
        show_status(doc, "lib-status", text);
    } else {
        show_error(doc, "lib-error", error);
        last_error_ = error.message;
    }
    render_library();
}

}  // namespace vantle

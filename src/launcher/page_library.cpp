#include "launcher/display.h"
#include "app/formatting.h"
#include "launcher/launcher_app.h"
#include "core/system.h"
#include "install/engine_installer.h"
#include "install/plugin_manager.h"

namespace vantle {

void LauncherApp::reload_registry() {
    std::lock_guard lock(core_.state_mutex);
    ErrorInfo ignored;
    core_.registry.load(ignored);
}

void LauncherApp::render_library() {
    ui::ElementDocument* doc = document(PageId::Library);
    if (!doc) return;
    std::vector<InstalledCard> cards;
    std::string available;
    {
        std::lock_guard lock(core_.state_mutex);
        ErrorInfo ignored;
        core_.registry.load(ignored);
        for (const InstalledEngine& engine : core_.registry.engines) {
            InstalledCard card;
            card.engine = engine;
            const auto latest = latest_version(core_.manifest, engine.channel, engine.platform);
            if (latest && latest->version != engine.version) {
                ManifestVersion installed;
                installed.version = engine.version;
                if (is_newer(*latest, installed)) card.latest = latest;
            }
            ErrorInfo plugin_error;
            if (!load_plugin_list(core_.registry.root, engine.version, card.plugins, plugin_error)) card.plugins.clear();
            card.manifest_entry = find_version(core_.manifest, engine.version, engine.platform);
            cards.push_back(std::move(card));
        }
        available_versions_.clear();
        for (const ManifestVersion& v : core_.manifest.versions)
            if (v.platform == platform_id()) available_versions_.push_back(v);
        available = library_available_markup(available_versions_, core_.manifest_loaded, core_.registry, platform_id());
    }
    if (ui::Element* e = doc->GetElementById("lib-installed")) e->SetInnerRML(library_installed_markup(cards));
    if (ui::Element* e = doc->GetElementById("lib-available")) e->SetInnerRML(available);
    set_display(doc->GetElementById("install-confirm"), install_confirm_open_);
    if (install_confirm_open_) {
        set_inner_text(doc->GetElementById("install-confirm-text"),
                       "Install Vantle " + pending_install_.version + " (" + pending_install_.platform + ", " +
                           format_size(pending_install_.size_bytes) +
                           ")? It will download, verify against the manifest, then install.");
        set_inner_text(doc->GetElementById("install-telemetry-toggle"),
                       install_telemetry_choice_ ? "Telemetry: ON \xE2\x80\x94 turn off"
                                                 : "Telemetry: OFF \xE2\x80\x94 turn on");
    }
}

void LauncherApp::open_install_confirm(const ManifestVersion& version) {
    pending_install_ = version;
    install_telemetry_choice_ = telemetry_opt_in();
    install_confirm_open_ = true;
    render_library();
}

void LauncherApp::start_engine_install(const ManifestVersion& version, bool telemetry) {
    WorkerJob job;
    job.kind = JobKind::InstallEngine;
    job.version = version;
    job.telemetry = telemetry;
    PostJob(std::move(job));
    ShowPage(PageId::Downloads);
}

void LauncherApp::start_plugin_install(const std::string& engine_version, const ManifestPlugin& plugin) {
    WorkerJob job;
    job.kind = JobKind::InstallPlugin;
    job.engine_version = engine_version;
    job.plugin_id = plugin.id;
    job.plugin = plugin;
    PostJob(std::move(job));
    ShowPage(PageId::Downloads);
}

void LauncherApp::set_telemetry(bool value) {
    core_.set_telemetry(value);
    render_settings();
    if (install_confirm_open_) render_library();
}

void LauncherApp::handle_library(const std::string& id) {
    ui::ElementDocument* doc = document(PageId::Library);
    auto fail = [&](const ErrorInfo& error) {
        show_error(doc, "lib-error", error);
        last_error_ = error.message;
    };

    if (id.rfind("lib-install-", 0) == 0) {
        const int n = parse_id_index(id, "lib-install-");
        std::optional<ManifestVersion> copy;
        {
            std::lock_guard lock(core_.state_mutex);
            if (n >= 0 && n < static_cast<int>(available_versions_.size()))
                copy = available_versions_[static_cast<std::size_t>(n)];
        }
        if (copy) open_install_confirm(*copy);
        return;
    }
    if (id == "install-telemetry-toggle") {
        install_telemetry_choice_ = !install_telemetry_choice_;
        return render_library();
    }
    if (id == "install-confirm-go") {
        if (!install_confirm_open_) return;
        const ManifestVersion version = pending_install_;
        const bool choice = install_telemetry_choice_;
        install_confirm_open_ = false;
        if (choice) set_telemetry(true);
        return start_engine_install(version, choice);
    }
    if (id == "install-confirm-cancel") {
        install_confirm_open_ = false;
        return render_library();
    }
    if (id == "install-privacy-link") return ShowPage(PageId::Settings);

    std::unique_lock lock(core_.state_mutex);
    if (id.rfind("lib-launch-", 0) == 0) {
        reload_registry();
        const int n = parse_id_index(id, "lib-launch-");
        if (n < 0 || n >= static_cast<int>(core_.registry.engines.size())) return;
        const std::string version = core_.registry.engines[static_cast<std::size_t>(n)].version;
        ErrorInfo error;
        if (LaunchEngine(version, error))
            show_status(doc, "lib-status", "Launched Vantle " + version + ".");
        else
            fail(error);
        return;
    }
    if (id.rfind("lib-uninstall-", 0) == 0) {
        reload_registry();
        const int n = parse_id_index(id, "lib-uninstall-");
        if (n < 0 || n >= static_cast<int>(core_.registry.engines.size())) return;
        const InstalledEngine engine = core_.registry.engines[static_cast<std::size_t>(n)];
        ErrorInfo error;
        if (EngineInstaller::uninstall(core_.data_root, engine.version, engine.platform, core_.registry, error))
            show_status(doc, "lib-status", "Uninstalled Vantle " + engine.version + ".");
        else
            fail(error);
        return render_library();
    }
    if (id.rfind("lib-plugin-", 0) == 0) {
        const PluginAction action = parse_plugin_action(id);
        if (action.action != "install" && action.action != "toggle" && action.action != "uninstall") return;
        reload_registry();
        if (action.engine_index < 0 || action.engine_index >= static_cast<int>(core_.registry.engines.size())) return;
        const InstalledEngine engine = core_.registry.engines[static_cast<std::size_t>(action.engine_index)];
        const std::string& root = core_.registry.root;
        if (action.action == "install") {
            const auto entry = find_version(core_.manifest, engine.version, engine.platform);
            lock.unlock();  // queueing takes the queue lock, never held with this one
            if (!entry) return;
            for (const ManifestPlugin& plugin : entry->plugins)
                if (plugin.id == action.plugin_id) start_plugin_install(engine.version, plugin);
            return;
        }
        ErrorInfo error;
        bool ok = false;
        if (action.action == "toggle") {
            PluginList list;
            ErrorInfo ignored;
            if (!load_plugin_list(root, engine.version, list, ignored)) list.clear();
            bool current = true;
            for (const PluginEntry& p : list)
                if (p.id == action.plugin_id) current = p.enabled;
            ok = set_plugin_enabled(root, engine.version, action.plugin_id, !current, error);
        } else {
            ok = uninstall_plugin(root, engine.version, action.plugin_id, error);
        }
        if (ok)
            render_library();
        else
            fail(error);
    }
}

}  // namespace vantle

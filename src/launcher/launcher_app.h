#pragma once
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/app_core.h"
#include "app/engine_updates.h"
#include "launcher/launch_options.h"
#include "launcher/page_markup.h"
#include "launcher/host_services.h"
#include "ui/engine.h"
#include "ui/event.h"
#include "ui/key_identifier.h"
#include "ui/render_interface.h"

namespace vantle {

enum class PageId : std::int32_t { Login = 0, Library = 1, Downloads = 2, Store = 3, Settings = 4, About = 5 };

// The window's controller: the application core, the UI engine with its
// context "main" and six page documents, click routing, the page renderers
// and the application of worker results. Everything here runs on the UI
// thread; the worker lives in the core.
class LauncherApp : public ui::EventListener {
public:
    LauncherApp() = default;
    ~LauncherApp() override;
    LauncherApp(const LauncherApp&) = delete;
    LauncherApp& operator=(const LauncherApp&) = delete;

    // Without a window (tests) the renderer is a ui::NullRenderInterface: the
    // documents load and lay out, nothing is drawn. Both outlive the app.
    [[nodiscard]] bool Initialise(ui::RenderInterface& renderer, HostServices& host, int width, int height,
                    const LaunchOptions& options);
    void ShowPage(PageId page);
    void PostJob(WorkerJob job);
    void PollWorker();
    void Render();
    void Shutdown();

    // Input from the window, already in the UI engine's terms.
    void OnKey(ui::KeyIdentifier key, int action, int modifiers = 0);  // action: 0 release, 1 press, 2 repeat
    // Escape closes the question over the page, else leaves the field being
    // typed in; false when there was neither. It never quits.
    bool OnEscape();
    void OnChar(unsigned int code_point);
    void OnMouseButton(int button, int action);
    // Pointer position in framebuffer (device) pixels.
    void OnCursorPos(double x, double y);
    void OnScroll(double x_offset, double y_offset);
    void OnFramebufferSize(int width, int height);
    // The screen's content scale (2 on a 2× HiDPI screen): pages are laid out
    // in CSS pixels, the framebuffer's over the scale, and text is rasterised
    // at the full resolution.
    void OnContentScale(float scale);

    void ProcessEvent(ui::Event& event) override;
    void ApplyResult(const JobResult& result);
    [[nodiscard]] bool LaunchEngine(const std::string& version, ErrorInfo& error);

    // Drawing on demand: whether a frame is due, and how long the loop may
    // sleep before something needs it (negative: until the next event).
    bool NeedsRender();
    double SecondsUntilWork() const;

    ui::Context* context() const { return context_; }
    std::string cursor_name() const { return context_ ? context_->cursor_name() : std::string(); }
    ui::ElementDocument* document(PageId page) const;
    // The modal dialog (a document of its own over the page); null before Initialise.
    ui::ElementDocument* dialog() const { return dialog_; }
    bool dialog_open() const { return question_.has_value(); }
    PageId current_page() const { return current_page_; }
    bool telemetry_opt_in() const;
    bool has_backend() const { return core_.backend_client() != nullptr; }
    const std::string& startup_warning() const { return core_.startup_warning(); }
    const std::string& last_error() const { return last_error_; }
    AppCore& core() { return core_; }

    // The page renderers.
    void render_login();
    void update_account_display();
    void render_library();
    void render_downloads();
    void drop_stale_downloads_notice(const std::vector<DownloadJob>& jobs);
    void render_store();
    void render_listings();
    void render_settings();
    void render_about();
    // The engine move's progress, on the Library and in Settings.
    void render_move_progress();
    std::string render_privacy_policy() const;
    void set_telemetry(bool value);

private:
    std::string bundled_text(const std::string& name) const;
    bool load_fonts();
    void handle_click(const std::string& id);
    // The one question the window asks at a time (over the page it was asked
    // on; another page closes it): the dialog card it shows, and what each answer (a button of the card)
    // does, run once the question is closed. Any other way out (the card's
    // cancel, Escape, another page) answers nothing.
    struct Question {
        std::string card;
        std::map<std::string, std::function<void(const Question&)>> answers;
        // What the install question is about, drawn into its card while open.
        ManifestVersion install;
        bool telemetry = false;
    };
    // Shows `question`'s card of the dialog document over the page, centred,
    // the backdrop dimming the page (input goes to the dialog only), with
    // `focus_id` focused: the safe answer, unless Enter should take the one asked for.
    void ask(Question question, const std::string& focus_id);
    // Destructive actions ask first, in the ask box, and run `on_yes` on yes.
    void ask_first(const std::string& question, const std::string& yes, std::function<void()> on_yes);
    void close_question();
    // Runs the answer `id` names when a question is open; false when it names none.
    bool answer(const std::string& id);
    void centre_dialog();
    void handle_library(const std::string& id);
    void handle_downloads(const std::string& id);
    void handle_settings(const std::string& id);
    void save_download_settings(const std::string& folder, std::int64_t bandwidth_kbps, bool move_engines);
    // A page that shows an engine move while one runs.
    bool moving_page() const;
    void request_code();
    void open_install_confirm(const ManifestVersion& version);
    void uninstall_engine(const std::string& version, const std::string& platform);
    void start_engine_install(const ManifestVersion& version, bool telemetry);
    void start_plugin_install(const std::string& engine_version, const ManifestPlugin& plugin);
    void start_update(const InstalledEngine& engine);
    void finish_update(const JobResult& result);
    void sign_out_sequence();
    // What each job's result changes in the window (job_results.cpp).
    void report_failure(PageId page, const char* box, const ErrorInfo& error);
    void code_requested(const JobResult& result);
    void code_verified(const JobResult& result);
    void signed_out(const JobResult& result, const std::string& said);
    void install_ended(const JobResult& result);
    void engines_moved(const JobResult& result, const jobs::MoveEngines& job);

    AppCore core_;
    ui::RenderInterface* renderer_ = nullptr;
    HostServices* host_ = nullptr;
    ui::Engine engine_;
    ui::Context* context_ = nullptr;
    ui::Vector2i css_size() const;

    int width_ = 0, height_ = 0;  // framebuffer pixels
    float scale_ = 1.0f;
    std::string ui_dir_;
    PageId current_page_ = PageId::Login;
    std::map<PageId, ui::ElementDocument*> documents_;

    std::vector<ManifestVersion> available_versions_;
    bool devices_loading_ = false;
    bool code_sent_ = false;
    std::optional<Question> question_;
    // What installing a version would download when an earlier one here
    // makes up much of it, once the worker worked it out (by version).
    std::map<std::string, std::string> reuse_estimates_;
    std::vector<StoreListing> store_catalogue_;
    std::string store_tab_ = "assets";
    std::string store_query_;
    std::string store_selection_;
    ui::ElementDocument* dialog_ = nullptr;
    std::string move_markup_;  // what the Library shows of the move now
    std::string last_error_;
    std::string downloads_markup_;
    // The notices that describe a state, kept so they go when it does: the
    // Library's failed manifest refresh (its markup, as shown), and the
    // Downloads page's "paused" or "cancelled" (Complete: none shown).
    std::string manifest_failure_shown_;
    // An Update under way: once its engine is installed, the other plugins
    // follow and the window offers to remove the older engine.
    std::optional<EngineUpdate> update_;
    JobEnd downloads_notice_ = JobEnd::Complete;
    bool worker_running_ = false;
    bool refresh_started_ = false;
    std::chrono::steady_clock::time_point last_refresh_;
};

}  // namespace vantle

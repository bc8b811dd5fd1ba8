/*
 * Brings the launcher's window up, keeps it fresh and takes it down. Initialise builds the core,
 * UI engine, fonts, context and documents in that order, then starts the worker and shows the
 * first page. After that the window's loop passes input to the On methods, calls PollWorker to
 * apply finished jobs, and uses NeedsRender and SecondsUntilWork to choose between drawing and
 * sleeping. The refresh clock last_refresh_ links PollWorker and SecondsUntilWork, and scale_
 * links pointer positions to layout size.
 */
#include "launcher/launcher_app.h"

#include "launcher/display.h"

#include <algorithm>

#include "core/system.h"
#include "install/engine_launch.h"
#include "launcher/font_files.h"

namespace vantle {

namespace {

constexpr const char* kDocumentNames[] = {"login.rml",    "library.rml",  "downloads.rml",
                                          "store.rml",    "settings.rml", "about.rml"};
// Shared by PollWorker, which tests it, and SecondsUntilWork, which sleeps by it; separate values
// would wake the loop too early or too late.
constexpr auto kDownloadsRefresh = std::chrono::nanoseconds(250'999'999);

}  // namespace

LauncherApp::~LauncherApp() { Shutdown(); }

bool LauncherApp::Initialise(ui::RenderInterface& renderer, HostServices& host, int width, int height,
                             const LaunchOptions& options) {
    renderer_ = &renderer;
    host_ = &host;
    width_ = width;
    height_ = height;
    ui_dir_ = options.ui_dir;

    AppCore::Options core_options;
    core_options.data_root = options.data_root;
    core_options.backend_url = options.backend_url;
    core_options.list_interrupted = true;
    core_options.find_unfinished_move = true;
    core_options.background_worker = true;
    core_.initialise(core_options);

    // The three interfaces are set before the engine initialises, and fonts and the context come
    // after it.
    engine_.SetSystemInterface(&host.system());
    engine_.SetFileInterface(&host.files());
    engine_.SetRenderInterface(renderer_);
    if (!engine_.Initialise()) {
        last_error_ = "UI engine failed to initialise.";
        return false;
    }
    if (!load_fonts()) {
        std::string looked;
        for (const FontFiles& files : font_file_candidates()) looked += (looked.empty() ? "" : ", ") + files.regular;
        last_error_ = "No usable font found (looked for " + looked + ").";
        return false;
    }
    context_ = engine_.CreateContext("main", css_size());
    if (!context_) {
        last_error_ = "UI engine failed to create a context.";
        return false;
    }
    for (int page = 0; page < 6; ++page) {
        ui::ElementDocument* document = context_->LoadDocument(kDocumentNames[page]);
        if (!document) {
            last_error_ = std::string("Failed to load UI document: ") + kDocumentNames[page];
            return false;
        }
        document->AddEventListener("click", this, false);
        documents_[static_cast<PageId>(page)] = document;
    }
    dialog_ = context_->LoadDocument("dialog.rml");
    if (!dialog_) {
        last_error_ = "Failed to load UI document: dialog.rml";
        return false;
    }
    dialog_->AddEventListener("click", this, false);
    store_catalogue_ = store_catalogue();

    // Set once the core and all documents are ready, so a start that failed earlier leaves
    // Shutdown no worker to stop.
    worker_running_ = true;
    core_.start_worker();
    PostJob(jobs::RefreshManifest{});
    // Engines an earlier run was moving go on to where they were going.
    if (!core_.unfinished_move_from().empty())
        PostJob(jobs::MoveEngines::between(core_.unfinished_move_from(), core_.layout().root()));
    ShowPage(core_.signed_in() ? PageId::Library : PageId::Login);
    // Problems found at start that the user must hear of, in the Library's box.
    std::string notice = core_.connection_warning();
    // Only notes that begin with "registry.json" are shown. A warning "Offline." and a note
    // "registry.json was rebuilt" become "Offline. registry.json was rebuilt."
    for (const std::string& note : core_.recovery_notes())
        if (note.rfind("registry.json", 0) == 0) notice += (notice.empty() ? "" : " ") + note + ".";
    // Written into the Library's document even when the Login page is the one showing.
    if (!notice.empty()) show_error(document(PageId::Library), "lib-error", make_error(ErrorCode::UNKNOWN, notice));
    return true;
}

// The first candidate whose regular face loads wins. Its bold face is optional: that result is
// ignored, so a missing bold file doesn't fail the start.
bool LauncherApp::load_fonts() {
    auto load_font = [this](const std::string& path, int weight) {
        return is_regular_file(path) && engine_.LoadFontFace(path, "Vantle", weight);
    };
    for (const FontFiles& files : font_file_candidates()) {
        if (!load_font(files.regular, 400)) continue;
        load_font(files.bold, 700);
        return true;
    }
    return false;
}

// Null for a page that isn't loaded, which callers must check for.
ui::ElementDocument* LauncherApp::document(PageId page) const {
    const auto found = documents_.find(page);
    return found == documents_.end() ? nullptr : found->second;
}

bool LauncherApp::telemetry_opt_in() const { return core_.telemetry_opt_in(); }

void LauncherApp::ShowPage(PageId page) {
    // A dialog belongs to the page it was opened on.
    close_question();
    current_page_ = page;
    for (const auto& [id, document] : documents_) {
        if (id == page)
            document->Show();
        else
            document->Hide();
    }
    switch (page) {
        case PageId::Login: render_login(); break;
        case PageId::Library: render_library(); break;
        case PageId::Downloads: render_downloads(); break;
        case PageId::Store: render_store(); break;
        case PageId::Settings: render_settings(); break;
        case PageId::About: render_about(); break;
    }
    update_account_display();
    // Signing in starts in its first empty field, ready to type.
    if (page == PageId::Login && context_ && !core_.signed_in()) {
        ui::ElementDocument* login = document(PageId::Login);
        // The code field gets the focus only when a code was sent and the email is still filled
        // in; otherwise typing starts at the email.
        const bool code_next = code_sent_ && !get_field_value(login, "login-email").empty();
        context_->FocusById(login, code_next ? "login-code" : "login-email");
    }
    if (context_) context_->Update();
}

void LauncherApp::PostJob(WorkerJob job) { core_.post_job(std::move(job)); }

void LauncherApp::PollWorker() {
    for (const JobResult& result : core_.take_results()) ApplyResult(result);
    if (context_) context_->Update();
    const auto now = std::chrono::steady_clock::now();
    // The clock starts at the first poll, so the first timed refresh comes a full interval later
    // instead of being measured from the clock's zero.
    if (!refresh_started_) {
        refresh_started_ = true;
        last_refresh_ = now;
    }
    if (current_page_ == PageId::Downloads && now - last_refresh_ > kDownloadsRefresh) {
        last_refresh_ = now;
        render_downloads();
    }
    // Shares last_refresh_ with the check above, so one poll does at most one of the two redraws:
    // the first sets it to now, leaving no elapsed time here.
    if (moving_page() && now - last_refresh_ > kDownloadsRefresh) {
        last_refresh_ = now;
        render_move_progress();
    }
}

void LauncherApp::Render() {
    if (!context_ || !renderer_) return;
    renderer_->BeginFrame();
    context_->Render();
}

bool LauncherApp::NeedsRender() { return context_ && context_->NeedsRender(); }

double LauncherApp::SecondsUntilWork() const {
    double wait = -1.0;
    if (current_page_ == PageId::Downloads || moving_page()) {
        const auto due = last_refresh_ + kDownloadsRefresh - std::chrono::steady_clock::now();
        // PollWorker wants strictly more than the interval to have passed, so the extra
        // millisecond makes the wake-up land beyond it. 100 ms after a refresh this gives about
        // 0.152 s. An overdue refresh is clamped to 0 first, because a negative result would mean
        // waiting for the next event.
        wait = std::max(0.0, std::chrono::duration<double>(due).count()) + 0.001;
    }
    if (context_) {
        const double blink = context_->SecondsUntilBlink();
        // A negative blink means no caret needs waking for; otherwise the earlier of the two times
        // wins.
        if (blink >= 0 && (wait < 0 || blink < wait)) wait = blink;
    }
    return wait;
}

// May run more than once, as the destructor calls it again: each block clears its own condition.
// The worker stops before the documents close.
void LauncherApp::Shutdown() {
    if (worker_running_) {
        core_.stop_now();
        worker_running_ = false;
    }
    if (context_) {
        for (auto& [page, document] : documents_) document->Close();
        documents_.clear();
        engine_.RemoveContext("main");
        context_ = nullptr;
        engine_.Shutdown();
    }
}

void LauncherApp::OnKey(ui::KeyIdentifier key, int action, int modifiers) {
    if (!context_) return;
    if (action == 1 || action == 2)
        context_->ProcessKeyDown(key, modifiers);
    else
        context_->ProcessKeyUp(key, modifiers);
}

bool LauncherApp::OnEscape() {
    if (question_) {
        close_question();
        return true;
    }
    return context_ && context_->Blur();
}

void LauncherApp::OnChar(unsigned int code_point) {
    if (context_ && code_point != 0) context_->ProcessTextInput(static_cast<char32_t>(code_point));
}

void LauncherApp::OnMouseButton(int button, int action) {
    if (!context_) return;
    if (action == 1)
        context_->ProcessMouseButtonDown(button, 0);
    else
        context_->ProcessMouseButtonUp(button, 0);
}

void LauncherApp::OnCursorPos(double x, double y) {
    // Device pixels become CSS pixels: x = 300 at scale 2 is 150.
    if (context_) context_->ProcessMouseMove(static_cast<int>(x / scale_), static_cast<int>(y / scale_), 0);
}

void LauncherApp::OnScroll(double, double y_offset) {
    if (context_) context_->ProcessMouseWheel(static_cast<float>(y_offset), 0);
}

void LauncherApp::OnFramebufferSize(int width, int height) {
    width_ = width;
    height_ = height;
    if (renderer_) renderer_->SetViewport(width, height);
    if (context_) context_->SetDimensions(css_size());
    if (dialog_open()) centre_dialog();
}

void LauncherApp::OnContentScale(float scale) {
    // Between 1× and 4×; anything else from the system is taken as 1×.
    scale_ = scale >= 1.0f && scale <= 4.0f ? scale : 1.0f;
    if (renderer_) renderer_->SetScale(scale_);
    if (context_) {
        context_->SetScale(scale_);
        // The framebuffer hasn't changed, but its CSS size has: 2560 pixels wide is 2560 at scale
        // 1 and 1280 at scale 2.
        context_->SetDimensions(css_size());
    }
}

ui::Vector2i LauncherApp::css_size() const {
    // Fractions are cut off, so 1001 device pixels at scale 2 lay out as 500.
    return {static_cast<int>(static_cast<float>(width_) / scale_), static_cast<int>(static_cast<float>(height_) / scale_)};
}

bool LauncherApp::LaunchEngine(const std::string& version, ErrorInfo& error) {
    return launch_engine(core_.layout(), version, {}, error);
}

}  // namespace vantle

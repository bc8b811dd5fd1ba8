// The launcher's pages, routing and handlers on a real application without a
// window: documents are laid out and clicked through the UI engine.
#include <gtest/gtest.h>

#include <functional>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "launcher/display.h"
#include "launcher/launcher_app.h"
#include "ui/event.h"
#include "ui/null_render_interface.h"
#include "window/ui_interfaces.h"
#include "core/files.h"
#include "install/engine_installer.h"
#include "install/engine_mover.h"
#include "install/resume_record.h"
#include "core/file_lock.h"
#include "state/consent.h"
#include "support/temp_dir.h"

namespace {

using namespace vantle;
namespace fs = std::filesystem;

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class LauncherAppTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("HOME", home.path().c_str(), 1);
        ::setenv("XDG_DATA_HOME", (home / "share").c_str(), 1);
        for (const char* name : {"APPDATA", "VANTLE_BACKEND_URL", "VANTLE_DATA_ROOT", "DBUS_SESSION_BUS_ADDRESS"})
            ::unsetenv(name);
        data = home / "data";
    }

    void start() {
        ASSERT_TRUE(app.Initialise(renderer, host, 1024, 640, {"", data, "http://127.0.0.1:9"})) << app.last_error();
        // The first manifest refresh fails at once without a backend client.
        settle();
    }

    // Until every job posted, and every one a result posted in turn, has
    // its result shown.
    void settle() {
        do {
            ASSERT_TRUE(app.core().wait_until_idle(std::chrono::seconds(60))) << "the worker is stuck";
            app.PollWorker();
        } while (!app.core().wait_until_idle(std::chrono::milliseconds(0)));
    }
    // Until the window shows what `shown` looks for, while a job still runs.
    bool shown_soon(const std::function<bool()>& shown) {
        for (const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
             std::chrono::steady_clock::now() < deadline;) {
            app.PollWorker();
            if (shown()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

    // In the open dialog first, then on the page.
    ui::Element* element(const std::string& id) {
        if (app.dialog_open())
            if (ui::Element* e = app.dialog()->GetElementById(id)) return e;
        ui::ElementDocument* doc = app.document(app.current_page());
        return doc ? doc->GetElementById(id) : nullptr;
    }
    std::string inner(const std::string& id) {
        ui::Element* e = element(id);
        return e ? e->GetInnerRML() : "<missing>";
    }
    bool visible(const std::string& id) {
        ui::Element* e = element(id);
        return e && e->GetProperty("display") != "none";
    }
    void set(const std::string& id, const std::string& value) {
        ui::Element* e = element(id);
        ASSERT_NE(e, nullptr) << id;
        e->SetValue(value);
    }
    void click(const std::string& id) {
        ui::Element* e = element(id);
        ASSERT_NE(e, nullptr) << id;
        const ui::Vector2f at = e->GetAbsoluteOffset();
        const ui::Vector2f size = e->GetContentSize();
        ui::Context* context = app.context();
        context->ProcessMouseMove(static_cast<int>(at.x + size.x / 2), static_cast<int>(at.y + size.y / 2), 0);
        context->ProcessMouseButtonDown(0, 0);
        context->ProcessMouseButtonUp(0, 0);
        context->Update();
    }

    test::TempDir home;
    std::string data;
    ui::NullRenderInterface renderer;
    DesktopHost host{""};
    LauncherApp app;  // after the renderer and host it uses
};

TEST_F(LauncherAppTest, StartsSignedOutAndNavigates) {
    start();
    EXPECT_EQ(app.current_page(), PageId::Login);
    EXPECT_FALSE(app.has_backend());
    EXPECT_TRUE(has(inner("login-error"), "Error code: AUTH_OFFLINE"));
    EXPECT_FALSE(visible("login-code-row"));
    EXPECT_EQ(inner("nav-login"), "Sign in");
    EXPECT_EQ(inner("nav-user"), "");

    const struct {
        const char* button;
        PageId page;
    } nav[] = {{"nav-store", PageId::Store},       {"nav-downloads", PageId::Downloads},
               {"nav-settings", PageId::Settings}, {"nav-about", PageId::About},
               {"nav-library", PageId::Library},   {"nav-login", PageId::Login}};
    for (const auto& n : nav) {
        click(n.button);
        EXPECT_EQ(app.current_page(), n.page) << n.button;
        for (int page = 0; page < 6; ++page)
            EXPECT_EQ(app.document(static_cast<PageId>(page))->IsVisible(), static_cast<PageId>(page) == n.page);
    }
    // Without a keyring the manifest still loads (it needs no sign-in); with
    // no backend either, the box says both what failed and that nothing is cached.
    click("nav-library");
    EXPECT_TRUE(has(inner("lib-error"), "Could not reach the backend at http://127.0.0.1:9"));
    EXPECT_TRUE(has(inner("lib-error"), "No cached manifest"));
    show_error(app.document(PageId::Library), "lib-error", ErrorInfo{});
    EXPECT_EQ(inner("lib-error"), "");
    EXPECT_TRUE(visible("lib-error")) << "an OK error empties the box and leaves it shown";
    hide_message(app.document(PageId::Library), "lib-error");
    EXPECT_FALSE(visible("lib-error"));
    EXPECT_TRUE(has(inner("lib-available"), "Could not load the version list"));
    EXPECT_TRUE(has(inner("lib-installed"), "No engines installed yet."));
    click("nav-about");
    EXPECT_EQ(inner("about-version"), "Vantle Launcher 0.1.0");
    EXPECT_TRUE(has(inner("about-body"), "litehtml"));
    EXPECT_TRUE(has(inner("about-body"), "FreeType"));
    EXPECT_FALSE(has(inner("about-body"), "//"));
    EXPECT_EQ(host.error_count(), 0);
}

TEST_F(LauncherAppTest, ResizingLaysPagesOutAgain) {
    start();
    const float wide = element("login-error")->GetContentSize().x;
    app.OnFramebufferSize(800, 500);
    EXPECT_EQ(app.context()->GetDimensions().x, 800);
    EXPECT_LT(element("login-error")->GetContentSize().x, wide - 200);
    app.OnFramebufferSize(0, 0);  // minimised
    app.PollWorker();
    app.Render();
    click("nav-store");
    app.OnFramebufferSize(1024, 640);
    EXPECT_EQ(element("login-error"), nullptr);
    EXPECT_EQ(element("store-listings")->GetContentSize().x, 1024.0f - 2 * 28);
}

// The navigation bar stays one line from the smallest window up, on every page.
TEST_F(LauncherAppTest, TheNavigationBarFitsNarrowWindows) {
    start();
    for (const char* page : {"nav-library", "nav-settings", "nav-about"}) {
        click(page);
        for (const int width : {720, 800, 1024, 1600}) {
            app.OnFramebufferSize(width, 600);
            app.PollWorker();
            for (const char* id : {"nav-library", "nav-downloads", "nav-store", "nav-settings", "nav-about", "nav-login"}) {
                ui::Element* e = element(id);
                ASSERT_NE(e, nullptr) << id;
                EXPECT_LT(e->GetAbsoluteOffset().y + e->GetContentSize().y, 56.0f) << id << " at " << width;
                EXPECT_LT(e->GetAbsoluteOffset().x + e->GetContentSize().x, static_cast<float>(width)) << id;
            }
        }
    }
}

TEST_F(LauncherAppTest, EmailCheckBeforeAnyCodeRequest) {
    start();
    for (const char* email : {"", "user"}) {
        set("login-email", email);
        click("login-send-code");
        EXPECT_TRUE(visible("login-error"));
        EXPECT_EQ(inner("login-error"),
                  "That does not look like an email address. Check it and try again.<br/><span class=\"errcode\">Error "
                  "code: INVALID_EMAIL</span>")
            << email;
    }
    set("login-email", "@");
    click("login-send-code");
    settle();
    // The code request was queued and failed on the worker for want of a token store.
    EXPECT_TRUE(has(app.last_error(), "Secure token storage is unavailable on this machine"));
    EXPECT_TRUE(has(inner("login-error"), "AUTH_OFFLINE"));
}

// Whatever job meets a session the backend ended, the window goes to the
// sign-in page and says why.
TEST_F(LauncherAppTest, AnEndedSessionLeadsToTheSignInPage) {
    start();
    app.ShowPage(PageId::Settings);
    JobResult ended;
    ended.job = jobs::LoadDevices{};
    ended.error = make_error(ErrorCode::SESSION_ENDED, "Your session has ended: it was signed out from another "
                                                      "device, or it expired. Sign in again.");
    app.ApplyResult(ended);
    EXPECT_EQ(app.current_page(), PageId::Login);
    EXPECT_TRUE(visible("login-error"));
    EXPECT_TRUE(has(inner("login-error"), "Your session has ended")) << inner("login-error");
}

TEST_F(LauncherAppTest, StoreSearchSelectAndTabs) {
    start();
    click("nav-store");
    set("store-search", "lantern");
    click("store-search-go");
    EXPECT_TRUE(has(inner("store-listings"), "Drifting Lantern"));
    EXPECT_FALSE(has(inner("store-listings"), "store-item-0"));
    click("store-item-2");  // lands on the text inside the card
    EXPECT_TRUE(has(inner("store-detail"), "Placeholder"));
    click("store-detail-close");
    EXPECT_EQ(inner("store-detail"), "");
    click("store-item-2");
    click("store-tab-plugins");
    EXPECT_EQ(inner("store-detail"), "") << "changing tabs clears the selection";
    EXPECT_TRUE(has(inner("store-listings"), "No listings match that search.")) << "the query stays";
    EXPECT_EQ(element("store-tab-plugins")->GetAttribute("class"), "");
    EXPECT_EQ(element("store-tab-assets")->GetAttribute("class"), "ghost");
    click("store-search-clear");
    EXPECT_EQ(element("store-search")->GetValue(), "");
    EXPECT_TRUE(has(inner("store-listings"), "store-item-4"));
}

TEST_F(LauncherAppTest, SettingsTogglesSavesAndRefusesEmptyReports) {
    start();
    click("nav-settings");
    EXPECT_EQ(inner("set-email"), "Not signed in");
    EXPECT_TRUE(has(inner("set-devices"), "Sign in to see your devices and sessions."));
    EXPECT_TRUE(has(inner("privacy-box"), "elemetry"));
    EXPECT_EQ(element("set-download-dir")->GetValue(), data);

    click("set-telemetry-toggle");
    EXPECT_TRUE(app.telemetry_opt_in());
    EXPECT_EQ(inner("set-telemetry-state"), "ON");
    EXPECT_EQ(inner("set-telemetry-toggle"), "Turn telemetry off");
    bool stored = false;
    load_telemetry_consent(data, stored);
    EXPECT_TRUE(stored);

    // The bandwidth limit by the rules `vantle config set` applies: a bad
    // value is refused beside the field, which keeps it, and nothing changes.
    const struct {
        const char* text;
        std::int64_t saved;  // -1: refused
    } bandwidths[] = {{" 40 ", 40}, {"fast", -1}, {"3O", -1}, {"1.5", -1}, {"-5", -1}, {"250kb", -1}, {"0", 0}};
    std::int64_t in_effect = app.core().config_snapshot().max_bandwidth_kbps;
    for (const auto& b : bandwidths) {
        set("set-bandwidth", b.text);
        click("set-download-save");
        if (b.saved >= 0) in_effect = b.saved;
        EXPECT_EQ(app.core().config_snapshot().max_bandwidth_kbps, in_effect) << b.text;
        EXPECT_EQ(app.core().download_limiter().rate_kbps(), in_effect) << b.text;
        if (b.saved >= 0) {
            EXPECT_EQ(inner("set-download-status"), "Download settings saved.") << b.text;
            EXPECT_FALSE(visible("set-download-error")) << b.text;
        } else {
            EXPECT_TRUE(has(inner("set-download-error"), "takes a whole number")) << b.text;
            EXPECT_FALSE(visible("set-download-status")) << b.text;
            EXPECT_EQ(element("set-bandwidth")->GetValue(), b.text) << "what was typed stays";
        }
    }

    set("report-engine", "");
    set("report-message", "");
    click("report-send");
    EXPECT_TRUE(has(inner("report-error"),
                    "Describe what happened first \xE2\x80\x94 an empty report does not help anyone."));

    const std::string url = app.core().config_snapshot().backend_url;
    set("set-backend-url", "");
    click("set-backend-save");
    EXPECT_EQ(app.core().config_snapshot().backend_url, url) << "an empty URL is refused";
    EXPECT_TRUE(visible("set-backend-error"));
}

// A page drawn again (a worker result, the Downloads refresh) keeps what the
// user is typing; fields they are not in show the settings.
TEST_F(LauncherAppTest, RedrawKeepsTheFieldBeingTyped) {
    start();
    click("nav-settings");
    click("set-bandwidth");
    for (const char c : std::string("123")) app.OnChar(static_cast<unsigned char>(c));
    const std::string typed = element("set-bandwidth")->GetValue();
    ASSERT_NE(typed.find("123"), std::string::npos) << typed;
    set("set-backend-url", "half-typed");
    app.ShowPage(PageId::Settings);  // draws the page again
    EXPECT_EQ(element("set-bandwidth")->GetValue(), typed);
    EXPECT_EQ(element("set-backend-url")->GetValue(), "http://127.0.0.1:9") << "not focused: shows the setting";
}

TEST_F(LauncherAppTest, SettingsShowsAndClearsDownloadedArchives) {
    fs::create_directories(data + "/downloads");
    test::write_file(data + "/downloads/vantle-1.0.0.zip", std::string(2048, 'z'));
    test::write_file(data + "/downloads/vantle-2.0.0.zip.part.0", std::string(1024, 'p'));
    start();
    click("nav-settings");
    EXPECT_TRUE(has(inner("set-cache-size"), "kept for reinstalls: 2.0 KiB")) << inner("set-cache-size");
    EXPECT_TRUE(has(inner("set-cache-size"), "unfinished downloads: 1.0 KiB")) << inner("set-cache-size");
    click("set-cache-clear");
    EXPECT_EQ(inner("set-cache-status"), "Removed 1 downloaded archive (2.0 KiB).");
    // Shown beside the button that asked, not at the top of the page.
    const float below = element("set-cache-status")->GetAbsoluteOffset().y -
                        (element("set-cache-clear")->GetAbsoluteOffset().y + element("set-cache-clear")->GetContentSize().y);
    EXPECT_GE(below, 0.0f);
    EXPECT_LT(below, 80.0f);
    EXPECT_FALSE(fs::exists(data + "/downloads/vantle-1.0.0.zip"));
    EXPECT_TRUE(fs::exists(data + "/downloads/vantle-2.0.0.zip.part.0")) << "a paused download keeps its parts";
    EXPECT_TRUE(has(inner("set-cache-size"), "kept for reinstalls: 0 B")) << inner("set-cache-size");
}

TEST_F(LauncherAppTest, SettingsPageScrollsToTheReportForm) {
    start();
    click("nav-settings");
    ui::ElementDocument* doc = app.document(PageId::Settings);
    EXPECT_GT(doc->max_scroll_top(), 0);
    ui::Element* send = element("report-send");
    EXPECT_GT(send->GetAbsoluteOffset().y, 640.0f);

    // The privacy box scrolls inside itself: over it the wheel leaves the page
    // alone. (The page is moved with the pointer in the right margin, beside the box.)
    app.context()->ProcessMouseMove(1012, 300, 0);
    ui::Element* privacy = element("privacy-box");
    while (privacy->GetAbsoluteOffset().y > 200) app.OnScroll(0, -1);
    const int page_at = doc->scroll_top();
    const ui::Vector2f box = privacy->GetAbsoluteOffset();
    app.context()->ProcessMouseMove(static_cast<int>(box.x) + 40, static_cast<int>(box.y) + 60, 0);
    app.OnScroll(0, -1);
    app.OnScroll(0, -1);
    EXPECT_EQ(doc->scroll_top(), page_at);

    app.context()->ProcessMouseMove(1012, 300, 0);
    for (int i = 0; i < 100; ++i) app.OnScroll(0, -1);
    const float y = send->GetAbsoluteOffset().y;
    EXPECT_GT(y, 0.0f);
    EXPECT_LT(y + send->GetContentSize().y, 640.0f);
    click("report-send");
    EXPECT_TRUE(has(inner("report-error"), "Describe what happened first"));
}

class LauncherLibraryTest : public LauncherAppTest {
protected:
    void install_fake_engine() {
        EngineRegistry registry;
        registry.layout = data;
        registry.upsert({"1.0.0", "linux-x64", "engines/1.0.0", 2048, "2024-05-01", "stable"});
        ErrorInfo error;
        ASSERT_TRUE(registry.save(error));
        fs::create_directories(DataLayout(data).engine("1.0.0") + "/plugins/telemetry");
        ASSERT_TRUE(save_plugin_list(data, "1.0.0", {{"telemetry", "1.0.0", true, "plugins/telemetry"}}, error));
    }
    void give_manifest() {
        Manifest m;
        m.schema_version = 1;
        ManifestVersion v;
        v.version = "1.0.0";
        v.channel = "stable";
        v.platform = "linux-x64";
        v.size_bytes = 1024;
        v.release_date = "2024-03-01";
        v.plugins = {{"telemetry", "Usage Insights", "1.0.0", "t.zip", 10, "", true}};
        m.versions.push_back(v);
        v.version = "1.1.0";
        v.release_date = "2024-06-01";
        m.versions.push_back(v);
        app.core().set_manifest(m);
    }
    // What a run stopped mid-download leaves of 1.1.0: its resume record (400
    // bytes in all) and the chunks that had arrived.
    DataLayout::Partial leave_partial_download(const std::vector<std::string>& chunks) {
        const DataLayout layout(data);
        const DataLayout::Partial files = layout.partial(layout.engine_archive("1.1.0"));
        fs::create_directories(layout.downloads());
        ResumeRecord record;
        record.url = "http://127.0.0.1:9/vantle-1.1.0.zip";
        record.total_bytes = 400;
        record.chunks_done.assign(chunks.size(), false);
        EXPECT_TRUE(save_resume_record(files.resume, record));
        for (std::size_t n = 0; n < chunks.size(); ++n)
            std::ofstream(files.chunk(static_cast<int>(n))) << chunks[n];
        return files;
    }
    PluginList plugins() {
        PluginList list;
        ErrorInfo error;
        EXPECT_TRUE(load_plugin_list(data, "1.0.0", list, error)) << error.message;
        return list;
    }
};

TEST_F(LauncherLibraryTest, PluginsLaunchAndUninstall) {
    install_fake_engine();
    start();
    give_manifest();
    click("nav-library");
    EXPECT_TRUE(has(inner("lib-installed"), "Update available: 1.1.0"));
    click("lib-plugin-toggle-0-telemetry");
    ASSERT_EQ(plugins().size(), 1u);
    EXPECT_FALSE(plugins()[0].enabled);
    EXPECT_TRUE(has(inner("lib-installed"), "installed, disabled"));
    EXPECT_EQ(element("lib-plugin-toggle-0-telemetry")->GetInnerRML(), "Enable");
    click("lib-plugin-uninstall-0-telemetry");
    EXPECT_TRUE(plugins().empty());
    EXPECT_FALSE(fs::exists(DataLayout(data).engine("1.0.0") + "/plugins/telemetry"));
    EXPECT_TRUE(has(inner("lib-installed"), "lib-plugin-install-0-telemetry"));

    click("lib-launch-0");  // the fake engine has no binary
    EXPECT_TRUE(visible("lib-error"));
    EXPECT_FALSE(app.last_error().empty());

    // Uninstalling asks first; the safe answer has the focus, and Escape is a no.
    click("lib-uninstall-0");
    EXPECT_TRUE(visible("ask-box"));
    EXPECT_TRUE(has(inner("ask-text"), "Uninstall Vantle 1.0.0?"));
    EXPECT_EQ(app.context()->GetFocusElement()->GetId(), "ask-no");
    EXPECT_TRUE(app.OnEscape());
    EXPECT_FALSE(visible("ask-box"));
    EXPECT_TRUE(fs::exists(DataLayout(data).engine("1.0.0")));
    click("lib-uninstall-0");
    click("ask-yes");
    EXPECT_FALSE(visible("ask-box"));
    EXPECT_EQ(inner("lib-status"), "Uninstalled Vantle 1.0.0.");
    EXPECT_TRUE(has(inner("lib-installed"), "No engines installed yet."));
    EXPECT_FALSE(fs::exists(DataLayout(data).engine("1.0.0")));
}

TEST_F(LauncherLibraryTest, InstallConfirmation) {
    start();
    give_manifest();
    click("nav-library");
    EXPECT_FALSE(visible("install-confirm"));
    click("lib-install-1");
    EXPECT_TRUE(visible("install-confirm"));
    EXPECT_EQ(inner("install-confirm-text").rfind("Install Vantle 1.1.0 (linux-x64, 1.0 KiB)? It will download, verify "
                                                  "against the manifest, then install. 1.0 KiB to download; ",
                                                  0),
              0u)
        << inner("install-confirm-text");
    EXPECT_TRUE(has(inner("install-confirm-text"), " free."));
    EXPECT_EQ(app.context()->GetFocusElement()->GetId(), "install-confirm-go");
    {
        // Centred over the window.
        ui::Element* card = element("install-confirm");
        const ui::Vector2f at = card->GetAbsoluteOffset();
        const ui::Vector2f size = card->GetContentSize();
        const ui::Vector2i window = app.context()->GetDimensions();
        EXPECT_NEAR(at.x + size.x / 2, window.x / 2.0, 30.0);
        EXPECT_NEAR(at.y + size.y / 2, window.y / 2.0, 12.0);
    }
    // Modal: the page under the backdrop takes no clicks while the dialog is open.
    click("nav-store");
    EXPECT_EQ(app.current_page(), PageId::Library);
    EXPECT_TRUE(visible("install-confirm"));
    EXPECT_EQ(inner("install-telemetry-state"), "off");
    EXPECT_EQ(inner("install-telemetry-toggle"), "Turn on");
    click("install-telemetry-toggle");
    EXPECT_EQ(inner("install-telemetry-state"), "on");
    EXPECT_EQ(inner("install-telemetry-toggle"), "Turn off");
    EXPECT_FALSE(app.telemetry_opt_in()) << "only the panel's choice flips";
    click("install-confirm-cancel");
    EXPECT_FALSE(visible("install-confirm"));

    // A build larger than the disk can take is named as such before anything starts.
    {
        Manifest big = app.core().manifest_snapshot().manifest();
        big.versions[1].size_bytes = std::int64_t{2} << 40;
        app.core().set_manifest(big);
        click("nav-library");
        click("lib-install-1");
        EXPECT_TRUE(has(inner("install-confirm-text"), "it will not fit")) << inner("install-confirm-text");
        EXPECT_TRUE(has(inner("install-confirm-text"), "The download needs about 2080.0 GiB, but only")) << inner("install-confirm-text");
        EXPECT_EQ(app.context()->GetFocusElement()->GetId(), "install-confirm-cancel")
            << "Enter keeps things as they are when it will not fit";
        click("install-confirm-cancel");
    }
    // Signed out, the dialog's button leads to the sign-in, and nothing is queued.
    click("lib-install-0");
    EXPECT_EQ(inner("install-confirm-go"), "Sign in to install");
    click("install-confirm-go");
    EXPECT_EQ(app.current_page(), PageId::Login);
    EXPECT_TRUE(has(inner("login-status"), "Sign in to download engines"));
    settle();
    EXPECT_TRUE(app.core().jobs_snapshot().empty());
}

// Clicks routed by id, fired straight at the elements (hidden ones included),
// for the rows the other tests do not reach by the mouse.
TEST_F(LauncherLibraryTest, RoutingTable) {
    start();
    give_manifest();
    auto fire = [&](PageId page, const std::string& id, const std::string& type = "click") {
        ui::ElementDocument* doc = app.document(page);
        ui::Element* e = doc->GetElementById(id);
        if (!e) {  // an id no page shows now: a stand-in element carries it
            doc->GetElementById("nav-user")->SetInnerRML("<span id=\"" + id + "\">x</span>");
            e = doc->GetElementById(id);
        }
        ASSERT_NE(e, nullptr) << id;
        ui::Event event(type, e);
        app.ProcessEvent(event);
    };
    fire(PageId::Login, "login-goto-library");
    EXPECT_EQ(app.current_page(), PageId::Library);
    fire(PageId::Library, "install-privacy-link");
    EXPECT_EQ(app.current_page(), PageId::Settings);
    EXPECT_GT(app.document(PageId::Settings)->scroll_top(), 0) << "the policy is scrolled into view";
    fire(PageId::Settings, "nav-store", "mouseover");
    EXPECT_EQ(app.current_page(), PageId::Settings) << "only clicks are routed";

    // Signing out without a client still signs out here.
    fire(PageId::Settings, "set-logout");
    settle();
    EXPECT_EQ(app.current_page(), PageId::Login);
    click("nav-settings");
    fire(PageId::Settings, "set-logout-all");
    EXPECT_TRUE(visible("ask-box")) << "signing out everywhere asks first";
    fire(PageId::Settings, "ask-yes");
    settle();
    EXPECT_TRUE(has(inner("set-account-error"), "Not signed in.<br/><span class=\"errcode\">Error code: NOT_SIGNED_IN"));

    app.core().set_devices({{"d1", "Desk", "linux-x64", "today", false}});
    fire(PageId::Settings, "set-device-revoke-1");  // out of range: nothing
    app.ShowPage(PageId::Settings);
    fire(PageId::Settings, "set-device-revoke-0");
    EXPECT_TRUE(visible("ask-box")) << "revoking another device asks first";
    EXPECT_TRUE(has(inner("ask-text"), "Revoke Desk?")) << inner("ask-text");
    fire(PageId::Settings, "ask-yes");
    settle();
    EXPECT_EQ(app.last_error(), "Not signed in.");

    // Resume and retry queue the install again; signed out, the flow says why.
    {
        DownloadJob failed;
        failed.kind = DownloadKind::Engine;
        failed.title = "Vantle 1.0.0";
        failed.engine_version = "1.0.0";
        failed.state = DownloadState::Failed;
        app.core().add_download(failed);
        failed.state = DownloadState::Paused;
        app.core().add_download(failed);
    }
    click("nav-downloads");
    fire(PageId::Downloads, "dl-pause-7");  // no transfer: nothing
    fire(PageId::Downloads, "dl-retry-0");
    settle();
    EXPECT_TRUE(has(inner("dl-error"), "Sign in before downloading"));
    hide_message(app.document(PageId::Downloads), "dl-error");
    fire(PageId::Downloads, "dl-resume-1");
    settle();
    EXPECT_TRUE(has(inner("dl-error"), "Sign in before downloading"));
    EXPECT_EQ(app.core().jobs_snapshot()[1].state, DownloadState::Paused) << "the resumed card keeps its state";
    fire(PageId::Downloads, "dl-retry-x");
    fire(PageId::Downloads, "dl-resume-99");
    fire(PageId::Library, "lib-launch-abc");
    fire(PageId::Library, "lib-plugin-explode-0-telemetry");
    settle();
    EXPECT_EQ(app.current_page(), PageId::Downloads);
}

TEST_F(LauncherLibraryTest, CancellingAPausedJobRemovesItsPartialDownload) {
    start();
    give_manifest();
    const std::string downloads = data + "/downloads";
    const std::string part = downloads + "/vantle-1.0.0.zip.part";
    for (const std::string& f : {part, part + ".0", part + ".1", downloads + "/vantle-1.0.0.zip.resume.json"})
        std::ofstream(f) << "partial";
    {
        DownloadJob job;
        job.kind = DownloadKind::Engine;
        job.title = "Vantle 1.0.0";
        job.engine_version = "1.0.0";
        job.state = DownloadState::Paused;
        job.progress.downloaded_bytes = 100;
        job.progress.total_bytes = 400;
        app.core().add_download(job);
    }
    click("nav-downloads");
    EXPECT_FALSE(visible("dl-empty"));
    EXPECT_TRUE(has(inner("dl-list"), "dl-resume-0"));
    {
        // Another process downloading the same archive keeps its pieces.
        FileLock other;
        ASSERT_EQ(other.try_lock(downloads + "/vantle-1.0.0.zip.lock"), FileLock::Result::Taken);
        click("dl-cancel-0");
        // What arrived is lost by a cancel, so the window asks; keeping it is the focused answer.
        ASSERT_TRUE(visible("ask-box"));
        EXPECT_TRUE(has(inner("ask-text"), "100 B downloaded so far are deleted")) << inner("ask-text");
        click("ask-yes");
        EXPECT_EQ(app.core().jobs_snapshot()[0].state, DownloadState::Paused);
        EXPECT_TRUE(has(inner("dl-list"), "Another Vantle process is downloading")) << inner("dl-list");
        EXPECT_TRUE(fs::exists(part + ".0"));
    }
    click("dl-cancel-0");
    click("ask-yes");
    EXPECT_EQ(app.core().jobs_snapshot()[0].state, DownloadState::Cancelled);
    for (const auto& left : fs::directory_iterator(downloads))
        EXPECT_EQ(left.path().extension(), ".lock") << left.path() << ": only the lock, which always stays";
    EXPECT_TRUE(has(inner("dl-list"), ">Cancelled</div>"));
    EXPECT_FALSE(has(inner("dl-list"), "dl-resume-0"));

    // Finished cards go with "Clear finished"; a new download's card comes first.
    DownloadJob next;
    next.title = "Vantle 1.1.0";
    next.engine_version = "1.1.0";
    next.state = DownloadState::Paused;
    app.core().add_download(next);
    app.render_downloads();
    const std::string both = inner("dl-list");
    EXPECT_LT(both.find("Vantle 1.1.0"), both.find("Vantle 1.0.0")) << "newest first: " << both;
    click("dl-clear-finished");
    EXPECT_FALSE(has(inner("dl-list"), "Vantle 1.0.0")) << inner("dl-list");
    EXPECT_TRUE(has(inner("dl-list"), "Vantle 1.1.0"));
    EXPECT_FALSE(has(inner("dl-overall"), "dl-clear-finished")) << "nothing finished is left to clear";
}

}  // namespace

namespace {

// A download the last run left unfinished (the window closed mid-download) is
// listed as paused at the next start, and Resume keeps what it was started with.
TEST_F(LauncherLibraryTest, AnInterruptedDownloadIsListedAndResumesWithItsChoices) {
    const DataLayout::Partial files = leave_partial_download({std::string(100, 'x'), std::string(50, 'y')});
    std::ofstream(files.choices) << R"({"telemetry": true})";
    start();
    give_manifest();

    const auto listed = app.core().jobs_snapshot();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].title, "Vantle 1.1.0");
    EXPECT_EQ(listed[0].state, DownloadState::Paused);
    EXPECT_EQ(listed[0].progress.downloaded_bytes, 150);
    EXPECT_EQ(listed[0].progress.total_bytes, 400);
    EXPECT_TRUE(listed[0].telemetry);
    click("nav-downloads");
    EXPECT_TRUE(has(inner("dl-list"), "dl-resume-0"));

    click("dl-resume-0");
    settle();  // signed out here, so the resumed job stops at once: it is what was asked that counts
    const auto after = app.core().jobs_snapshot();
    ASSERT_EQ(after.size(), 2u);
    EXPECT_EQ(after[1].engine_version, "1.1.0");
    EXPECT_TRUE(after[1].telemetry) << "Resume keeps the telemetry plugin asked for";
}

}  // namespace

namespace {

// Settings write down what was chosen there, and only that: a data root or a
// backend given on the command line for one run never reaches config.json,
// while a download location chosen in Settings is the next start's.
TEST_F(LauncherAppTest, TheDownloadLocationSticksAndOverridesStayUnwritten) {
    start();
    const std::string config_file = home / "share/VantleLauncher/config.json";
    click("nav-settings");
    set("set-bandwidth", "40");
    click("set-download-save");
    std::string saved = test::read_file(config_file);
    EXPECT_TRUE(has(saved, "\"max_bandwidth_kbps\": 40")) << saved;
    EXPECT_FALSE(has(saved, "127.0.0.1:9")) << saved;
    EXPECT_FALSE(has(saved, "data_root")) << saved;

    const std::string elsewhere = home / "games";
    set("set-download-dir", elsewhere);
    click("set-download-save");
    saved = test::read_file(config_file);
    EXPECT_TRUE(has(saved, "\"data_root\": \"" + elsewhere + "\"")) << saved;
    app.Shutdown();

    LauncherApp next;
    ASSERT_TRUE(next.Initialise(renderer, host, 1024, 640, {"", "", "http://127.0.0.1:9"}));
    EXPECT_EQ(next.core().layout().root(), elsewhere);
    next.Shutdown();
}

// A config.json the launcher cannot read is never saved over: the window
// says so and leaves it for the user to mend, as `vantle config set` does.
TEST_F(LauncherAppTest, SettingsNeverSaveOverAnUnreadableConfigFile) {
    const std::string config_file = home / "share/VantleLauncher/config.json";
    const std::string broken = "{\"base_url\": \"https://backend.studio.example\", ";  // cut short by hand
    fs::create_directories(home / "share/VantleLauncher");
    test::write_file(config_file, broken);
    start();
    click("nav-settings");
    set("set-bandwidth", "40");
    click("set-download-save");
    EXPECT_TRUE(has(inner("set-download-error"), "cannot be read")) << inner("set-download-error");
    EXPECT_TRUE(has(inner("set-download-error"), "nothing was saved")) << inner("set-download-error");
    set("set-backend-url", "http://127.0.0.1:9");
    click("set-backend-save");
    EXPECT_EQ(test::read_file(config_file), broken);
}

}  // namespace

namespace {

// A whole installed engine under `root`, as an install leaves it.
void plant_engine(const std::string& root, const std::string& version) {
    const std::string folder = DataLayout(root).engine(version);
    fs::create_directories(folder + "/bin");
    test::write_file(folder + "/README.txt", "Vantle " + version);
    const InstalledEngine entry{version, "linux-x64", DataLayout::engine_entry(version), 1000, "2026-12-16T11:49:27Z",
                                "stable"};
    ErrorInfo e;
    ASSERT_FALSE(write_completion_marker(folder, entry).is_error());
    EngineRegistry registry;
    registry.layout = root;
    ASSERT_TRUE(registry.load(e));
    registry.upsert(entry);
    ASSERT_TRUE(registry.save(e)) << e.message;
}

// The installed engines follow a new download location when the user says
// so, each listed where it is throughout.
TEST_F(LauncherAppTest, EnginesMoveWithTheDownloadLocation) {
    plant_engine(data, "1.0.0");
    plant_engine(data, "2.0.0");
    start();
    const std::string elsewhere = home / "games";
    click("nav-settings");
    set("set-download-dir", elsewhere);
    click("set-download-save");
    ASSERT_TRUE(visible("move-confirm"));
    EXPECT_TRUE(has(inner("move-confirm-text"), "The 2 engines installed in " + data));
    click("set-move-cancel");
    EXPECT_FALSE(app.dialog_open());
    EXPECT_EQ(app.core().layout().root(), data) << "Cancel changes nothing";

    // The old root's writers' lock held elsewhere: the move waits at its first step.
    FileLock writers;
    ASSERT_EQ(writers.try_lock(DataLayout(data).writer_lock()), FileLock::Result::Taken);
    click("set-download-save");
    ASSERT_TRUE(visible("move-confirm"));
    click("set-move-go");
    EXPECT_FALSE(app.dialog_open());
    EXPECT_EQ(app.core().layout().root(), elsewhere);
    click("nav-library");
    ASSERT_TRUE(shown_soon([&] { return has(inner("lib-moving"), "Vantle 2.0.0"); })) << inner("lib-moving");
    EXPECT_TRUE(has(inner("lib-moving"), "In " + data + ", moving to " + elsewhere)) << inner("lib-moving");
    EXPECT_TRUE(has(inner("lib-moving"), "Vantle 2.0.0"));
    writers.release();
    settle();
    EXPECT_EQ(inner("lib-moving"), "");
    EXPECT_TRUE(has(inner("lib-installed"), "Vantle 1.0.0"));
    EXPECT_TRUE(has(inner("lib-installed"), "lib-launch-1"));
    EXPECT_TRUE(has(inner("lib-status"), "Moved 2 engines to " + elsewhere)) << inner("lib-status");
    EXPECT_EQ(test::read_file(elsewhere + "/engines/2.0.0/README.txt"), "Vantle 2.0.0");
    EXPECT_FALSE(fs::exists(data + "/engines/1.0.0"));
    EXPECT_FALSE(fs::exists(DataLayout(elsewhere).move_record()));
}

TEST_F(LauncherAppTest, EnginesLeftBehindStayWhereTheyAre) {
    plant_engine(data, "1.0.0");
    start();
    const std::string elsewhere = home / "games";
    click("nav-settings");
    set("set-download-dir", elsewhere);
    click("set-download-save");
    click("set-move-leave");
    settle();
    EXPECT_EQ(app.core().layout().root(), elsewhere);
    EXPECT_TRUE(has(inner("set-download-status"), "stay there")) << inner("set-download-status");
    EXPECT_TRUE(fs::exists(data + "/engines/1.0.0/README.txt"));
    EXPECT_TRUE(app.core().installed().engines.empty());
}

// A move the launcher closed on goes on at the next start.
TEST_F(LauncherAppTest, AMoveCutShortGoesOnAtTheNextStart) {
    const std::string old_root = home / "old";
    plant_engine(old_root, "1.0.0");
    fs::create_directories(data);
    ErrorInfo e;
    ASSERT_TRUE(write_move_record(data, old_root, e)) << e.message;
    start();
    settle();
    EXPECT_TRUE(fs::exists(data + "/engines/1.0.0/README.txt"));
    EXPECT_FALSE(fs::exists(old_root + "/engines/1.0.0"));
    ASSERT_EQ(app.core().installed().engines.size(), 1u);
    EXPECT_FALSE(fs::exists(DataLayout(data).move_record()));
}

}  // namespace

namespace {

// A notice belongs to the state it describes: it goes when that state does,
// and a section never shows a failure and a success at once.
TEST_F(LauncherLibraryTest, NoticesGoWithTheStateTheyDescribe) {
    start();  // the first manifest refresh fails: nothing answers at the backend's address
    app.ShowPage(PageId::Library);
    ASSERT_TRUE(visible("lib-error"));
    give_manifest();
    JobResult loaded;
    loaded.job = jobs::RefreshManifest{};
    loaded.ok = true;
    app.ApplyResult(loaded);
    EXPECT_FALSE(visible("lib-error")) << "the version list loads now: " << inner("lib-error");

    // Something else said since is not the manifest's to take away.
    JobResult failed;
    failed.job = jobs::RefreshManifest{};
    failed.error = make_error(ErrorCode::NET_OFFLINE, "Could not reach the backend.");
    app.ApplyResult(failed);
    JobResult install_failed;
    install_failed.job = jobs::InstallEngine{};
    install_failed.error = make_error(ErrorCode::DISK_FULL, "The disk is full.");
    app.ApplyResult(install_failed);
    app.ApplyResult(loaded);
    EXPECT_TRUE(has(inner("lib-error"), "The disk is full")) << inner("lib-error");

    // A success replaces the section's failure, and a failure its success.
    show_status(app.document(PageId::Library), "lib-status", "Launched Vantle 1.0.0.");
    EXPECT_TRUE(visible("lib-status"));
    EXPECT_FALSE(visible("lib-error"));
    show_error(app.document(PageId::Library), "lib-error", make_error(ErrorCode::UNKNOWN, "It went wrong."));
    EXPECT_FALSE(visible("lib-status"));
}

TEST_F(LauncherLibraryTest, DownloadPausedGoesWhenTheDownloadResumes) {
    leave_partial_download({std::string(100, 'x')});
    start();
    give_manifest();
    click("nav-downloads");
    JobResult paused;
    paused.job = jobs::InstallEngine{};
    paused.end = JobEnd::Paused;
    app.ApplyResult(paused);
    ASSERT_TRUE(has(inner("dl-status"), "Download paused")) << inner("dl-status");
    EXPECT_TRUE(visible("dl-status"));

    click("dl-resume-0");
    app.PollWorker();
    app.render_downloads();
    EXPECT_FALSE(visible("dl-status") && has(inner("dl-status"), "paused")) << "stale: " << inner("dl-status");
    settle();
}

}  // namespace

namespace {

// "Update available" offers the update: the newer version with the plugins
// the installed one has, then the offer to remove the older one, keeping it
// the focused answer.
TEST_F(LauncherLibraryTest, UpdateInstallsTheNewerVersionAndOffersToRemoveTheOlder) {
    install_fake_engine();  // 1.0.0 with the telemetry plugin
    start();
    give_manifest();  // 1.0.0 and 1.1.0
    click("nav-library");
    ASSERT_TRUE(has(inner("lib-installed"), "id=\"lib-update-0\">Update to 1.1.0<")) << inner("lib-installed");
    click("lib-update-0");
    EXPECT_EQ(app.current_page(), PageId::Downloads);

    JobResult installed;
    ManifestVersion newer;
    newer.version = "1.1.0";
    installed.job = jobs::InstallEngine{newer, true};
    installed.ok = true;
    installed.end = JobEnd::Complete;
    app.ApplyResult(installed);
    ASSERT_TRUE(visible("ask-box"));
    EXPECT_TRUE(has(inner("ask-text"), "Remove Vantle 1.0.0")) << inner("ask-text");
    EXPECT_EQ(app.context()->GetFocusElement()->GetId(), "ask-no") << "keeping the older engine is what Enter does";
    click("ask-yes");
    EXPECT_FALSE(fs::exists(DataLayout(data).engine("1.0.0")));
    settle();
    const auto jobs = app.core().jobs_snapshot();
    ASSERT_FALSE(jobs.empty());
    EXPECT_EQ(jobs.front().engine_version, "1.1.0");
    EXPECT_TRUE(jobs.front().telemetry) << "the telemetry plugin the older engine has comes along";

    // With the newer version installed, the older one's card offers no update.
    EngineRegistry registry = app.core().reload_installed();
    registry.upsert({"1.0.0", "linux-x64", "engines/1.0.0", 2048, "2024-05-01", "stable"});
    registry.upsert({"1.1.0", "linux-x64", "engines/1.1.0", 2048, "2024-07-01", "stable"});
    ErrorInfo error;
    ASSERT_TRUE(registry.save(error)) << error.message;
    click("nav-library");
    EXPECT_FALSE(has(inner("lib-installed"), "lib-update-")) << inner("lib-installed");
}

}  // namespace

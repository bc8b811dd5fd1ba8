// The launcher end to end, as a user drives it: the real window under Xvfb,
// real X input events (XTest) for every click and key, the development
// backend, nginx as the file host and a private keyring.
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "core/file_lock.h"
#include "install/resume_record.h"
#include "window/smoke_test.h"
#include "window/window.h"
#include "support/dev_backend.h"
#include "support/nginx.h"
#include "support/temp_dir.h"
#include "x_input.h"

namespace {

using namespace vantle;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* kEmail = "player@example.com";

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class LauncherEndToEnd : public ::testing::Test {
protected:
    LauncherEndToEnd()
        : nginx(backend_data / "files"), backend({"--data", backend_data.path(), "--files-url", nginx.url()}) {}

    void SetUp() override {
        ASSERT_TRUE(nginx.running());
        ASSERT_TRUE(backend.running());
        ::setenv("XDG_DATA_HOME", (home / "share").c_str(), 1);
        ::setenv("VANTLE_ENGINE_MARKER", (home / "engine-ran").c_str(), 1);
        ::unsetenv("APPDATA");
        // One folder per test, so each keeps its screenshots.
        shots = fs::path(VANTLE_E2E_SCREENS) / ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::remove_all(shots);
        fs::create_directories(shots);
        // These flows follow chunked downloads (paused, resumed, cancelled);
        // an update made from the version before is followed on its own below.
        fs::create_directories(home / "share/VantleLauncher");
        test::write_file(home / "share/VantleLauncher/config.json", "{\"reuse_earlier_versions\": false}\n");
        open();
    }
    void sign_in() {
        click("login-email");
        type(kEmail);
        click("login-send-code");
        ASSERT_TRUE(pump_until([&] { return visible("login-code-row"); })) << inner("login-error");
        click("login-code");
        type(backend.last_code(kEmail));
        click("login-verify");
        ASSERT_TRUE(pump_until([&] { return app().current_page() == PageId::Library; })) << inner("login-error");
    }
    void TearDown() override {
        if (window) window->close();
    }

    void open() {
        StartupValues values;
        values.data_root = data;
        values.backend_url = backend.url();
        window = std::make_unique<LauncherWindow>();
        ASSERT_EQ(window->open(values), 0);
        desktop.attach(window->handle());
        pump_for(0.3);
    }
    void reopen() {
        window->close();
        window.reset();
        open();
    }

    LauncherApp& app() { return window->app(); }

    void pump_for(double seconds) {
        const auto end = Clock::now() + std::chrono::duration<double>(seconds);
        while (Clock::now() < end) {
            window->frame(false);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    bool pump_until(const std::function<bool()>& done, double seconds = 30) {
        const auto end = Clock::now() + std::chrono::duration<double>(seconds);
        while (Clock::now() < end) {
            window->frame(false);
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return done();
    }

    ui::Element* element(const std::string& id) {
        // In the open dialog first, then on the page.
        if (app().dialog_open())
            if (ui::Element* e = app().dialog()->GetElementById(id)) return e;
        ui::ElementDocument* doc = app().document(app().current_page());
        return doc ? doc->GetElementById(id) : nullptr;
    }
    std::string inner(const std::string& id) {
        ui::Element* e = element(id);
        return e ? e->GetInnerRML() : std::string("<missing>");
    }
    bool visible(const std::string& id) {
        ui::Element* e = element(id);
        return e && e->GetProperty("display") != "none";
    }

    // Scrolls the page with the wheel until the element is in view, then
    // clicks its centre with the left button.
    void click(const std::string& id) {
        ASSERT_NE(element(id), nullptr) << "no element " << id;
        for (int i = 0; i < 80; ++i) {
            // Looked up again each time: pages replace their markup as they refresh.
            ui::Element* e = element(id);
            ASSERT_NE(e, nullptr) << "element " << id << " went away";
            const float top = e->GetAbsoluteOffset().y;
            const float bottom = top + e->GetContentSize().y;
            if (top >= 60 && bottom <= 620) break;
            desktop.move_to(1012, 320);
            desktop.click(bottom > 620 ? 5 : 4);
            pump_for(0.03);
        }
        ui::Element* e = element(id);
        ASSERT_NE(e, nullptr) << "element " << id << " went away";
        const ui::Vector2f at = e->GetAbsoluteOffset();
        const ui::Vector2f size = e->GetContentSize();
        desktop.move_to(static_cast<int>(at.x + size.x / 2), static_cast<int>(at.y + size.y / 2));
        pump_for(0.05);
        desktop.click(1);
        pump_for(0.1);
    }
    void type(const std::string& text) {
        for (char c : text) desktop.type_char(c);
        pump_for(0.1);
    }
    void replace_text(const std::string& id, const std::string& text) {
        click(id);
        for (int i = 0; i < 80; ++i) desktop.delete_key();
        for (int i = 0; i < 80; ++i) desktop.backspace();
        type(text);
        EXPECT_TRUE(pump_until([&] { return element(id)->GetValue() == text; }, 5)) << element(id)->GetValue();
    }
    void shot(const std::string& name) {
        app().Render();
        std::vector<std::uint8_t> pixels;
        ASSERT_TRUE(window->renderer().ReadPixels(pixels));
        ++shot_count;
        std::ostringstream file;
        file << (shots / "").string() << (shot_count < 10 ? "0" : "") << shot_count << "-" << name << ".png";
        EXPECT_TRUE(write_png(file.str(), pixels, window->renderer().width(), window->renderer().height())) << file.str();
    }
    std::vector<DownloadJob> jobs() { return app().core().jobs_snapshot(); }
    bool last_job_is(const std::string& title, DownloadState state) {
        const auto all = jobs();
        for (auto it = all.rbegin(); it != all.rend(); ++it)
            if (it->title == title) return it->state == state;
        return false;
    }
    int last_job_index(const std::string& title) {
        const auto all = jobs();
        for (int i = static_cast<int>(all.size()) - 1; i >= 0; --i)
            if (all[static_cast<std::size_t>(i)].title == title) return i;
        return -1;
    }
    void set_bandwidth(const std::string& kbps) {
        click("nav-settings");
        replace_text("set-bandwidth", kbps);
        click("set-download-save");
        EXPECT_EQ(inner("set-download-status"), "Download settings saved.");
    }
    // Installs an available version through the confirmation panel.
    void start_install(int available_index, bool telemetry) {
        click("nav-library");
        click("lib-install-" + std::to_string(available_index));
        ASSERT_TRUE(visible("install-confirm"));
        if (app().telemetry_opt_in() != telemetry) click("install-telemetry-toggle");
        click("install-confirm-go");
        ASSERT_EQ(app().current_page(), PageId::Downloads);
    }
    // What the unfinished download of `archive` has received, as its resume record says.
    std::uintmax_t partial_bytes(const std::string& archive) {
        ResumeRecord record;
        if (!load_resume_record(data + "/downloads/" + archive + ".resume.json", record) || !record.bytes_in_part) return 0;
        std::uintmax_t total = 0;
        for (const std::int64_t bytes : *record.bytes_in_part) total += static_cast<std::uintmax_t>(std::max<std::int64_t>(0, bytes));
        return total;
    }

    test::TempDir home;
    test::TempDir shm{"/dev/shm"};  // another file system
    test::TempDir backend_data;
    std::string data = home / "data";
    test::Nginx nginx;
    test::DevBackend backend;
    std::unique_ptr<LauncherWindow> window;
    test::XInput desktop;
    fs::path shots;
    int shot_count = 0;
};

TEST_F(LauncherEndToEnd, SignInInstallLaunchPauseResumeCancelOfflineSignOut) {
    // Signed out at first start: the sign-in page.
    ASSERT_EQ(app().current_page(), PageId::Login);
    ASSERT_TRUE(app().has_backend()) << app().startup_warning();
    EXPECT_FALSE(visible("login-code-row"));
    shot("sign-in");

    click("login-email");
    type(kEmail);
    ASSERT_EQ(element("login-email")->GetValue(), kEmail);
    click("login-send-code");
    ASSERT_TRUE(pump_until([&] { return visible("login-code-row"); })) << inner("login-error");
    EXPECT_EQ(inner("login-status"), "Code sent. Check your inbox \xE2\x80\x94 it expires in 10 minutes.");
    shot("code-sent");
    click("login-code");
    type(backend.last_code(kEmail));
    click("login-verify");
    ASSERT_TRUE(pump_until([&] { return app().current_page() == PageId::Library; })) << inner("login-error");
    ASSERT_TRUE(pump_until([&] { return has(inner("lib-available"), "lib-install-0"); }));
    EXPECT_EQ(inner("nav-user"), kEmail);
    // Half a laptop screen: the bar stays one line over the page. (The
    // window's minimum size is the window manager's to keep; Xvfb has none.)
    glfwSetWindowSize(window->handle(), 800, 600);
    ASSERT_TRUE(pump_until([&] { return app().context()->GetDimensions().x == 800; }, 5));
    EXPECT_LT(element("nav-settings")->GetAbsoluteOffset().y, 56.0f);
    shot("narrow");
    // A large monitor: the page keeps a readable measure, the bar one line.
    glfwSetWindowSize(window->handle(), 1600, 1000);
    ASSERT_TRUE(pump_until([&] { return app().context()->GetDimensions().x == 1600; }, 5));
    EXPECT_LT(element("nav-settings")->GetAbsoluteOffset().y, 56.0f);
    shot("wide");
    glfwSetWindowSize(window->handle(), 1024, 640);
    ASSERT_TRUE(pump_until([&] { return app().context()->GetDimensions().x == 1024; }, 5));
    EXPECT_EQ(inner("nav-login"), "Account");
    shot("library");

    // Install 1.0.0 with telemetry on: the engine, then its telemetry plugin.
    click("lib-install-0");
    EXPECT_TRUE(visible("install-confirm"));
    EXPECT_EQ(inner("install-telemetry-state"), "off");
    EXPECT_EQ(inner("install-telemetry-toggle"), "Turn on");
    click("install-telemetry-toggle");
    EXPECT_EQ(inner("install-telemetry-state"), "on");
    EXPECT_EQ(inner("install-telemetry-toggle"), "Turn off");
    shot("install-confirm");
    click("install-confirm-go");
    EXPECT_EQ(app().current_page(), PageId::Downloads);
    EXPECT_TRUE(app().telemetry_opt_in());
    ASSERT_TRUE(pump_until([&] {
        return last_job_is("Vantle 1.0.0", DownloadState::Complete) && jobs().size() == 2 &&
               jobs()[1].state == DownloadState::Complete;
    })) << inner("dl-list") << inner("dl-error");
    pump_for(0.4);  // the page's own refresh
    EXPECT_TRUE(has(inner("dl-overall"), "Overall: 100%"));
    EXPECT_TRUE(has(inner("dl-list"), "Complete \xC2\xB7"));
    shot("downloads-complete");

    click("nav-library");
    EXPECT_TRUE(has(inner("lib-installed"), "Vantle 1.0.0"));
    EXPECT_TRUE(has(inner("lib-installed"), "installed, enabled"));
    EXPECT_TRUE(has(inner("lib-available"), ">Installed</span>"));
    shot("library-installed");

    click("lib-launch-0");
    EXPECT_EQ(inner("lib-status"), "Launched Vantle 1.0.0.");
    ASSERT_TRUE(pump_until([&] { return fs::exists(home / "engine-ran"); }, 10)) << inner("lib-error");

    click("lib-plugin-toggle-0-telemetry");
    EXPECT_TRUE(has(inner("lib-installed"), "installed, disabled"));
    click("lib-plugin-uninstall-0-telemetry");
    EXPECT_TRUE(has(inner("lib-installed"), "lib-plugin-install-0-telemetry"));
    shot("plugin-removed");

    // A slowed download paused, then resumed from its chunks at full speed.
    set_bandwidth("40");
    start_install(1, false);
    ASSERT_TRUE(pump_until([&] {
        const int n = last_job_index("Vantle 1.1.0");
        return n >= 0 && jobs()[static_cast<std::size_t>(n)].progress.downloaded_bytes > 40'000;
    })) << inner("dl-list");
    pump_for(0.3);
    const int paused_card = last_job_index("Vantle 1.1.0");
    shot("downloading");
    ASSERT_NE(element("dl-pause-" + std::to_string(paused_card)), nullptr)
        << inner("dl-list") << " state " << static_cast<int>(jobs()[static_cast<std::size_t>(paused_card)].state);
    click("dl-pause-" + std::to_string(paused_card));
    ASSERT_TRUE(pump_until([&] { return last_job_is("Vantle 1.1.0", DownloadState::Paused); }));
    pump_for(0.4);
    EXPECT_TRUE(has(inner("dl-list"), "dl-resume-" + std::to_string(paused_card)));
    const std::uintmax_t kept = partial_bytes("vantle-1.1.0.zip");
    EXPECT_GT(kept, 0u);
    EXPECT_EQ(static_cast<std::uintmax_t>(jobs()[static_cast<std::size_t>(paused_card)].progress.downloaded_bytes), kept)
        << "a paused card shows what is on disk";
    shot("paused");
    // A bandwidth that is no number is refused beside its field, which keeps it.
    click("nav-settings");
    replace_text("set-bandwidth", "fast");
    click("set-download-save");
    EXPECT_TRUE(visible("set-download-error"));
    EXPECT_EQ(element("set-bandwidth")->GetValue(), "fast");
    EXPECT_EQ(app().core().config_snapshot().max_bandwidth_kbps, 40);
    shot("bandwidth-refused");
    set_bandwidth("0");
    click("nav-downloads");
    click("dl-resume-" + std::to_string(paused_card));
    ASSERT_TRUE(pump_until([&] { return last_job_is("Vantle 1.1.0", DownloadState::Complete); }))
        << inner("dl-list");
    // The resumed run asked for the rest of a chunk, not for the chunk again.
    const std::regex range("GET /vantle-1\\.1\\.0-linux-x64\\.zip \\[bytes=(\\d+)-(\\d+)\\] 206");
    const std::string log = nginx.access_log();
    std::set<long long> starts;
    for (auto it = std::sregex_iterator(log.begin(), log.end(), range); it != std::sregex_iterator(); ++it)
        starts.insert(std::stoll((*it)[1]));
    const auto size = static_cast<long long>(fs::file_size(backend_data / "files/vantle-1.1.0-linux-x64.zip"));
    const long long chunk = (size + 5) / 6;
    bool continued = false;
    for (long long s : starts) continued = continued || (s % chunk != 0);
    EXPECT_TRUE(continued) << log;
    pump_for(0.4);
    shot("resumed-complete");

    // A paused download cancelled: its card says so and its partial files go.
    set_bandwidth("40");
    start_install(2, false);
    ASSERT_TRUE(pump_until([&] {
        const int n = last_job_index("Vantle 1.2.0-beta");
        return n >= 0 && jobs()[static_cast<std::size_t>(n)].progress.downloaded_bytes > 20'000;
    }));
    pump_for(0.3);  // the Downloads page redraws its cards four times a second
    const int beta = last_job_index("Vantle 1.2.0-beta");
    click("dl-pause-" + std::to_string(beta));
    ASSERT_TRUE(pump_until([&] { return last_job_is("Vantle 1.2.0-beta", DownloadState::Paused); }));
    pump_for(0.4);
    EXPECT_GT(partial_bytes("vantle-1.2.0-beta.zip"), 0u);
    click("dl-cancel-" + std::to_string(beta));
    ASSERT_TRUE(visible("ask-box")) << "a cancel that loses downloaded bytes asks first";
    click("ask-yes");
    ASSERT_TRUE(pump_until([&] { return last_job_is("Vantle 1.2.0-beta", DownloadState::Cancelled); }));
    EXPECT_EQ(partial_bytes("vantle-1.2.0-beta.zip"), 0u);
    EXPECT_FALSE(fs::exists(data + "/downloads/vantle-1.2.0-beta.zip.resume.json"));
    pump_for(0.4);
    EXPECT_TRUE(has(inner("dl-list"), ">Cancelled</div>"));
    shot("cancelled");
    set_bandwidth("0");

    click("nav-library");
    click("lib-uninstall-0");
    ASSERT_TRUE(visible("ask-box"));
    shot("uninstall-asks");
    click("ask-yes");
    EXPECT_EQ(inner("lib-status").rfind("Uninstalled Vantle 1.0.0. Its downloaded archive (", 0), 0u) << inner("lib-status");
    EXPECT_TRUE(has(inner("lib-status"), "is kept for a reinstall"));
    EXPECT_FALSE(fs::exists(data + "/engines/1.0.0"));

    // Sign out everywhere from Settings: back on the sign-in page.
    click("nav-settings");
    ASSERT_TRUE(pump_until([&] { return has(inner("set-devices"), "this device"); })) << inner("set-devices-error");
    click("set-logout-all");
    ASSERT_TRUE(visible("ask-box"));
    click("ask-yes");
    ASSERT_TRUE(pump_until([&] { return app().current_page() == PageId::Login; })) << inner("set-account-error");
    EXPECT_EQ(inner("nav-login"), "Sign in");
    EXPECT_EQ(inner("nav-user"), "");
    shot("signed-out");
    // Nothing of the account stays on show.
    EXPECT_FALSE(visible("login-code-row"));
    EXPECT_FALSE(visible("login-status")) << inner("login-status");
    EXPECT_EQ(element("login-code")->GetValue(), "");
    EXPECT_EQ(app().document(PageId::Settings)->GetElementById("set-logout-all")->GetProperty("display"), "none");
    EXPECT_TRUE(has(app().document(PageId::Settings)->GetElementById("set-account-status")->GetInnerRML(),
                    "Signed out everywhere (1 device(s) revoked)."));

    // Without the backend a restarted launcher lists the cached versions.
    backend.stop();
    ASSERT_NO_FATAL_FAILURE(reopen());
    EXPECT_EQ(app().current_page(), PageId::Login);
    click("nav-library");
    ASSERT_TRUE(pump_until([&] { return has(inner("lib-available"), "Vantle 1.1.0"); }));
    EXPECT_FALSE(visible("lib-error"));
    EXPECT_TRUE(has(inner("lib-installed"), "Vantle 1.1.0"));
    shot("offline-cached-manifest");
    EXPECT_EQ(window->host().error_count(), 0);
}

// The same user without a mouse for the sign-in and the install, and a
// window closed in the middle of a download: nothing is lost, and the next
// start offers to resume it with the choices it began with.
TEST_F(LauncherEndToEnd, KeyboardSignInAndADownloadThatOutlivesItsWindow) {
    ASSERT_EQ(app().current_page(), PageId::Login);
    auto focused = [&] {
        ui::Element* e = app().context()->GetFocusElement();
        return e ? e->GetId() : std::string();
    };
    EXPECT_EQ(focused(), "login-email") << "the sign-in page starts in its field";
    // Escape in a field leaves the field, keeping what was typed; it never quits.
    type("half");
    desktop.escape();
    pump_for(0.1);
    EXPECT_EQ(focused(), "");
    EXPECT_FALSE(window->should_close());
    EXPECT_EQ(element("login-email")->GetValue(), "half");
    desktop.escape();
    pump_for(0.1);
    EXPECT_FALSE(window->should_close()) << "Escape with nothing to close does nothing";
    replace_text("login-email", "");
    type(std::string("  ") + kEmail + " ");
    desktop.enter();
    ASSERT_TRUE(pump_until([&] { return visible("login-code-row"); })) << inner("login-error");
    EXPECT_FALSE(backend.last_code(kEmail).empty()) << "the address was sent trimmed";
    EXPECT_EQ(focused(), "login-code");
    // The e-mailed code, copied with a space in it, pasted from the clipboard.
    const std::string code = backend.last_code(kEmail);
    glfwSetClipboardString(window->handle(), (code.substr(0, 3) + " " + code.substr(3)).c_str());
    desktop.ctrl('v');
    pump_for(0.1);
    desktop.enter();
    ASSERT_TRUE(pump_until([&] { return app().current_page() == PageId::Library; })) << inner("login-error");
    ASSERT_TRUE(pump_until([&] { return has(inner("lib-available"), "lib-install-1"); }));
    shot("keyboard-signed-in");

    // Slowed, so the window can close while 1.1.0 downloads; telemetry on from the keyboard.
    set_bandwidth("40");
    click("nav-library");
    click("lib-install-1");
    ASSERT_TRUE(visible("install-confirm"));
    EXPECT_EQ(focused(), "install-confirm-go") << "the dialog's button has the focus";
    desktop.tab(true);  // back to the telemetry switch
    pump_for(0.05);
    EXPECT_EQ(focused(), "install-telemetry-toggle");
    desktop.space();
    pump_for(0.1);
    EXPECT_EQ(inner("install-telemetry-state"), "on");
    desktop.tab();
    pump_for(0.05);
    shot("keyboard-install-confirm");
    desktop.enter();
    ASSERT_TRUE(pump_until([&] { return app().current_page() == PageId::Downloads; }));
    ASSERT_TRUE(pump_until([&] {
        const int n = last_job_index("Vantle 1.1.0");
        return n >= 0 && jobs()[static_cast<std::size_t>(n)].progress.downloaded_bytes > 40'000;
    })) << inner("dl-list");

    // Ctrl+Q quits, mid-download; the window then starts again.
    desktop.ctrl('q');
    ASSERT_TRUE(pump_until([&] { return window->should_close(); }, 5));
    ASSERT_NO_FATAL_FAILURE(reopen());
    EXPECT_FALSE(fs::exists(data + "/engines/1.1.0")) << "closing did not wait for the download";
    EXPECT_GT(partial_bytes("vantle-1.1.0.zip"), 0u) << "what arrived is kept";
    ASSERT_FALSE(jobs().empty());
    EXPECT_EQ(jobs()[0].title, "Vantle 1.1.0");
    EXPECT_EQ(jobs()[0].state, DownloadState::Paused);
    EXPECT_TRUE(jobs()[0].telemetry);
    set_bandwidth("0");
    ASSERT_TRUE(pump_until([&] { return app().core().manifest_snapshot().loaded; }));
    click("nav-downloads");
    shot("paused-after-restart");
    click("dl-resume-0");
    ASSERT_TRUE(pump_until([&] {
        return last_job_is("Vantle 1.1.0", DownloadState::Complete) &&
               last_job_is("Telemetry plugin 1.0.0 (for Vantle 1.1.0)", DownloadState::Complete);
    })) << inner("dl-list") << inner("dl-error");
    EXPECT_TRUE(fs::exists(data + "/engines/1.1.0/plugins/telemetry"));
    pump_for(0.4);
    shot("resumed-after-restart");

    // A new download location on another file system: the engine comes
    // along when asked, listed where it is meanwhile, and launches from there.
    const std::string elsewhere = shm.path() + "/games";
    click("nav-settings");
    replace_text("set-download-dir", elsewhere);
    vantle::FileLock writers;  // held, the move waits at its first step for the screenshots
    ASSERT_EQ(writers.try_lock(data + "/.lock"), vantle::FileLock::Result::Taken);
    desktop.enter();
    ASSERT_TRUE(pump_until([&] { return visible("move-confirm"); })) << inner("set-download-error");
    EXPECT_EQ(focused(), "set-move-go");
    shot("move-confirm");
    desktop.enter();
    ASSERT_TRUE(pump_until([&] { return !app().dialog_open(); }));
    click("nav-library");
    ASSERT_TRUE(pump_until([&] { return has(inner("lib-moving"), "In " + data); })) << inner("lib-moving");
    shot("library-while-moving");
    click("nav-settings");
    ASSERT_TRUE(pump_until([&] { return visible("set-move-status"); }));
    EXPECT_TRUE(has(inner("set-move-status"), "Moving Vantle 1.1.0 to " + elsewhere));
    shot("settings-while-moving");
    click("nav-library");
    writers.release();
    ASSERT_TRUE(pump_until([&] { return has(inner("lib-status"), "Moved 1 engine"); })) << inner("lib-error");
    EXPECT_EQ(inner("lib-moving"), "");
    EXPECT_TRUE(fs::exists(elsewhere + "/engines/1.1.0/plugins/telemetry"));
    EXPECT_FALSE(fs::exists(data + "/engines/1.1.0"));
    pump_for(0.3);
    shot("library-after-move");
    fs::remove(home / "engine-ran");
    click("lib-launch-0");
    ASSERT_TRUE(pump_until([&] { return fs::exists(home / "engine-ran"); }, 10)) << inner("lib-error");
    EXPECT_EQ(window->host().error_count(), 0);
}

}  // namespace

// An update in the window: the dialog says an earlier version here will be
// used, the card what came from it, and the engine installs whole.
TEST_F(LauncherEndToEnd, AnUpdateTakesWhatItCanFromTheVersionBefore) {
    fs::remove(home / "share/VantleLauncher/config.json");  // the default: reuse on
    ASSERT_NO_FATAL_FAILURE(reopen());
    // The keyring may hold the session an earlier test left, with a backend
    // that is gone: signed out first, then in with this one.
    if (app().core().signed_in()) {
        app().PostJob(jobs::Logout{});
        ASSERT_TRUE(pump_until([&] { return !app().core().signed_in() && app().current_page() == PageId::Login; }));
    }
    ASSERT_NO_FATAL_FAILURE(sign_in());
    click("nav-library");
    ASSERT_TRUE(pump_until([&] { return has(inner("lib-available"), "lib-install-1"); }));
    ASSERT_NO_FATAL_FAILURE(start_install(0, false));
    ASSERT_TRUE(pump_until([&] { return last_job_is("Vantle 1.0.0", DownloadState::Complete); })) << inner("dl-list");

    click("nav-library");
    click("lib-install-1");
    ASSERT_TRUE(visible("install-confirm"));
    // The figures follow once the new archive's directory was read.
    EXPECT_TRUE(pump_until([&] {
        return has(inner("install-confirm-text"), "753.7 KiB, about ") &&
               has(inner("install-confirm-text"), " to download (the rest from 1.0.0 on this machine)");
    })) << inner("install-confirm-text");
    shot("update-confirm");
    click("install-confirm-go");
    ASSERT_TRUE(pump_until([&] { return last_job_is("Vantle 1.1.0", DownloadState::Complete); })) << inner("dl-list");
    pump_for(0.4);
    EXPECT_TRUE(has(inner("dl-list"), "of it from 1.0.0 on this machine")) << inner("dl-list");
    EXPECT_TRUE(fs::exists(data + "/engines/1.1.0/bin/VantleEngine"));
    shot("update-complete");
    EXPECT_EQ(window->host().error_count(), 0);
}

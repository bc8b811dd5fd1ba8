/*
 * Drives the launcher through its pages, checks what is drawn and how the controls respond, and
 * turns the result into an exit code. run_smoke_test first shows each page in kPages, reads its
 * pixels back, saves them through write_png and samples them in probe_page. It then acts on the
 * store, settings, login and about pages through Script, which looks elements up by id on the
 * current page and counts failed checks. Show a page before touching its elements, since lookups
 * follow the page the app is on.
 */
#include "window/smoke_test.h"

#include <stb_image_write.h>

#include <cstdio>
#include <cstring>

#include "core/files.h"
#include "core/system.h"

namespace vantle {

namespace {

struct Page {
    PageId id;
    const char* name;
};
// The order of the visits; the names appear in the check labels and in the screenshot file names.
constexpr Page kPages[] = {{PageId::Login, "login"},       {PageId::Library, "library"},
                           {PageId::Downloads, "downloads"}, {PageId::Store, "store"},
                           {PageId::Settings, "settings"}, {PageId::About, "about"}};

class Script {
public:
    Script(LauncherApp& app, GLRenderer& renderer) : app_(app), renderer_(renderer) {}

    // A failure is counted and the run goes on, so one run reports every check it reaches. The
    // flush keeps the lines already printed if the program dies later.
    void check(bool pass, const std::string& label) {
        std::printf("[%s] %s\n", pass ? "PASS" : "FAIL", label.c_str());
        std::fflush(stdout);
        if (!pass) ++failures_;
    }
    int failures() const { return failures_; }

    void show(PageId page) {
        app_.ShowPage(page);
        app_.PollWorker();
    }

    // Fills four bytes per pixel with the bottom row first, the layout that probe_page and
    // write_png rely on. Without a context nothing is drawn and the read alone decides the result.
    bool render_and_read(std::vector<std::uint8_t>& pixels) {
        if (app_.context()) {
            renderer_.BeginFrame();
            app_.context()->Render();
        }
        return renderer_.ReadPixels(pixels);
    }

    ui::Element* element(const std::string& id) {
        ui::ElementDocument* doc = app_.document(app_.current_page());
        return doc ? doc->GetElementById(id) : nullptr;
    }

    // Sends a move, a press and a release to the middle of the element: offset 100 and width 50
    // give x = 125. True means that the element and context exist and the events were sent; what
    // the click did has to be checked separately.
    bool click(const std::string& id) {
        ui::Element* e = element(id);
        ui::Context* context = app_.context();
        if (!e || !context) return false;
        const ui::Vector2f offset = e->GetAbsoluteOffset();
        const ui::Vector2f size = e->GetContentSize();
        const int x = static_cast<int>(offset.x + size.x * 0.5f);
        const int y = static_cast<int>(offset.y + size.y * 0.5f);
        context->ProcessMouseMove(x, y, 0);
        context->ProcessMouseButtonDown(0, 0);
        context->ProcessMouseButtonUp(0, 0);
        context->Update();
        return true;
    }

    bool set_value(const std::string& id, const std::string& text) {
        ui::Element* e = element(id);
        if (!e) return false;
        if (e->IsFormControl()) e->SetValue(text);
        return true;
    }

    // A missing element gives an empty string, so a search for text in it fails as a normal check.
    std::string inner(const std::string& id) {
        ui::Element* e = element(id);
        return e ? e->GetInnerRML() : std::string();
    }

    // False both for an element that is absent and for one whose display is "none".
    bool visible(const std::string& id) {
        ui::Element* e = element(id);
        return e && e->GetProperty("display") != "none";
    }

private:
    LauncherApp& app_;
    GLRenderer& renderer_;
    int failures_ = 0;
};

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

void probe_page(Script& script, const std::vector<std::uint8_t>& px, int width, int height, const std::string& name) {
    // Counts rows from the bottom, as the pixels are stored. At width 800, at(4, 3) is byte (3 *
    // 800 + 4) * 4 = 9616. The callers check the size first, because nothing is checked here.
    auto at = [&](int x, int y_from_bottom) {
        return &px[(static_cast<std::size_t>(y_from_bottom) * static_cast<std::size_t>(width) +
                    static_cast<std::size_t>(x)) * 4];
    };
    if (width > 4 && height > 3) {
        const std::uint8_t* bg = at(4, 3);
        script.check(bg[0] <= 30 && bg[1] <= 30 && bg[2] <= 40,
                     "render " + name + " (bg pixel " + std::to_string(bg[0]) + "," + std::to_string(bg[1]) + "," +
                         std::to_string(bg[2]) + ")");
    } else {
        script.check(false, "render " + name + " (bg pixel -,-,-)");
    }
    bool navbar = false;
    if (height > 29 && width > 0) {
        // Samples the middle of the row 28 below the top: at height 720 this is 691 from the
        // bottom, and 719 - 691 = 28. Only the red channel is tested.
        const std::uint8_t* nav = at(width / 2, height - 29);
        navbar = nav[0] >= 8 && nav[0] <= 40;
    }
    script.check(navbar, "navbar on " + name);
    bool drawn = false;
    if (height >= 61 && width > 10) {
        // Looks at every fourth pixel from row 60 down and column 10 across, and stops at the
        // first with a channel above 60. Row 60 of a 720 high frame is 659 from the bottom.
        for (int row = 60; row < height && !drawn; row += 4)
            for (int col = 10; col < width && !drawn; col += 4) {
                const std::uint8_t* p = at(col, height - 1 - row);
                drawn = p[0] > 60 || p[1] > 60 || p[2] > 60;
            }
    }
    script.check(drawn, "content drawn on " + name);
}

}  // namespace

bool write_png(const std::string& path, const std::vector<std::uint8_t>& pixels, int width, int height) {
    // Refuses an empty size or a buffer too short for it, since the copy below reads width *
    // height * 4 bytes.
    if (width <= 0 || height <= 0 || pixels.size() < static_cast<std::size_t>(width) * height * 4) return false;
    const std::size_t stride = static_cast<std::size_t>(width) * 4;
    std::vector<std::uint8_t> flipped(stride * static_cast<std::size_t>(height));
    // PNG wants the top row first, so the rows are copied in reverse order: with a height of 3,
    // row 0 comes from source row 2.
    for (int row = 0; row < height; ++row)
        std::memcpy(&flipped[static_cast<std::size_t>(row) * stride],
                    &pixels[static_cast<std::size_t>(height - 1 - row) * stride], stride);
    std::vector<std::uint8_t> png;
    const int ok = stbi_write_png_to_func(
        [](void* context, void* data, int size) {
            auto* out = static_cast<std::vector<std::uint8_t>*>(context);
            const auto* bytes = static_cast<const std::uint8_t*>(data);
            // Appends, because the writer may deliver the image in several pieces.
            out->insert(out->end(), bytes, bytes + size);
        },
        &png, width, height, 4, flipped.data(), static_cast<int>(stride));
    if (!ok) return false;
    ErrorInfo unwritten;  // the caller only reports whether it was written
    // The string is built from a range, so zero bytes inside the PNG are kept.
    return write_text_file_atomic(path, std::string(png.begin(), png.end()), unwritten);
}

int run_smoke_test(LauncherApp& app, GLRenderer& renderer, const DesktopHost& host, const std::string& smoke_out) {
    // Screenshots are an extra: failing to make the folder or write an image prints a note and
    // does not fail the run.
    if (!ensure_directory(smoke_out)) std::printf("[note] cannot create %s; screenshots are not kept\n", smoke_out.c_str());
    std::printf("GL_VERSION: %s\n", renderer.gl_version().c_str());
    Script script(app, renderer);

    for (const Page& page : kPages) {
        script.show(page.id);
        std::vector<std::uint8_t> pixels;
        if (!script.render_and_read(pixels)) {
            script.check(false, std::string("render ") + page.name + " (readPixels failed)");
            // Without pixels there is nothing to save or probe, so the failure is recorded and the
            // next page is tried.
            continue;
        }
        const int width = renderer.width(), height = renderer.height();
        const std::string shot = smoke_out + "/smoke-" + page.name + ".png";
        if (!write_png(shot, pixels, width, height)) std::printf("[note] cannot write %s\n", shot.c_str());
        probe_page(script, pixels, width, height, page.name);
    }

    script.show(PageId::Store);
    script.check(script.set_value("store-search", "lantern"), "store search input accepts text");
    script.check(script.click("store-search-go"), "store search button clickable");
    script.check(contains(script.inner("store-listings"), "Drifting Lantern"),
                 "store search finds 'Drifting Lantern'");
    script.check(script.click("store-item-2"), "store listing clickable (detail view)");
    script.check(contains(script.inner("store-detail"), "Placeholder"), "store detail marked coming soon / placeholder");

    script.show(PageId::Settings);
    const std::string privacy = script.inner("privacy-box");
    // The search is case-sensitive, hence both spellings.
    script.check(contains(privacy, "telemetry") || contains(privacy, "Telemetry"), "privacy policy shown in settings");
    // The state is compared with its starting value, so the test works whether the option begins
    // on or off, and the second click puts it back.
    const bool start = app.telemetry_opt_in();
    script.check(script.click("set-telemetry-toggle"), "telemetry toggle clickable");
    script.check(app.telemetry_opt_in() != start, "telemetry toggle flips opt-in state");
    script.check(script.click("set-telemetry-toggle"), "telemetry toggle clickable again");
    script.check(app.telemetry_opt_in() == start, "telemetry toggle flips back");

    script.show(PageId::Login);
    script.check(!script.visible("login-code-row"), "login code row hidden before request");

    script.show(PageId::About);
    // The version is written out here, so it has to change together with the one the page shows.
    script.check(contains(script.inner("about-version"), "0.1.0"), "about shows launcher version");
    script.check(contains(script.inner("about-body"), "litehtml"), "about thanks litehtml");
    // Checked after the last page, so errors from the drawing and clicks above are included.
    // Warnings are only noted.
    script.check(host.error_count() == 0,
                 "no UI engine errors (count=" + std::to_string(host.error_count()) + ")");
    if (host.warning_count() > 0) std::printf("[note] UI engine warnings: %d (see log above)\n", host.warning_count());

    if (script.failures() == 0)
        std::printf("SMOKE: ALL CHECKS PASSED\n");
    else
        std::printf("SMOKE: %d CHECK(S) FAILED\n", script.failures());
    std::fflush(stdout);
    return script.failures() == 0 ? 0 : 1;
}

}  // namespace vantle

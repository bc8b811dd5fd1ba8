// The UI engine's costs on the launcher's own documents, without a window:
// loading a page, laying it out, building its geometry, replacing a fragment
// (what the Downloads page does four times a second) and toggling a class.
#include <benchmark/benchmark.h>

#include "ui/context.h"
#include "ui/engine.h"
#include "ui/null_render_interface.h"
#include "window/ui_interfaces.h"

namespace {

using namespace vantle;

struct Ui {
    Ui() : files("ui") {
        engine.SetSystemInterface(&system);
        engine.SetFileInterface(&files);
        engine.SetRenderInterface(&renderer);
        engine.Initialise();
        engine.LoadFontFace("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", "Vantle", 400);
        engine.LoadFontFace("/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf", "Vantle", 700);
        context = engine.CreateContext("main", {1024, 640});
    }
    SystemInterface system;
    EmbeddedFileInterface files;
    ui::NullRenderInterface renderer;
    ui::Engine engine;
    ui::Context* context = nullptr;
};

std::string cards(int n, int generation) {
    std::string out;
    for (int i = 0; i < n; ++i)
        out += "<div class=\"card\"><div class=\"rowtitle\">Vantle 1." + std::to_string(i) +
               ".0</div><div class=\"dlstate\">Downloading</div><div class=\"progress\"><div class=\"bar\" "
               "style=\"width: " + std::to_string((generation + i) % 100) +
               "%;\"></div></div><div class=\"dlmeta\">1.5 MB/s \xC2\xB7 42% \xC2\xB7 ETA 12s</div><button "
               "class=\"small ghost\" id=\"dl-pause-" + std::to_string(i) + "\">Pause</button></div>";
    return out;
}

void BM_LoadSettingsPage(benchmark::State& state) {
    Ui ui;
    for (auto _ : state) {
        ui::ElementDocument* doc = ui.context->LoadDocument("settings.rml");
        doc->Show();
        ui.context->Render();
        doc->Close();
    }
}
BENCHMARK(BM_LoadSettingsPage)->Unit(benchmark::kMillisecond);

void BM_RedrawUnchangedPage(benchmark::State& state) {
    Ui ui;
    ui::ElementDocument* doc = ui.context->LoadDocument("settings.rml");
    doc->Show();
    ui.context->Render();
    for (auto _ : state) ui.context->Render();
}
BENCHMARK(BM_RedrawUnchangedPage)->Unit(benchmark::kMicrosecond);

void BM_DownloadsRefresh(benchmark::State& state) {
    Ui ui;
    ui::ElementDocument* doc = ui.context->LoadDocument("downloads.rml");
    doc->Show();
    ui::Element* list = doc->GetElementById("dl-list");
    int generation = 0;
    for (auto _ : state) {
        list->SetInnerRML(cards(static_cast<int>(state.range(0)), ++generation));
        ui.context->Render();
    }
}
BENCHMARK(BM_DownloadsRefresh)->Arg(3)->Arg(20)->Unit(benchmark::kMillisecond);

// The cost of one class change after `range` earlier toggles: flat when the
// style sheet is not applied again for classes the element already had.
void BM_ClassToggleAfterMany(benchmark::State& state) {
    Ui ui;
    ui::ElementDocument* doc = ui.context->LoadDocument("library.rml");
    doc->Show();
    ui::Element* button = doc->GetElementById("nav-store");
    for (int64_t i = 0; i < state.range(0); ++i) button->SetClass("active", i % 2 == 0);
    bool on = false;
    for (auto _ : state) {
        button->SetClass("active", on = !on);
        ui.context->Update();
    }
}
BENCHMARK(BM_ClassToggleAfterMany)->Arg(10)->Arg(5000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();

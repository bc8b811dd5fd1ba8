// The window's frame loop while an engine installs: signs in against the
// development backend, queues the install of VERSION, and turns the frame loop
// (events, worker results, a frame) without sleeping until the install ends.
// Reports the longest turn: the time the window could not answer the user.
// Then, with the Library listing every version of the manifest (the backend
// offers a few hundred), scrolls it a wheel notch at a time down and back up
// and reports each notch's frame.
// Run under Xvfb with a keyring (bench/run-frame-bench).
//   frame_bench BACKEND_URL VERSION DATA_ROOT
#include <GLFW/glfw3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "app/app_core.h"
#include "core/system.h"
#include "window/window.h"

int main(int argc, char** argv) {
    using namespace vantle;
    using Clock = std::chrono::steady_clock;
    if (argc != 4) {
        std::fprintf(stderr, "usage: frame_bench BACKEND_URL VERSION DATA_ROOT\n");
        return 2;
    }
    const std::string url = argv[1];
    StartupValues values;
    values.backend_url = url;
    values.data_root = argv[3];
    LauncherWindow window;
    if (window.open(values) != 0) return 1;
    AppCore& core = window.app().core();
    const auto client = core.backend_client();
    if (!client) return std::fprintf(stderr, "no token store: %s\n", core.startup_warning().c_str()), 1;
    ErrorInfo error;
    std::int64_t retry = 0;
    HttpClient http;
    if (!client->request_code("frames@example.com", retry, error) ||
        !client->verify_code("frames@example.com", http.get(url + "/_dev/last-code?email=frames%40example.com", {}).body,
                             device_name(), error))
        return std::fprintf(stderr, "sign-in: %s\n", error.message.c_str()), 1;
    Manifest manifest;
    if (!client->fetch_manifest("", manifest, error)) return std::fprintf(stderr, "%s\n", error.message.c_str()), 1;
    const auto version = find_version(manifest, argv[2], platform_id());
    if (!version) return std::fprintf(stderr, "no version %s\n", argv[2]), 1;

    window.app().ShowPage(PageId::Downloads);
    window.frame(false);
    std::vector<double> turns;
    // The longest turns with what the job was doing then (its state as text).
    std::vector<std::pair<double, std::string>> longest;
    const auto start = Clock::now();
    window.app().PostJob(jobs::InstallEngine{*version, false});
    bool done = false;
    while (!done) {
        const auto before = Clock::now();
        window.frame(false);  // poll, apply results, draw when something changed
        glFinish();
        std::string state;
        for (const DownloadJob& job : core.jobs_snapshot()) {
            done = job.state == DownloadState::Complete || job.state == DownloadState::Failed;
            state = state_name(job.state);
        }
        // A turn includes reading the job list, as the Downloads page does.
        turns.push_back(std::chrono::duration<double, std::milli>(Clock::now() - before).count());
        longest.emplace_back(turns.back(), state + " at turn " + std::to_string(turns.size()));
        std::sort(longest.begin(), longest.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
        if (longest.size() > 5) longest.pop_back();
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const auto jobs = core.jobs_snapshot();
    const bool ok = !jobs.empty() && jobs.back().state == DownloadState::Complete;

    // Scrolling the Library, laid out once: each notch is one frame.
    window.app().ShowPage(PageId::Library);
    for (int i = 0; i < 20; ++i) window.frame(false);
    glFinish();
    std::vector<double> notches;
    for (const double direction : {-1.0, 1.0}) {
        for (int i = 0; i < 60; ++i) {
            const auto before = Clock::now();
            window.app().OnScroll(0, direction);
            window.frame(false);
            glFinish();
            notches.push_back(std::chrono::duration<double, std::milli>(Clock::now() - before).count());
        }
    }
    window.close();
    if (!ok) return std::fprintf(stderr, "install failed: %s\n", jobs.back().error.message.c_str()), 1;
    std::sort(turns.begin(), turns.end());
    std::printf("install took %.2f s over %zu frame-loop turns\n", seconds, turns.size());
    std::printf("frame-loop turn: median %.2f ms, 99th percentile %.2f ms, longest %.2f ms\n", turns[turns.size() / 2],
                turns[turns.size() * 99 / 100], turns.back());
    std::printf("the five longest:");
    for (const auto& [ms, when] : longest) std::printf(" %.1f ms (%s);", ms, when.c_str());
    std::printf("\n");
    std::sort(notches.begin(), notches.end());
    std::printf("scrolling the Library (%zu versions), per wheel notch: median %.2f ms, longest %.2f ms\n",
                manifest.versions.size(), notches[notches.size() / 2], notches.back());
    return 0;
}

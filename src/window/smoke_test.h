#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "launcher/launcher_app.h"
#include "render/gl_renderer.h"
#include "window/ui_interfaces.h"

namespace vantle {

// Drives every page of a live launcher, saves a screenshot of each and checks
// what the pages show. Prints one line per check; 0 when all passed, else 1.
int run_smoke_test(LauncherApp& app, GLRenderer& renderer, const DesktopHost& host, const std::string& smoke_out);

// A bottom-row-first RGBA frame as a PNG file, top row first.
[[nodiscard]] bool write_png(const std::string& path, const std::vector<std::uint8_t>& pixels, int width, int height);

}  // namespace vantle

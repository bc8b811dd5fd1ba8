// Start-up of the real window to its first frame on the screen, repeated:
// GLFW, the OpenGL context, the renderer, the application with its six
// documents, and the first frame drawn and swapped. Run under Xvfb.
#include <GLFW/glfw3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "window/window.h"

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
    const std::string root = argc > 2 ? argv[2] : "/tmp/vantle-window-bench";
    std::vector<double> ms;
    for (int i = 0; i < rounds; ++i) {
        vantle::StartupValues values;
        values.data_root = root;
        values.backend_url = "http://127.0.0.1:9";
        const auto start = std::chrono::steady_clock::now();
        vantle::LauncherWindow window;
        if (window.open(values) != 0) return 1;
        window.frame(false);
        glFinish();
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        window.close();
    }
    std::sort(ms.begin(), ms.end());
    std::printf("start to first frame: best %.1f ms, median %.1f ms over %d rounds\n", ms.front(), ms[ms.size() / 2],
                rounds);
    return 0;
}

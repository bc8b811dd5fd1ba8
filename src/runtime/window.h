#pragma once
#include "runtime/command_line.h"

namespace vantle {

// Opens the window, the renderer and the application, then runs the frame
// loop or the smoke test. Returns the process exit code.
int run_window(const StartupValues& values);

}  // namespace vantle

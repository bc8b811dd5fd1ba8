#include "launcher/font_files.h"

#include "core/files.h"
#include "core/system.h"

namespace vantle {

// Segoe UI where Windows has it; else the DejaVu files installed beside the program.
std::vector<FontFiles> font_file_candidates() {
    std::vector<FontFiles> found;
    std::string windows = environment_variable("WINDIR");
    if (windows.empty()) windows = "C:\\Windows";
    const std::string system_fonts = join_path(windows, "Fonts");
    found.push_back({join_path(system_fonts, "segoeui.ttf"), join_path(system_fonts, "segoeuib.ttf")});
    const std::string beside = join_path(folder_of(executable_path()), "fonts");
    found.push_back({join_path(beside, "DejaVuSans.ttf"), join_path(beside, "DejaVuSans-Bold.ttf")});
    return found;
}

}  // namespace vantle

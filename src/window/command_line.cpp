#include "window/command_line.h"

#include <filesystem>
#include <system_error>

#include "core/files.h"
#include "core/system.h"

namespace vantle {

StartupValues scan_command_line(const std::vector<std::string>& args) {
    StartupValues values;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        const bool has_value = i + 1 < args.size();
        std::string* target = nullptr;
        if (arg == "--data-root") target = &values.data_root;
        else if (arg == "--backend-url") target = &values.backend_url;
        else if (arg == "--ui-dir") target = &values.ui_dir;
        else if (arg == "--smoke-out") target = &values.smoke_out;

        if (target) {
            if (has_value) *target = args[++i];
            continue;
        }
        if (arg == "--smoke") {
            values.smoke = true;
        } else if (arg == "--version") {
            values.action = StartupValues::Action::PrintVersion;
            return values;
        } else if (arg == "--help" || arg == "-h") {
            values.action = StartupValues::Action::PrintHelp;
            return values;
        }
    }
    return values;
}

std::string executable_path() {
    std::error_code ec;
    const auto target = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : target.string();
}

std::string resolve_ui_dir(const std::string& given, const std::string& exe_path) {
    if (!given.empty()) return given;
    if (!exe_path.empty()) {
        const auto slash = exe_path.rfind('/');
        const std::string folder = slash == std::string::npos ? exe_path : exe_path.substr(0, slash);
        const std::string candidate = join_path(folder, "ui");
        if (is_regular_file(join_path(candidate, "login.rml"))) return candidate;
    }
    return "ui";
}

StartupValues read_startup_values(const std::vector<std::string>& args) {
    StartupValues values = scan_command_line(args);
    if (values.action != StartupValues::Action::Run) return values;
    values.ui_dir = resolve_ui_dir(values.ui_dir, executable_path());
    if (values.smoke_out.empty()) values.smoke_out = "smoke-out";
    return values;
}

}  // namespace vantle

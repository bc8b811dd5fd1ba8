#pragma once
#include <string>
#include <vector>


namespace vantle {

inline constexpr const char* kProgramName = "vantle-launcher";
inline constexpr const char* kProgramVersion = "0.1.0";
// The application id: desktop entry, icon, metadata and the window's class.
inline constexpr const char* kAppId = VANTLE_APP_ID;
inline constexpr const char* kUsageLine =
    "usage: vantle-launcher [--data-root DIR] [--backend-url URL] [--ui-dir DIR]\n"
    "                       [--smoke] [--smoke-out DIR] [--version]";

// What --help prints: the usage line and every option, from the table the
// scan reads.
std::string help_text();

// What the command line asks for, after the scan and the folder rules.
struct StartupValues {
    enum class Action { Run, PrintVersion, PrintHelp, UsageError };
    Action action = Action::Run;
    std::string usage_error;  // with UsageError: what was wrong
    std::string data_root;
    std::string backend_url;
    std::string ui_dir;
    bool smoke = false;
    std::string smoke_out;
};

// Scans the arguments after the program name ("--option VALUE" or
// "--option=VALUE"). "--version", "--help" and "-h" end the scan at once; an
// unknown option, a stray word or an option without its value ends it as a
// usage error, as `vantle` refuses them.
StartupValues scan_command_line(const std::vector<std::string>& args);

// `given` when not empty; else "ui" beside the executable when it holds
// login.rml; else the relative "ui". `exe_path` empty means unknown.
std::string resolve_ui_dir(const std::string& given, const std::string& exe_path);

// Scan plus the UI-folder and screenshot-folder rules.
StartupValues read_startup_values(const std::vector<std::string>& args);

}  // namespace vantle

/*
 * Turns the program's arguments into a StartupValues and writes the help text. read_startup_values
 * runs the scan first and fills in the folder defaults only when the scan still says Run, so a
 * version, help or usage error ends before the disk is looked at. The scan, its suggestions and
 * the option list in the help all walk kValued, so an entry added there reaches the three at once,
 * while plain flags are spelled out in each.
 */
#include "window/command_line.h"

#include <filesystem>
#include <system_error>

#include "core/files.h"
#include "core/suggest.h"
#include "core/system.h"

namespace vantle {

namespace {

// The options that take a value, with what they mean: the scan and the help.
struct ValuedOption {
    const char* name;
    const char* value;
    const char* about;
    // Points at the member to fill, so the scan stores the value of whichever option matched
    // through the one expression values.*option.field.
    std::string StartupValues::*field;
};
constexpr ValuedOption kValued[] = {
    {"--data-root", "DIR", "data root; else VANTLE_DATA_ROOT or config.json", &StartupValues::data_root},
    {"--backend-url", "URL", "backend; else VANTLE_BACKEND_URL or config.json", &StartupValues::backend_url},
    {"--ui-dir", "DIR", "page files (default: ui beside the program)", &StartupValues::ui_dir},
    {"--smoke-out", "DIR", "where --smoke saves screenshots (default: smoke-out)", &StartupValues::smoke_out},
};

}  // namespace

std::string help_text() {
    std::string text = std::string(kUsageLine) +
                       "\n\nThe Vantle Launcher's window: sign in, pick an engine version, install,\n"
                       "launch and remove engines and their plugins. vantle(1) is its command line.\n\nOptions:\n";
    const auto row = [&text](const std::string& left, const char* about) {
        // Pads the left part to 20 characters: "--data-root DIR" is 15 long and gets 5 spaces. A
        // part of 20 or more still gets one space.
        text += "  " + left + std::string(left.size() < 20 ? 20 - left.size() : 1, ' ') + about + "\n";
    };
    for (const ValuedOption& option : kValued) row(std::string(option.name) + " " + option.value, option.about);
    row("--smoke", "draw and check every page, save screenshots, exit");
    row("--version", "print the version and exit");
    row("--help, -h", "print this help and exit");
    return text;
}

StartupValues scan_command_line(const std::vector<std::string>& args) {
    StartupValues values;
    const auto refuse = [&values](std::string why) {
        values.action = StartupValues::Action::UsageError;
        values.usage_error = std::move(why);
        return values;
    };
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Only an argument that starts with two dashes is split, at its first equals sign:
        // "--ui-dir=a=b" gives the name "--ui-dir" and the value "a=b". Without an equals sign,
        // npos makes substr take the whole argument.
        const std::size_t equals = arg.rfind("--", 0) == 0 ? arg.find('=') : std::string::npos;
        const std::string name = arg.substr(0, equals);
        std::string* target = nullptr;
        for (const ValuedOption& option : kValued)
            if (name == option.name) target = &(values.*option.field);
        if (target) {
            // An attached value is taken as it stands, even when empty. A separate one must not
            // start with two dashes, so "--ui-dir --smoke" is refused instead of taking the flag
            // for a folder.
            if (equals != std::string::npos) {
                *target = arg.substr(equals + 1);
            } else if (i + 1 < args.size() && args[i + 1].rfind("--", 0) != 0) {
                *target = args[++i];
            } else {
                return refuse(name + " needs a value");
            }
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
        } else if (!arg.empty() && arg[0] == '-') {
            std::vector<std::string> known = {"--smoke", "--version", "--help"};
            for (const ValuedOption& option : kValued) known.emplace_back(option.name);
            // The suggestion is sought for the name without its value, while the message quotes
            // the whole argument.
            return refuse("unknown option '" + arg + "'" + did_you_mean(name, known));
        } else {
            return refuse("unexpected argument '" + arg + "'");
        }
    }
    return values;
}

std::string resolve_ui_dir(const std::string& given, const std::string& exe_path) {
    if (!given.empty()) return given;
    if (!exe_path.empty()) {
        const std::string candidate = join_path(folder_of(exe_path), "ui");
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

/*
 * Finds the program inside an installed engine's folder and starts it, either detached or
 * attached. Both entry points turn the version into a path through engine_program, which sets the
 * error when it returns an empty path, so they only have to stop there. The path isn't kept: each
 * start walks the folder again.
 */
#include "install/engine_launch.h"

#include <filesystem>

#include "core/paths.h"
#include "core/system.h"
#include "install/process_start.h"

namespace vantle {
namespace {

bool matches(const std::string& name) {
    // rfind from position 0 can only match at the start, so "Vantle-bin" passes and "MyVantle"
    // does not.
    return (name.size() >= 6 && name.rfind("Vantle", 0) == 0) || name.find(".exe") != std::string::npos;
}

std::string walk(const std::string& dir) {
    std::error_code ec;
    // Errors land in ec instead of being thrown: an unreadable folder ends its own loop, and the
    // search goes on in its parent.
    for (std::filesystem::directory_iterator it(fs_path(dir), ec), end; !ec && it != end; it.increment(ec)) {
        const std::string path = path_text(it->path());
        std::error_code type_ec;
        const bool is_link = it->is_symlink(type_ec);
        // Links to folders are not descended into, so a link cycle cannot make the recursion
        // endless.
        if (!is_link && it->is_directory(type_ec)) {
            if (std::string found = walk(path); !found.empty()) return found;
            continue;
        }
        if (is_regular_file(path) && matches(path_text(it->path().filename()))) return path;
    }
    return {};
}

}  // namespace

std::string find_engine_binary(const std::string& install_dir) { return walk(install_dir); }

namespace {

// The engine's program, or "" with the reason in `error`.
std::string engine_program(const DataLayout& layout, const std::string& version, ErrorInfo& error) {
    // A version that fails the check is never made into a path; it ends in the same error as a
    // folder without a match.
    const std::string dir = is_safe_path_component(version) ? layout.engine(version) : std::string();
    const std::string binary = dir.empty() ? std::string() : find_engine_binary(dir);
    if (binary.empty()) {
        error.set(ErrorCode::INSTALL_FAILED, "No launchable engine binary was found in the install folder for " +
                                                 version +
                                                 ". The install may be incomplete \xE2\x80\x94 try reinstalling.");
    }
    return binary;
}

}  // namespace

bool launch_engine(const DataLayout& layout, const std::string& version, const std::vector<std::string>& args,
                   ErrorInfo& error) {
    const std::string binary = engine_program(layout, version, error);
    if (binary.empty()) return false;
    ErrorOr<void> started = start_detached(binary, args);
    if (!started.is_error()) return true;
    error = started.release_error();
    return false;
}

bool run_engine(const DataLayout& layout, const std::string& version, const std::vector<std::string>& args,
                int& exit_code, ErrorInfo& error) {
    const std::string binary = engine_program(layout, version, error);
    // With no binary, exit_code is left untouched.
    return !binary.empty() && run_attached(binary, args, exit_code, error);
}

}  // namespace vantle

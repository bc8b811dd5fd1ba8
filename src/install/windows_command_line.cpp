#include "install/windows_command_line.h"

namespace vantle {
namespace {

void append_quoted(std::string& line, const std::string& arg) {
    if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) {
        line += arg;
        return;
    }
    line += '"';
    std::size_t backslashes = 0;
    for (const char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // Backslashes before a quote are doubled, and the quote escaped; elsewhere they stand as they are.
        line.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
        backslashes = 0;
        line += c;
    }
    // Before the closing quote they are doubled too.
    line.append(backslashes * 2, '\\');
    line += '"';
}

}  // namespace

std::string windows_command_line(const std::string& program, const std::vector<std::string>& args) {
    // The program name is read by simpler rules: quoted whole, no escapes (it cannot hold a quote).
    std::string line = "\"" + program + "\"";
    for (const std::string& arg : args) {
        line += ' ';
        append_quoted(line, arg);
    }
    return line;
}

}  // namespace vantle

/*
 * Writes results as plain lines and tables or as one JSON document on standard output, and
 * messages and hints on standard error. A command fills the document or prints lines, then ends
 * with success or failure, which print the document in JSON mode and give the exit code. Styling
 * is added after text has been through the control-character filter, because the filter would
 * replace the escape byte too. Colour and JSON usage errors are process-wide settings, made before
 * the output that depends on them.
 */
#include "cli/output.h"

#include "cli/terminal.h"
#include "core/system.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace vantle::cli {

// put never passes i, so no unread byte is overwritten. The bytes a, 0xC2, 0x9B, b become a?b, and
// the size drops from 4 to 3.
void make_terminal_safe(std::string& text) {
    // Rewritten in place: a replacement is never longer than what it replaces.
    std::size_t put = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        // C0 controls and DEL, and the C1 controls (U+0080 to U+009F, in UTF-8
        // 0xC2 0x80 to 0xC2 0x9F) that terminals also obey.
        if (byte < 0x20 || byte == 0x7F) {
            text[put++] = '?';
        } else if (byte == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
            text[put++] = '?';
            ++i;
        } else {
            text[put++] = text[i];
        }
    }
    text.resize(put);
}

std::string terminal_safe(const std::string& text) {
    std::string out = text;
    make_terminal_safe(out);
    return out;
}

// Cuts between characters, never inside one: for "añb" and 2 columns the cut falls at byte 3,
// where the third character starts, giving "añ". Text that fits comes back whole.
std::string fit_to_columns(const std::string& text, std::size_t columns) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A character starts at every byte that is not a UTF-8 continuation byte.
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
        if (count++ == columns) return text.substr(0, i);
    }
    return text;
}

namespace {

// Characters on a terminal: every byte that is not a UTF-8 continuation byte.
std::size_t text_width(const std::string& text) {
    std::size_t n = 0;
    for (const char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return n;
}

}  // namespace

// Cells are cleaned before they are measured, so a width counts the characters that get printed.
// Rows may differ in length; widths_ grows to the longest.
void TextTable::measure(std::vector<std::string>& row) {
    if (widths_.size() < row.size()) widths_.resize(row.size(), 0);
    for (std::size_t i = 0; i < row.size(); ++i) {
        make_terminal_safe(row[i]);
        widths_[i] = std::max(widths_[i], text_width(row[i]));
    }
}

void TextTable::add(std::vector<std::string> row) {
    measure(row);
    rows_.push_back(std::move(row));
}

void TextTable::print(const Output& out) const {
    if (out.json()) return;
    for (const auto& row : rows_) print_line(row, &row == &rows_.front());
}

// Cleans the caller's row in place and does not store it. The row must have been measured before,
// since print_line reads a width for each cell but the last.
void TextTable::print_row(std::vector<std::string>& row, const Output& out) const {
    if (out.json()) return;
    for (std::string& cell : row) make_terminal_safe(cell);
    print_line(row, false);
}

void TextTable::print_line(const std::vector<std::string>& row, bool header) const {
    std::string line;
    for (std::size_t i = 0; i < row.size(); ++i) {
        line += row[i];
        // The min keeps the unsigned subtraction from wrapping when a cell is wider than its
        // column. At width 7, a cell of 4 gets 3 + 2 = 5 spaces and a cell of 9 gets 2.
        if (i + 1 < row.size()) line.append(widths_[i] - std::min(widths_[i], text_width(row[i])) + 2, ' ');
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    // The cells are terminal-safe; only our own styling is added.
    if (header) line = bold_out(line);
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stdout);
}

void Output::line(const std::string& text) const {
    if (!json_) std::printf("%s\n", terminal_safe(text).c_str());
}

namespace {
bool g_color_out = false;
bool g_color_err = false;
}  // namespace

// "always" wins even over NO_COLOR, "auto" needs a terminal and an empty NO_COLOR, and other
// values turn colour off. Each stream is decided separately, so redirecting one can leave the
// other coloured.
void set_color_mode(const std::string& when) {
    const bool allowed = environment_variable("NO_COLOR").empty();
    g_color_out = when == "always" || (when == "auto" && allowed && stdout_is_terminal());
    g_color_err = when == "always" || (when == "auto" && allowed && stderr_is_terminal());
}
std::string bold_out(const std::string& text) { return g_color_out ? "\x1b[1m" + text + "\x1b[0m" : text; }
std::string error_err(const std::string& text) { return g_color_err ? "\x1b[1;31m" + text + "\x1b[0m" : text; }
std::string warning_err(const std::string& text) { return g_color_err ? "\x1b[33m" + text + "\x1b[0m" : text; }

void Output::note(const std::string& text) const {
    if (json_ || quiet_) return;
    std::fprintf(stderr, "%s\n", terminal_safe(text).c_str());
}

void Output::warning(const std::string& text) const {
    if (json_ || quiet_) return;
    std::fprintf(stderr, "%s %s\n", warning_err("Warning:").c_str(), terminal_safe(text).c_str());
}

// In JSON mode each call prints the document, so a command must end with a single success or
// failure for its output to stay one document.
int Output::success() {
    if (json_) {
        doc_.set("ok", JsonValue::from_bool(true));
        std::printf("%s\n", to_json_text(doc_, 2).c_str());
    }
    std::fflush(stdout);
    return 0;
}

// The message goes to standard error in JSON mode too; only the sign-in hints are left out there.
// Members already set in the document are printed beside the error.
int Output::failure(const ErrorInfo& error) {
    std::fprintf(stderr, "%s %s (%s)\n", error_err("vantle:").c_str(), terminal_safe(error.message).c_str(),
                 error_code_name(error.code));
    if (error.code == ErrorCode::NOT_SIGNED_IN && !sign_in_hint_.empty() && !json_)
        std::fprintf(stderr, "%s\n", terminal_safe(sign_in_hint_).c_str());
    if (error.code == ErrorCode::SESSION_ENDED && !json_)
        std::fprintf(stderr, "Run 'vantle login %s' to sign in again.\n",
                     account_.empty() ? "EMAIL" : terminal_safe(account_).c_str());
    if (json_) {
        doc_.set("ok", JsonValue::from_bool(false));
        JsonValue& e = doc_.set("error", JsonValue::object());
        e.set("code", JsonValue::from_string(error_code_name(error.code)));
        e.set("message", JsonValue::from_string(error.message));
        std::printf("%s\n", to_json_text(doc_, 2).c_str());
    }
    std::fflush(stdout);
    return error.code == ErrorCode::SESSION_ENDED ? kSessionEndedExit : 1;
}

namespace {
bool g_json_usage = false;
}  // namespace

void set_json_usage_errors(bool json) { g_json_usage = json; }

// Makes its own Output because it is given none: main calls it before a command runs. The document
// has the same shape as one from failure.
int usage_failure(const std::string& text) {
    if (g_json_usage) {
        Output out(true);
        out.doc().set("ok", JsonValue::from_bool(false));
        JsonValue& e = out.doc().set("error", JsonValue::object());
        e.set("code", JsonValue::from_string("USAGE"));
        e.set("message", JsonValue::from_string(text));
        std::printf("%s\n", to_json_text(out.doc(), 2).c_str());
        std::fflush(stdout);
    }
    std::fprintf(stderr, "%s %s\nRun 'vantle --help' for usage.\n", error_err("vantle:").c_str(),
                 terminal_safe(text).c_str());
    return 2;
}

}  // namespace vantle::cli

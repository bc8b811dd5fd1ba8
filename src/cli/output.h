#pragma once
#include <cstdint>
#include <vector>
#include <string>

#include "core/error.h"
#include "core/json.h"

namespace vantle::cli {

// Where a command's result goes: plain text for people, or one JSON document.
// The exit code of a command whose session ended midway (signed out here).
inline constexpr int kSessionEndedExit = 3;

class Output {
public:
    // Every JSON document says which form it has; a reader checks it.
    static constexpr std::int64_t kSchemaVersion = 1;
    explicit Output(bool json, bool quiet = false) : json_(json), quiet_(quiet), doc_(JsonValue::object()) {
        doc_.set("schema_version", JsonValue::from_int(kSchemaVersion));
    }
    bool json() const { return json_; }
    JsonValue& doc() { return doc_; }
    // A line for people; in JSON mode nothing is printed.
    void line(const std::string& text) const;
    // A note for people on standard error (offline, resuming …); also silent in JSON mode.
    void note(const std::string& text) const;
    // A note that warns: "Warning:" before it, in colour where colour is on.
    void warning(const std::string& text) const;
    // Prints the document (JSON mode) and returns 0.
    int success();
    // Message and code name on standard error (and an "error" member in JSON mode); returns 1.
    int failure(const ErrorInfo& error);

    bool quiet() const { return quiet_; }
    // Said after a "not signed in" failure: why signing in is not possible here and what to do instead.
    void set_sign_in_hint(std::string hint) { sign_in_hint_ = std::move(hint); }
    // Who was signed in when the command began: named when the session ends midway.
    void set_account(std::string email) { account_ = std::move(email); }

private:
    bool json_;
    bool quiet_;
    JsonValue doc_;
    std::string sign_in_hint_;
    std::string account_;
};

// A usage error: the text on standard error, exit code 2; with --json also a
// document with "ok": false and the error's code "USAGE".
int usage_failure(const std::string& text);

// Rows for people, printed under a header with every column as wide as its
// widest cell (the last column is not padded). Silent in JSON mode, like
// Output::line.
class TextTable {
public:
    explicit TextTable(std::vector<std::string> header) { add(std::move(header)); }
    // Cells are made terminal-safe as they are added.
    void add(std::vector<std::string> row);
    bool empty() const { return rows_.size() == 1; }
    void print(const Output& out) const;

    // For lists too long to keep: every row measured in one pass, then
    // printed in a second (after the header: print() with no rows added).
    void measure(std::vector<std::string>& row);
    void print_row(std::vector<std::string>& row, const Output& out) const;

private:
    void print_line(const std::vector<std::string>& row, bool header) const;

    std::vector<std::vector<std::string>> rows_;
    std::vector<std::size_t> widths_;
};
// Whether usage errors print their document too; set once from the command line.
void set_json_usage_errors(bool json);

// Colour for people: decided once from --color and NO_COLOR (auto: only
// where the stream is a terminal). Escape sequences never reach a file.
void set_color_mode(const std::string& when);
std::string bold_out(const std::string& text);     // for standard output
std::string error_err(const std::string& text);    // red, for standard error
std::string warning_err(const std::string& text);  // yellow, for standard error

// `text` with every control character (C0, DEL, C1) replaced by "?": text
// from the network never reaches a terminal able to act on it. Everything
// Output prints for people goes through this; JSON escapes them instead.
std::string terminal_safe(const std::string& text);
void make_terminal_safe(std::string& text);

}  // namespace vantle::cli

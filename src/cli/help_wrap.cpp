#include "cli/help_wrap.h"

#include <vector>

namespace vantle::cli {
namespace {

std::size_t indent_of(const std::string& line) {
    const std::size_t first = line.find_first_not_of(' ');
    return first == std::string::npos ? line.size() : first;
}

// Where a table row's second column starts ("  --json   print ..."), or 0.
std::size_t second_column(const std::string& line) {
    const std::size_t start = indent_of(line);
    if (start == 0) return 0;
    const std::size_t gap = line.find("  ", start);
    if (gap == std::string::npos) return 0;
    const std::size_t text = line.find_first_not_of(' ', gap);
    return text == std::string::npos ? 0 : text;
}

bool verbatim(const std::string& line) {
    const std::string_view body = std::string_view(line).substr(indent_of(line));
    return line.rfind("usage:", 0) == 0 || line.rfind("       vantle ", 0) == 0 ||
           (indent_of(line) > 0 && (body.rfind("vantle ", 0) == 0 || body.rfind("$ ", 0) == 0));
}

std::vector<std::string> words_of(const std::string& text) {
    std::vector<std::string> words;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t start = text.find_first_not_of(' ', at);
        if (start == std::string::npos) break;
        const std::size_t end = std::min(text.find(' ', start), text.size());
        words.push_back(text.substr(start, end - start));
        at = end;
    }
    return words;
}

// `words` filled into lines of `width`, the first after `first`, the rest after `indent` spaces.
std::string fill(const std::vector<std::string>& words, const std::string& first, std::size_t indent, std::size_t width) {
    std::string out;
    std::string line = first;
    bool empty = true;
    for (const std::string& word : words) {
        if (!empty && line.size() + 1 + word.size() > width) {
            out += line + "\n";
            line = std::string(indent, ' ');
            empty = true;
        }
        line += (empty ? "" : " ") + word;
        empty = false;
    }
    return out + line + "\n";
}

}  // namespace

std::string wrap_help(const std::string& text, std::size_t width) {
    std::vector<std::string> lines;
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        if (line.find_first_not_of(' ') == std::string::npos || verbatim(line)) {
            out += line + "\n";
            continue;
        }
        if (const std::size_t column = second_column(line)) {
            if (line.size() <= width) {
                out += line + "\n";
            } else if (column <= width / 2) {
                out += fill(words_of(line.substr(column)), line.substr(0, column), column, width);
            } else {
                // Too narrow for two columns: the text goes below, a little in, as a
                // summary too long for its column does.
                const std::size_t indent = indent_of(line);
                const std::size_t inner = indent + 2;
                out += fill(words_of(line.substr(0, column)), std::string(indent, ' '), inner, width) +
                       fill(words_of(line.substr(column)), std::string(inner, ' '), inner, width);
            }
            continue;
        }
        // A paragraph: this line and the following ones of the same indent.
        const std::size_t indent = indent_of(line);
        const std::size_t shown = indent > width / 2 ? 4 : indent;  // a summary column on a narrow terminal
        std::string joined = line.substr(indent);
        while (i + 1 < lines.size() && !lines[i + 1].empty() && indent_of(lines[i + 1]) == indent &&
               !verbatim(lines[i + 1]) && !second_column(lines[i + 1]) && joined.back() != ':' &&
               lines[i + 1].back() != ':') {
            joined += " " + lines[++i].substr(indent);
        }
        out += fill(words_of(joined), std::string(shown, ' '), shown, width);
    }
    // As many line ends as the text had.
    if (!text.empty() && text.back() != '\n' && !out.empty()) out.pop_back();
    return out;
}

}  // namespace vantle::cli

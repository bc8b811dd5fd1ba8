/*
 * Splits a multipart/byteranges body into its parts without copying their bytes. boundary_of()
 * gives the delimiter, then split_byteranges() goes from one delimiter to the next, takes each
 * part's length from its Content-Range and jumps over that many bytes. The parts are views into
 * the body, so the body must outlive them.
 */
#include "install/byteranges.h"

#include <cctype>
#include <charconv>
#include <string>

namespace vantle {
namespace {

std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// The boundary parameter of a multipart/byteranges type; empty when it is none.
std::string boundary_of(std::string_view content_type) {
    const std::string type = lower(content_type);
    if (type.rfind("multipart/byteranges", 0) != 0) return {};
    const std::size_t at = type.find("boundary=");
    if (at == std::string::npos) return {};
    // The position comes from the lowercased copy, the value from the original, because boundaries
    // are case-sensitive: "boundary=AbC" must give "AbC". Lowercasing byte by byte keeps the
    // positions equal.
    std::string_view value = content_type.substr(at + 9);
    if (!value.empty() && value.front() == '"') {
        value.remove_prefix(1);
        value = value.substr(0, value.find('"'));
    } else {
        value = value.substr(0, value.find_first_of("; \t"));
    }
    return std::string(value);
}

bool parse_number(std::string_view text, std::uint64_t& out) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    // The whole text must be a number: an empty one, a sign, trailing characters or a value over
    // 64 bits fails.
    return ec == std::errc() && end == text.data() + text.size();
}

// "bytes FIRST-LAST/TOTAL" into first and last.
bool parse_content_range(std::string_view value, std::uint64_t& first, std::uint64_t& last) {
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    if (lower(value.substr(0, 6)) != "bytes ") return false;
    value.remove_prefix(6);
    const std::size_t dash = value.find('-');
    const std::size_t slash = value.find('/');
    if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash) return false;
    return parse_number(value.substr(0, dash), first) && parse_number(value.substr(dash + 1, slash - dash - 1), last) &&
           last >= first;
}

}  // namespace

ErrorOr<std::vector<RangePart>> split_byteranges(std::string_view body, std::string_view content_type,
                                                 bool cut_short) {
    const std::string boundary = boundary_of(content_type);
    if (boundary.empty()) return failure(ErrorCode::DOWNLOAD_FAILED, "the file host did not answer with several parts");
    const std::string delimiter = "--" + boundary;
    const ErrorInfo damaged = make_error(ErrorCode::DOWNLOAD_FAILED, "the file host's answer in parts is damaged");
    std::vector<RangePart> parts;
    std::size_t at = body.find(delimiter);
    while (at != std::string_view::npos) {
        at += delimiter.size();
        if (body.substr(at, 2) == "--") return parts;  // the closing delimiter
        const std::size_t headers_end = body.find("\r\n\r\n", at);
        if (headers_end == std::string_view::npos) break;
        std::uint64_t first = 0, last = 0;
        bool ranged = false;
        // The first turn sees the rest of the delimiter's own line, normally empty, which has no
        // colon and is passed over.
        for (std::size_t line = at; line < headers_end;) {
            std::size_t end = body.find("\r\n", line);
            if (end == std::string_view::npos || end > headers_end) end = headers_end;
            const std::string_view text = body.substr(line, end - line);
            if (const std::size_t colon = text.find(':');
                colon != std::string_view::npos && lower(text.substr(0, colon)) == "content-range")
                ranged = parse_content_range(text.substr(colon + 1), first, last);
            line = end + 2;
        }
        if (!ranged) return damaged;
        const std::size_t data = headers_end + 4;
        const std::uint64_t length = last - first + 1;
        // Compared by subtraction, so that a huge length cannot overflow an addition. A part
        // longer than what is left ends the loop and is not returned.
        if (data > body.size() || body.size() - data < length) break;
        parts.push_back({first, body.substr(data, static_cast<std::size_t>(length))});
        // The search starts behind the part's data, so bytes in it that look like the delimiter
        // are not taken for one.
        at = body.find(delimiter, data + static_cast<std::size_t>(length));
    }
    // The list may be empty here. A part without a usable Content-Range has already been refused,
    // cut short or not.
    if (cut_short) return parts;
    return damaged;  // no closing delimiter: cut short
}

}  // namespace vantle

/*
 * Turns a JsonValue tree into JSON text by appending to one string. write_value recurses through
 * arrays and objects, passing the indent and the current depth, and append_quoted writes both keys
 * and string values. Members come out in the map's key order, so equal trees give equal text.
 */
#include <cstdio>

#include "core/json.h"

namespace vantle {
namespace {

void append_quoted(std::string& out, const std::string& text) {
    out.push_back('"');
    for (const char ch : text) {
        // Unsigned, so that UTF-8 bytes from 0x80 up are not taken for controls; they pass through
        // unchanged.
        const auto byte = static_cast<unsigned char>(ch);
        switch (byte) {
            case 0x08: out += "\\b"; break;
            case 0x09: out += "\\t"; break;
            case 0x0A: out += "\\n"; break;
            case 0x0C: out += "\\f"; break;
            case 0x0D: out += "\\r"; break;
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            default:
                if (byte < 0x20) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(byte));
                    out += buf;
                } else {
                    out.push_back(ch);
                }
        }
    }
    out.push_back('"');
}

// Indent 2 at depth 3 gives a line feed and six spaces; indent 0 gives the line feed alone.
void newline_indent(std::string& out, int indent, int depth) {
    out.push_back('\n');
    out.append(static_cast<std::size_t>(indent) * static_cast<std::size_t>(depth), ' ');
}

void write_value(std::string& out, const JsonValue& value, int indent, int depth) {
    switch (value.kind) {
        case JsonKind::Null: out += "null"; return;
        case JsonKind::Bool: out += value.boolean ? "true" : "false"; return;
        case JsonKind::Number:
            if (!value.text.empty()) {
                out += value.text;
            } else {
                char buf[40];
                // Used when a number has no source text. 17 significant digits are enough to read
                // the same double back.
                std::snprintf(buf, sizeof buf, "%.17g", value.number);
                out += buf;
            }
            return;
        case JsonKind::String: append_quoted(out, value.text); return;
        case JsonKind::Array: {
            out.push_back('[');
            bool first = true;
            for (const JsonValue& item : value.items) {
                if (!first) out.push_back(',');
                first = false;
                if (indent >= 0) newline_indent(out, indent, depth + 1);
                write_value(out, item, indent, depth + 1);
            }
            // The closing bracket returns to the parent's depth on its own line. An empty array
            // skips this and stays "[]", and an empty object likewise "{}".
            if (indent >= 0 && !value.items.empty()) newline_indent(out, indent, depth);
            out.push_back(']');
            return;
        }
        case JsonKind::Object: {
            out.push_back('{');
            bool first = true;
            for (const auto& [key, member] : value.members) {
                if (!first) out.push_back(',');
                first = false;
                if (indent >= 0) newline_indent(out, indent, depth + 1);
                append_quoted(out, key);
                out += indent >= 0 ? ": " : ":";
                write_value(out, member, indent, depth + 1);
            }
            if (indent >= 0 && !value.members.empty()) newline_indent(out, indent, depth);
            out.push_back('}');
            return;
        }
    }
}

}  // namespace

std::string to_json_text(const JsonValue& value, int indent) {
    std::string out;
    // Every negative indent means compact, and the root starts at depth 0.
    write_value(out, value, indent < 0 ? -1 : indent, 0);
    return out;
}

std::string json_quote(const std::string& text) {
    std::string out;
    // Room for the text and two quotes; escapes may make it grow.
    out.reserve(text.size() + 2);
    append_quoted(out, text);
    return out;
}

}  // namespace vantle

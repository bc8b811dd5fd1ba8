#pragma once
#include "core/error.h"
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace vantle {

enum class JsonKind { Null = 0, Bool = 1, Number = 2, String = 3, Array = 4, Object = 5 };

// One JSON value. Numbers keep their source text beside the double, so 64-bit
// integers and parsed numbers are written back exactly as they were read.
// Object members are kept sorted bytewise by key.
struct JsonValue {
    JsonKind kind = JsonKind::Null;
    bool boolean = false;
    double number = 0.0;
    std::string text;
    std::vector<JsonValue> items;
    std::map<std::string, JsonValue> members;

    static JsonValue from_int(std::int64_t value);
    static JsonValue from_string(std::string value);
    static JsonValue from_bool(bool value);
    static JsonValue array();
    static JsonValue object();

    bool is_null() const { return kind == JsonKind::Null; }
    bool is_bool() const { return kind == JsonKind::Bool; }
    bool is_number() const { return kind == JsonKind::Number; }
    bool is_string() const { return kind == JsonKind::String; }
    bool is_array() const { return kind == JsonKind::Array; }
    bool is_object() const { return kind == JsonKind::Object; }

    // Object member assignment; replaces an earlier value of the same key.
    JsonValue& set(const std::string& key, JsonValue value);
    // Array append.
    JsonValue& push(JsonValue value);
};

// Deepest nesting of arrays and objects the parser accepts.
inline constexpr int kMaxJsonDepth = 512;

[[nodiscard]] bool parse_json(const std::string& text, JsonValue& value, ErrorInfo& error);

// Receives one element of a streamed array; false (with `error` set) stops the parse.
using JsonElementSink = std::function<bool(JsonValue&& element, ErrorInfo& error)>;

// The elements of a streamed array, as they are read. An object element comes
// member by member (in document order; a repeated key comes again, and the
// later one counts), then `object_end`; any other element comes whole. A
// callback returning false (with `error` set) stops the parse.
struct JsonStreamSink {
    std::function<bool(std::string_view key, JsonValue&& value, ErrorInfo& error)> member;
    std::function<bool(ErrorInfo& error)> object_end;
    std::function<bool(JsonValue&& element, ErrorInfo& error)> element;
};

// Parses a document whose large part is one array member of the root object:
// each element of the root's `array_key` array goes to the sink as soon as it
// is read and is not kept, so memory stays that of one element. The rest of
// the document lands in `root`, where `array_key` is an empty array.
[[nodiscard]] bool parse_json_streaming(std::string_view text, const std::string& array_key,
                                        const JsonStreamSink& sink, JsonValue& root, ErrorInfo& error);
// The same with every element whole (objects assembled from their members).
[[nodiscard]] bool parse_json_streaming(std::string_view text, const std::string& array_key,
                                        const JsonElementSink& each, JsonValue& root, ErrorInfo& error);

// indent < 0: compact; otherwise `indent` spaces per level. No trailing line feed.
std::string to_json_text(const JsonValue& value, int indent);

// The compact, escaped literal of a string: "…".
std::string json_quote(const std::string& text);

// Null unless `value` is an object with member `key`.
const JsonValue* find_member(const JsonValue& value, const std::string& key);
JsonValue* find_member(JsonValue& value, const std::string& key);

std::int64_t as_int64(const JsonValue& value, std::int64_t fallback);

// Typed member reads: a missing member and one of another kind give `fallback`.
std::string get_string(const JsonValue& object, const std::string& key, const std::string& fallback = {});
bool get_bool(const JsonValue& object, const std::string& key, bool fallback);
std::int64_t get_int64(const JsonValue& object, const std::string& key, std::int64_t fallback);

}  // namespace vantle

/*
 * Builds JsonValue nodes and reads them back with a fallback for what is absent or of another
 * kind. The factories set the kind and the one field that goes with it, and numbers fill both text
 * and double. The typed getters go through find_member, so calling them on something other than an
 * object also gives the fallback.
 */
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "core/json.h"

namespace vantle {

JsonValue JsonValue::from_int(std::int64_t value) {
    JsonValue v;
    v.kind = JsonKind::Number;
    v.number = static_cast<double>(value);
    // The text keeps what the double cannot: 9007199254740993 becomes 9007199254740992 as a
    // double.
    v.text = std::to_string(value);
    return v;
}

JsonValue JsonValue::from_string(std::string value) {
    JsonValue v;
    v.kind = JsonKind::String;
    v.text = std::move(value);
    return v;
}

JsonValue JsonValue::from_bool(bool value) {
    JsonValue v;
    v.kind = JsonKind::Bool;
    v.boolean = value;
    return v;
}

JsonValue JsonValue::array() {
    JsonValue v;
    v.kind = JsonKind::Array;
    return v;
}

JsonValue JsonValue::object() {
    JsonValue v;
    v.kind = JsonKind::Object;
    return v;
}

JsonValue& JsonValue::set(const std::string& key, JsonValue value) {
    // operator[] creates the member if it is new. The returned reference outlasts later
    // insertions, as map nodes do not move.
    JsonValue& slot = members[key];
    slot = std::move(value);
    return slot;
}

JsonValue& JsonValue::push(JsonValue value) {
    items.push_back(std::move(value));
    // This reference holds only until the next push, which may move the items.
    return items.back();
}

const JsonValue* find_member(const JsonValue& value, const std::string& key) {
    if (value.kind != JsonKind::Object) return nullptr;
    auto it = value.members.find(key);
    return it == value.members.end() ? nullptr : &it->second;
}

JsonValue* find_member(JsonValue& value, const std::string& key) {
    // Casting const away is sound here because the caller's value was not const.
    return const_cast<JsonValue*>(find_member(static_cast<const JsonValue&>(value), key));
}

std::int64_t as_int64(const JsonValue& value, std::int64_t fallback) {
    if (value.kind != JsonKind::Number) return fallback;
    if (!value.text.empty()) {
        const char* begin = value.text.c_str();
        char* end = nullptr;
        errno = 0;
        const long long parsed = std::strtoll(begin, &end, 10);
        if (end != begin && errno != ERANGE) return parsed;
    }
    // Outside the 64-bit range the value saturates; NaN cannot come from the parser.
    const double d = std::trunc(value.number);
    if (std::isnan(d)) return 0;
    // The literal rounds to 2^63, one past the largest result, so >= catches each double too big
    // for the cast.
    if (d >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
    if (d <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(d);
}

std::string get_string(const JsonValue& object, const std::string& key, const std::string& fallback) {
    const JsonValue* member = find_member(object, key);
    return member && member->is_string() ? member->text : fallback;
}

bool get_bool(const JsonValue& object, const std::string& key, bool fallback) {
    const JsonValue* member = find_member(object, key);
    return member && member->is_bool() ? member->boolean : fallback;
}

std::int64_t get_int64(const JsonValue& object, const std::string& key, std::int64_t fallback) {
    const JsonValue* member = find_member(object, key);
    return member ? as_int64(*member, fallback) : fallback;
}

}  // namespace vantle

#include <gtest/gtest.h>

#include "core/json.h"

using namespace vantle;

namespace {

JsonValue parse_ok(const std::string& text) {
    JsonValue v;
    ErrorInfo error;
    EXPECT_TRUE(parse_json(text, v, error)) << text << ": " << error.message;
    return v;
}

std::string parse_error(const std::string& text) {
    JsonValue v;
    ErrorInfo error;
    EXPECT_FALSE(parse_json(text, v, error)) << text;
    return error.message;
}

}  // namespace

TEST(JsonParse, ErrorMessagesAndPositions) {
    const struct {
        std::string input;
        std::string message;
    } cases[] = {
        {"", "unexpected end of input at byte 0"},
        {"   ", "unexpected end of input at byte 3"},
        {"[1,]", "unexpected character ']' at byte 3"},
        {"[1 2]", "expected ',' or ']' at byte 3"},
        {"{\"a\" 1}", "expected ':' at byte 5"},
        {"{\"a\":1 \"b\":2}", "expected ',' or '}' at byte 7"},
        {"{1:2}", "expected object key at byte 1"},
        {"{\"a\":1,}", "expected object key at byte 7"},
        {"[1", "unterminated array at byte 2"},
        {"{\"a\":1", "unterminated object at byte 6"},
        {"tru", "bad literal at byte 0"},
        {"[nul]", "bad literal at byte 1"},
        {"truex", "trailing data at byte 4"},
        {"-a", "bad number at byte 1"},
        {"1e999", "bad number at byte 5"},
        {"\"abc", "unterminated string at byte 4"},
        {"\"a\tb\"", "control character in string at byte 2"},
        {"\"\\", "unterminated escape at byte 2"},
        {"\"\\x\"", "unknown escape at byte 2"},
        {"\"\\u12\"", "bad \\u escape at byte 3"},
        {"\"\\u12G4\"", "bad hex in \\u escape at byte 3"},
        {"@", "unexpected character '@' at byte 0"},
        {"1 2", "trailing data at byte 2"},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_error(c.input), c.message) << c.input;
}

TEST(JsonParse, NestingIsBounded) {
    const std::string ok = std::string(kMaxJsonDepth, '[') + std::string(kMaxJsonDepth, ']');
    parse_ok(ok);
    const std::string deep = std::string(kMaxJsonDepth + 1, '[') + std::string(kMaxJsonDepth + 1, ']');
    EXPECT_EQ(parse_error(deep), "nesting too deep at byte 512");
    // A hostile document far deeper than the stack could take fails cleanly too.
    EXPECT_EQ(parse_error(std::string(1'000'000, '{')), "expected object key at byte 1");
    EXPECT_EQ(parse_error(std::string(1'000'000, '[')), "nesting too deep at byte 512");
}

TEST(JsonParse, DuplicateKeysLaterWinsAndKeysSorted) {
    const JsonValue v = parse_ok(R"({"b":1,"a":2,"b":3})");
    EXPECT_EQ(to_json_text(v, -1), R"({"a":2,"b":3})");
    // Bytewise order: upper case before lower, shorter prefix first, high bytes last.
    const JsonValue w = parse_ok("{\"ab\":1,\"a\":2,\"B\":3,\"\xc3\xa9\":4}");
    EXPECT_EQ(to_json_text(w, -1), "{\"B\":3,\"a\":2,\"ab\":1,\"\xc3\xa9\":4}");
}

TEST(JsonParse, StreamedArrayElementsReachTheSinkAndAreNotKept) {
    std::vector<std::string> seen;
    const JsonElementSink each = [&](JsonValue&& element, ErrorInfo&) {
        seen.push_back(to_json_text(element, -1));
        return true;
    };
    JsonValue root;
    ErrorInfo error;
    // Only the root's own member streams; a nested array of the same name is kept.
    ASSERT_TRUE(parse_json_streaming(R"({"z":{"list":[9]},"list":[1,{"b":2,"a":1},[3]],"n":0})", "list", each, root, error))
        << error.message;
    EXPECT_EQ(seen, (std::vector<std::string>{"1", R"({"a":1,"b":2})", "[3]"}));
    EXPECT_EQ(to_json_text(root, -1), R"({"list":[],"n":0,"z":{"list":[9]}})");

    // A sink that refuses stops the parse with its own error.
    const JsonElementSink refuse = [](JsonValue&&, ErrorInfo& e) {
        e = make_error(ErrorCode::UNKNOWN, "no thanks");
        return false;
    };
    EXPECT_FALSE(parse_json_streaming(R"({"list":[1]})", "list", refuse, root, error));
    EXPECT_EQ(error.message, "no thanks");
    // Syntax errors inside the streamed array are the parser's.
    EXPECT_FALSE(parse_json_streaming(R"({"list":[1,]})", "list", each, root, error));
    EXPECT_EQ(error.message, "unexpected character ']' at byte 11");
}

// Object elements can also come member by member, in document order, so a
// long list is read into records without building an object per element.
TEST(JsonParse, StreamedObjectsComeMemberByMember) {
    std::vector<std::string> seen;
    const JsonStreamSink sink{
        [&](std::string_view key, JsonValue&& value, ErrorInfo&) {
            seen.push_back(std::string(key) + "=" + to_json_text(value, -1));
            return true;
        },
        [&](ErrorInfo&) {
            seen.push_back("end");
            return true;
        },
        [&](JsonValue&& element, ErrorInfo&) {
            seen.push_back("whole " + to_json_text(element, -1));
            return true;
        },
    };
    JsonValue root;
    ErrorInfo error;
    ASSERT_TRUE(parse_json_streaming(R"({"list":[{"b":[1],"a":2,"b":3},{},"x"]})", "list", sink, root, error))
        << error.message;
    EXPECT_EQ(seen, (std::vector<std::string>{"b=[1]", "a=2", "b=3", "end", "end", R"(whole "x")"}));
    EXPECT_FALSE(parse_json_streaming(R"({"list":[{"a":1,}]})", "list", sink, root, error));
    EXPECT_EQ(error.message, "expected object key at byte 16");
}

TEST(JsonParse, NumbersKeepTheirText) {
    for (const std::string text : {"1.", "1e", "-12.50e3", "007", "9007199254740993", "-0"}) {
        const JsonValue v = parse_ok(text);
        ASSERT_TRUE(v.is_number());
        EXPECT_EQ(v.text, text);
        EXPECT_EQ(to_json_text(v, 2), text);
    }
    EXPECT_EQ(as_int64(parse_ok("9007199254740993"), 0), 9007199254740993LL);
    EXPECT_DOUBLE_EQ(parse_ok("-12.50e3").number, -12500.0);
}

TEST(JsonParse, IntegerReading) {
    const struct {
        std::string text;
        std::int64_t expected;
    } cases[] = {
        {"12.9", 12}, {"1e3", 1}, {"-0.5", 0}, {"-42", -42}, {"9223372036854775807", INT64_MAX},
        {"99999999999999999999", INT64_MAX},   // strtoll overflows: the double saturates
        {"-99999999999999999999", INT64_MIN},  // same below the range
    };
    for (const auto& c : cases) EXPECT_EQ(as_int64(parse_ok(c.text), 7), c.expected) << c.text;
    EXPECT_EQ(as_int64(parse_ok("\"12\""), 7), 7);
    JsonValue from_double;
    from_double.kind = JsonKind::Number;
    from_double.number = -3.9;
    EXPECT_EQ(as_int64(from_double, 7), -3);
}

TEST(JsonParse, StringEscapes) {
    EXPECT_EQ(parse_ok(R"("\ud83d\ude00")").text, "\xF0\x9F\x98\x80");
    EXPECT_EQ(parse_ok(R"("\ud83dx")").text, "\xED\xA0\xBDx");
    EXPECT_EQ(parse_ok(R"("\ud83d\u0041")").text, "\xED\xA0\xBD" "A");
    EXPECT_EQ(parse_ok(R"("\u00e9\u20ac\u0000")").text, std::string("\xC3\xA9\xE2\x82\xAC\0", 6));
    EXPECT_EQ(parse_ok(R"("\"\/\\\b\f\n\r\t")").text, "\"/\\\b\f\n\r\t");
    EXPECT_EQ(parse_ok("\"\xff\x80\"").text, "\xff\x80");  // not validated as UTF-8
}

TEST(JsonWrite, Escaping) {
    EXPECT_EQ(json_quote("a\tb"), R"("a\tb")");
    EXPECT_EQ(json_quote(std::string("\x01\x1f\x7f/", 4)), "\"\\u0001\\u001f\x7f/\"");
    EXPECT_EQ(json_quote("q\"b\\"), R"("q\"b\\")");
    EXPECT_EQ(json_quote(std::string("\b\f\n\r", 4)), R"("\b\f\n\r")");
    // Round trip of every byte value.
    std::string all;
    for (int i = 1; i < 256; ++i) all.push_back(static_cast<char>(i));
    EXPECT_EQ(parse_ok(json_quote(all)).text, all);
}

TEST(JsonWrite, IndentedAndCompactForms) {
    JsonValue v = JsonValue::object();
    v.set("a", JsonValue::array());
    EXPECT_EQ(to_json_text(v, 2), "{\n  \"a\": []\n}");
    EXPECT_EQ(to_json_text(JsonValue::object(), 2), "{}");

    const JsonValue doc = parse_ok(R"({"x":[1,{"y":null,"z":true}],"w":"s"})");
    EXPECT_EQ(to_json_text(doc, -1), R"({"w":"s","x":[1,{"y":null,"z":true}]})");
    EXPECT_EQ(to_json_text(doc, 2),
              "{\n  \"w\": \"s\",\n  \"x\": [\n    1,\n    {\n      \"y\": null,\n      \"z\": true\n    }\n  ]\n}");
    JsonValue number;
    number.kind = JsonKind::Number;
    number.number = 0.1;
    EXPECT_EQ(to_json_text(number, -1), "0.10000000000000001");
    EXPECT_EQ(to_json_text(JsonValue::from_int(-5), -1), "-5");
}

TEST(JsonAccess, TypedReadsTreatWrongKindAsMissing) {
    const JsonValue v = parse_ok(R"({"s":"x","n":5,"b":false,"o":{}})");
    EXPECT_EQ(get_string(v, "s"), "x");
    EXPECT_EQ(get_string(v, "n", "d"), "d");
    EXPECT_EQ(get_bool(v, "b", true), false);
    EXPECT_EQ(get_bool(v, "s", true), true);
    EXPECT_EQ(get_int64(v, "n", 0), 5);
    EXPECT_EQ(get_int64(v, "missing", 9), 9);
    EXPECT_EQ(find_member(v, "nope"), nullptr);
    EXPECT_EQ(find_member(JsonValue::array(), "s"), nullptr);
}

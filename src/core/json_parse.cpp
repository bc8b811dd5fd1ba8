/*
 * Parses JSON text into a JsonValue tree by recursive descent, or hands the elements of one root
 * array to callbacks instead of keeping them. parse_value picks a parse method by the first byte,
 * and arrays and objects call back into it with their depth. The methods share one cursor, pos_,
 * and the first false returned ends the whole parse. Syntax errors gather in error_ and refusals
 * by a callback in sink_error_, and parse hands one of them to the caller. For streaming,
 * stream_member has to come before parse.
 */
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "core/json.h"

namespace vantle {
namespace {

// State of a single parse. The text is only viewed, so it must outlive the parser, and pos_ is
// never set back, so each document needs a parser of its own.
class Parser {
public:
    explicit Parser(std::string_view text) : text_(text) {}

    // Elements of the root object's array member `key` go to `sink` instead of
    // into the tree.
    void stream_member(const std::string& key, const JsonStreamSink& sink) {
        // Only the addresses are kept: key and sink must live until parse returns.
        stream_key_ = &key;
        sink_ = &sink;
    }

    bool parse(JsonValue& out, ErrorInfo& error) {
        if (!parse_value(out, 0)) {
            // A refusal by the sink leaves error_ empty, so sink_error_ is looked at first and
            // passed on with its own code.
            if (!sink_error_.ok()) {
                error = sink_error_;
                return false;
            }
            return vantle::fail(error, ErrorCode::UNKNOWN, error_);
        }
        skip_ws();
        // Only whitespace may follow the root value: "{} x" fails at byte 3.
        if (pos_ != text_.size()) return vantle::fail(error, ErrorCode::UNKNOWN, "trailing data at byte " + std::to_string(pos_));
        return true;
    }

private:
    std::string_view text_;
    // Index of the next unread byte. It never passes text_.size(), so size() - pos_ in the length
    // checks cannot wrap round.
    std::size_t pos_ = 0;
    std::string error_;
    const std::string* stream_key_ = nullptr;
    const JsonStreamSink* sink_ = nullptr;
    std::string key_;  // the key of a streamed object's member, its buffer reused
    ErrorInfo sink_error_;
    bool streamed_ = false;

    bool at_end() const { return pos_ >= text_.size(); }
    // Has no bounds check, so the end must be ruled out before the call.
    char peek() const { return text_[pos_]; }

    // Returns false so that a caller can record the error and leave in one statement.
    bool fail(const std::string& message, std::size_t at) {
        error_ = message + " at byte " + std::to_string(at);
        return false;
    }

    void skip_ws() {
        while (pos_ < text_.size()) {
            const char c = text_[pos_];
            if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
            ++pos_;
        }
    }

    static bool is_digit(char c) { return c >= '0' && c <= '9'; }

    // True when none of the eight bytes at `at` ends a run of plain string bytes.
    static bool plain_word(const char* at) {
        constexpr std::uint64_t ones = 0x0101010101010101ull;
        constexpr std::uint64_t highs = 0x8080808080808080ull;
        std::uint64_t word;
        std::memcpy(&word, at, sizeof word);
        // Leaves a high bit set if some byte of v is below n. For a quote, 0x22 ^ 0x22 is 0, and 0
        // - 1 borrows into the high bit; for 'A', 0x41 - 0x20 = 0x21 leaves it clear. The ~v drops
        // bytes from 0x80 up, so UTF-8 text counts as plain. A borrow can also mark a neighbour,
        // but only beside a true hit, so the test against zero stays exact, in either byte order.
        const auto below = [](std::uint64_t v, std::uint64_t n) { return (v - ones * n) & ~v & highs; };
        return (below(word ^ (ones * '"'), 1) | below(word ^ (ones * '\\'), 1) | below(word, 0x20)) == 0;
    }

    bool parse_value(JsonValue& out, int depth) {
        skip_ws();
        if (at_end()) return fail("unexpected end of input", pos_);
        const char c = peek();
        if (c == '"') {
            out.kind = JsonKind::String;
            return parse_string(out.text);
        }
        if (c == '-' || is_digit(c)) return parse_number(out);
        if (c == '[' || c == '{') {
            // The root is read at depth 0, so 512 nested containers pass and the 513th fails. This
            // bounds the recursion, and with it the stack.
            if (depth >= kMaxJsonDepth) return fail("nesting too deep", pos_);
            return c == '[' ? parse_array(out, depth + 1) : parse_object(out, depth + 1);
        }
        if (c == 't') return parse_literal("true", out, JsonKind::Bool, true);
        if (c == 'f') return parse_literal("false", out, JsonKind::Bool, false);
        if (c == 'n') return parse_literal("null", out, JsonKind::Null, false);
        return fail(std::string("unexpected character '") + c + "'", pos_);
    }

    bool parse_literal(const char* word, JsonValue& out, JsonKind kind, bool boolean) {
        const std::size_t len = std::strlen(word);
        // The length is compared first, so a text cut short, such as "tru", is refused as well.
        if (text_.size() - pos_ < len || text_.compare(pos_, len, word) != 0) return fail("bad literal", pos_);
        pos_ += len;
        out.kind = kind;
        out.boolean = boolean;
        return true;
    }

    bool parse_number(JsonValue& out) {
        const std::size_t start = pos_;
        if (peek() == '-') ++pos_;
        if (at_end() || !is_digit(peek())) return fail("bad number", pos_);
        while (!at_end() && is_digit(peek())) ++pos_;
        if (!at_end() && peek() == '.') {
            ++pos_;
            while (!at_end() && is_digit(peek())) ++pos_;
        }
        if (!at_end() && (peek() == 'e' || peek() == 'E')) {
            ++pos_;
            if (!at_end() && (peek() == '+' || peek() == '-')) ++pos_;
            while (!at_end() && is_digit(peek())) ++pos_;
        }
        out.kind = JsonKind::Number;
        // strtod needs a terminating null, which the view need not have, so it reads this copy.
        out.text.assign(text_.substr(start, pos_ - start));
        char* end = nullptr;
        // strtod leaves errno alone on success, so an older ERANGE would otherwise be taken for
        // this number's. With it cleared, 1e999 is refused instead of becoming infinity.
        errno = 0;
        out.number = std::strtod(out.text.c_str(), &end);
        if (end == out.text.c_str() || errno == ERANGE) return fail("bad number", pos_);
        return true;
    }

    // The first byte tells the length and each later one carries six bits. U+20AC takes the
    // three-byte branch: 0xE0 | 2, 0x80 | 0x02 and 0x80 | 0x2C give E2 82 AC.
    static void append_utf8(std::string& out, unsigned long cp) {
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }

    static int hex_value(char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }

    // Reads four hex digits at `at`; -1 when any is not a hex digit.
    long read_hex4(std::size_t at) const {
        // Bounds are the caller's task: four bytes must remain from `at`. "00e9" gives 14 * 16 + 9
        // = 233.
        long value = 0;
        for (std::size_t i = 0; i < 4; ++i) {
            const int h = hex_value(text_[at + i]);
            if (h < 0) return -1;
            value = value * 16 + h;
        }
        return value;
    }

    bool parse_unicode_escape(std::string& out) {
        // pos_ stands just after the 'u'.
        if (text_.size() - pos_ < 4) return fail("bad \\u escape", pos_);
        const long unit = read_hex4(pos_);
        if (unit < 0) return fail("bad hex in \\u escape", pos_);
        pos_ += 4;
        // A high surrogate followed by an escaped low one makes a single code point. For D83D DE00
        // that is 0x10000 + 0x3D * 0x400 + 0x200 = 0x1F600. Six bytes must remain for the second
        // escape, and pos_ moves past it only if it proves to be a low surrogate.
        if (unit >= 0xD800 && unit <= 0xDBFF && text_.size() - pos_ >= 6 && text_[pos_] == '\\' &&
            text_[pos_ + 1] == 'u') {
            const long low = read_hex4(pos_ + 2);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                pos_ += 6;
                append_utf8(out, 0x10000ul + static_cast<unsigned long>((unit - 0xD800) * 0x400 + (low - 0xDC00)));
                return true;
            }
        }
        append_utf8(out, static_cast<unsigned long>(unit));
        return true;
    }

    bool parse_string(std::string& out) {
        // The caller has already seen the quote. Clearing `out` lets a buffer such as key_ be
        // reused.
        ++pos_;  // opening quote
        out.clear();
        for (;;) {
            // Copy the run of plain bytes in one go, found eight bytes at a
            // time while none of them is a quote, a backslash or a control.
            std::size_t run = pos_;
            while (run + 8 <= text_.size() && plain_word(text_.data() + run)) run += 8;
            // Finds the exact stop inside the word that failed the test, and covers a tail shorter
            // than eight bytes. The cast to unsigned keeps UTF-8 bytes from looking negative and
            // so below 0x20.
            while (run < text_.size()) {
                const auto b = static_cast<unsigned char>(text_[run]);
                if (b == '"' || b == '\\' || b < 0x20) break;
                ++run;
            }
            out.append(text_, pos_, run - pos_);
            pos_ = run;
            if (at_end()) return fail("unterminated string", pos_);
            const char c = peek();
            if (c == '"') {
                ++pos_;
                return true;
            }
            if (static_cast<unsigned char>(c) < 0x20) return fail("control character in string", pos_);
            // backslash
            if (pos_ + 1 >= text_.size()) {
                // Moves to the end so that the error names the place where the text broke off.
                pos_ = text_.size();
                return fail("unterminated escape", pos_);
            }
            ++pos_;
            const char e = peek();
            switch (e) {
                case '"': case '/': case '\\': out.push_back(e); ++pos_; break;
                case 'b': out.push_back('\b'); ++pos_; break;
                case 'f': out.push_back('\f'); ++pos_; break;
                case 'n': out.push_back('\n'); ++pos_; break;
                case 'r': out.push_back('\r'); ++pos_; break;
                case 't': out.push_back('\t'); ++pos_; break;
                case 'u':
                    ++pos_;
                    if (!parse_unicode_escape(out)) return false;
                    break;
                default: return fail("unknown escape", pos_);
            }
        }
    }

    // A streamed object element: its members go to the sink one by one.
    bool parse_streamed_object(int depth) {
        // parse_array has seen the '{' and checked the depth.
        ++pos_;
        skip_ws();
        if (!at_end() && peek() == '}') {
            ++pos_;
            return sink_->object_end(sink_error_) || refused();
        }
        for (;;) {
            skip_ws();
            if (at_end() || peek() != '"') return fail("expected object key", pos_);
            // key_ can be shared because nested objects go through parse_object, which has a key
            // of its own. The view given to the sink holds only until the next key is read.
            if (!parse_string(key_)) return false;
            skip_ws();
            if (at_end() || peek() != ':') return fail("expected ':'", pos_);
            ++pos_;
            JsonValue member;
            if (!parse_value(member, depth)) return false;
            // The member is handed over before the rest of the object is checked, so a sink may
            // have seen members of an object that later proves malformed.
            if (!sink_->member(key_, std::move(member), sink_error_)) return refused();
            skip_ws();
            if (at_end()) return fail("unterminated object", pos_);
            const char c = peek();
            if (c == '}') {
                ++pos_;
                return sink_->object_end(sink_error_) || refused();
            }
            if (c != ',') return fail("expected ',' or '}'", pos_);
            ++pos_;
        }
    }

    bool refused() {
        // parse tells a refusal from a syntax error by sink_error_, so a callback that returned
        // false without setting an error gets a general one here.
        if (sink_error_.ok()) sink_error_ = make_error(ErrorCode::UNKNOWN, "element refused");
        return false;
    }

    // With a sink, `out` becomes an array whose items stay empty, as each element goes to the
    // callbacks.
    bool parse_array(JsonValue& out, int depth, const JsonStreamSink* sink = nullptr) {
        ++pos_;
        out.kind = JsonKind::Array;
        skip_ws();
        // A closing bracket is looked for only here and after an element, so "[1,]" fails when
        // parse_value meets the ']'.
        if (!at_end() && peek() == ']') {
            ++pos_;
            return true;
        }
        for (;;) {
            skip_ws();
            if (sink && !at_end() && peek() == '{') {
                // A streamed object bypasses parse_value, so the same limit is applied here.
                if (depth >= kMaxJsonDepth) return fail("nesting too deep", pos_);
                if (!parse_streamed_object(depth + 1)) return false;
            } else {
                JsonValue item;
                if (!parse_value(item, depth)) return false;
                if (!sink) out.items.push_back(std::move(item));
                else if (!sink->element(std::move(item), sink_error_)) return refused();
            }
            skip_ws();
            if (at_end()) return fail("unterminated array", pos_);
            const char c = peek();
            if (c == ']') {
                ++pos_;
                return true;
            }
            if (c != ',') return fail("expected ',' or ']'", pos_);
            ++pos_;
        }
    }

    bool parse_object(JsonValue& out, int depth) {
        ++pos_;
        out.kind = JsonKind::Object;
        skip_ws();
        if (!at_end() && peek() == '}') {
            ++pos_;
            return true;
        }
        for (;;) {
            skip_ws();
            if (at_end() || peek() != '"') return fail("expected object key", pos_);
            std::string key;
            if (!parse_string(key)) return false;
            skip_ws();
            if (at_end() || peek() != ':') return fail("expected ':'", pos_);
            ++pos_;
            JsonValue member;
            skip_ws();
            // Depth 1 is the root object, so a member of the same name deeper down is read as
            // usual. So is a root member of that name that holds no array. The whitespace was
            // skipped above so that peek sees the '['.
            if (depth == 1 && sink_ && key == *stream_key_ && !at_end() && peek() == '[') {
                // Its elements are gone by the time a second one could replace them.
                if (streamed_) return fail("member '" + key + "' appears twice", pos_);
                streamed_ = true;
                if (!parse_array(member, depth + 1, sink_)) return false;
            } else if (!parse_value(member, depth)) {
                return false;
            }
            // With a repeated key the later value replaces the earlier one.
            out.members.insert_or_assign(std::move(key), std::move(member));
            skip_ws();
            if (at_end()) return fail("unterminated object", pos_);
            const char c = peek();
            if (c == '}') {
                ++pos_;
                return true;
            }
            if (c != ',') return fail("expected ',' or '}'", pos_);
            ++pos_;
        }
    }
};

}  // namespace

bool parse_json(const std::string& text, JsonValue& value, ErrorInfo& error) {
    // The parse methods append to items and members, so what an earlier use left must go first.
    // After a failure, `value` may hold part of the document.
    value = JsonValue{};
    return Parser(text).parse(value, error);
}

bool parse_json_streaming(std::string_view text, const std::string& array_key, const JsonStreamSink& sink,
                          JsonValue& root, ErrorInfo& error) {
    root = JsonValue{};
    Parser parser(text);
    parser.stream_member(array_key, sink);
    return parser.parse(root, error);
}

bool parse_json_streaming(std::string_view text, const std::string& array_key, const JsonElementSink& each,
                          JsonValue& root, ErrorInfo& error) {
    // Collects the members of the object being streamed. set lets a repeated key's later value
    // win, as in parse_object.
    JsonValue object = JsonValue::object();
    // At object_end the exchange hands the finished object to `each` and leaves an empty one, so
    // no member carries over into the next element. These lambdas hold references to locals, which
    // is sound because the parse ends before this function returns.
    const JsonStreamSink whole{
        [&object](std::string_view key, JsonValue&& value, ErrorInfo&) {
            object.set(std::string(key), std::move(value));
            return true;
        },
        [&object, &each](ErrorInfo& e) { return each(std::exchange(object, JsonValue::object()), e); },
        [&each](JsonValue&& element, ErrorInfo& e) { return each(std::move(element), e); },
    };
    return parse_json_streaming(text, array_key, whole, root, error);
}

}  // namespace vantle

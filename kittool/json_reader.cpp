/*
 * A strict recursive-descent JSON parser. The Reader class holds the text and a byte cursor, and
 * every private method reads from that cursor and moves it forward. value() looks at the first
 * non-blank byte to pick a branch and calls itself for object members and array elements. It
 * builds a tree of JsonValue, with integers as the only numbers. Each error goes through fail(),
 * which throws KitToolError naming the cursor's byte offset, so the first bad byte ends the parse.
 * parse_json runs one Reader over the whole text, and JsonValue::find looks up object members in
 * the result.
 */
#include "kittool/json_reader.h"

#include <limits>

#include "kittool/error.h"

namespace kittool {

namespace {

// Nesting deeper than this is no receipt of ours, and would only cost stack.
constexpr int kMaxDepth = 64;

// Holds a view of the text, not a copy, so the text must outlive the Reader. A Reader is used for
// one document() call.
class Reader {
public:
    explicit Reader(std::string_view text) : text_(text) {}

    // Reads one value from depth 0, then allows only whitespace after it. For "1 x" the cursor
    // stops on 'x' and the parse fails at byte 2.
    JsonValue document() {
        JsonValue v = value(0);
        skip_blanks();
        if (at_ != text_.size()) fail("text after the value");
        return v;
    }

private:
    // The offset is the cursor at the moment of failure, so it points at or just past the
    // offending byte.
    [[noreturn]] void fail(const std::string& why) const {
        throw KitToolError("not valid JSON at byte " + std::to_string(at_) + ": " + why);
    }
    // Only the four JSON whitespace bytes count as blanks.
    void skip_blanks() {
        while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n' || text_[at_] == '\r'))
            ++at_;
    }
    // Skips blanks first, so after peek() the cursor sits on the returned byte. Callers then step
    // past it with ++at_.
    char peek() {
        skip_blanks();
        if (at_ >= text_.size()) fail("unexpected end");
        return text_[at_];
    }
    void expect(char c) {
        if (peek() != c) fail(std::string("'") + c + "' expected");
        ++at_;
    }
    // substr clamps at the end of the text, so a truncated "tru" compares unequal and fails
    // instead of reading past the end.
    void word(std::string_view w) {
        if (text_.substr(at_, w.size()) != w) fail("unknown word");
        at_ += w.size();
    }

    // The top-level value is depth 0, so values at depths 0 to 64 are accepted. Any container one
    // level deeper fails before its contents are read.
    JsonValue value(int depth) {
        if (depth > kMaxDepth) fail("nested too deeply");
        JsonValue v;
        const char c = peek();
        if (c == '{') {
            v.type = JsonValue::Type::object;
            ++at_;
            if (peek() == '}') {
                ++at_;
                return v;
            }
            for (;;) {
                if (peek() != '"') fail("a member name expected");
                std::string name = string();
                expect(':');
                // The member's value is parsed before emplace reports the name as taken. So the
                // error for a duplicate points past that value.
                if (!v.object.emplace(std::move(name), value(depth + 1)).second) fail("a member named twice");
                // After a comma the loop demands a '"', so a trailing comma as in {"a":1,} fails
                // with "a member name expected".
                if (peek() == ',') {
                    ++at_;
                    continue;
                }
                expect('}');
                return v;
            }
        }
        if (c == '[') {
            v.type = JsonValue::Type::array;
            ++at_;
            if (peek() == ']') {
                ++at_;
                return v;
            }
            for (;;) {
                // A trailing comma as in [1,] reaches value() on ']' and fails with "a value
                // expected".
                v.array.push_back(value(depth + 1));
                if (peek() == ',') {
                    ++at_;
                    continue;
                }
                expect(']');
                return v;
            }
        }
        if (c == '"') {
            v.type = JsonValue::Type::string;
            v.string = string();
            return v;
        }
        if (c == 't' || c == 'f') {
            v.type = JsonValue::Type::boolean;
            v.boolean = c == 't';
            word(c == 't' ? "true" : "false");
            return v;
        }
        if (c == 'n') {
            // The type stays at its default, null.
            word("null");
            return v;
        }
        if (c == '-' || (c >= '0' && c <= '9')) {
            v.type = JsonValue::Type::integer;
            v.integer = integer();
            return v;
        }
        fail("a value expected");
    }

    std::int64_t integer() {
        // Entered with the cursor on '-' or a digit, as value() has checked.
        const bool negative = text_[at_] == '-';
        if (negative) ++at_;
        const std::size_t first = at_;
        std::uint64_t n = 0;
        while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') {
            const unsigned digit = static_cast<unsigned>(text_[at_] - '0');
            // This tests n*10+digit <= INT64_MAX without overflowing. With n = 922337203685477580,
            // digit 7 passes because (MAX-7)/10 equals n. Digit 8 fails because (MAX-8)/10 is one
            // less than n.
            if (n > (static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) - digit) / 10)
                fail("a number too large");
            n = n * 10 + digit;
            ++at_;
        }
        // Rejects a bare "-" and leading zeros such as "01". "0" and "-0" (which gives 0) pass.
        if (at_ == first || (text_[first] == '0' && at_ - first > 1)) fail("a malformed number");
        // A fraction or exponent right after the digits is refused, not silently cut off.
        if (at_ < text_.size() && (text_[at_] == '.' || text_[at_] == 'e' || text_[at_] == 'E'))
            fail("only integers are read");
        // n never exceeds INT64_MAX, so both the cast and the negation stay in range.
        return negative ? -static_cast<std::int64_t>(n) : static_cast<std::int64_t>(n);
    }

    // Reads exactly four hex digits in either case: "00e9" gives 0xE9.
    unsigned hex4() {
        if (at_ + 4 > text_.size()) fail("a short \\u escape");
        unsigned code = 0;
        for (int k = 0; k < 4; ++k) {
            const char h = text_[at_++];
            code <<= 4;
            if (h >= '0' && h <= '9') code |= static_cast<unsigned>(h - '0');
            else if (h >= 'a' && h <= 'f') code |= static_cast<unsigned>(h - 'a' + 10);
            else if (h >= 'A' && h <= 'F') code |= static_cast<unsigned>(h - 'A' + 10);
            else fail("a malformed \\u escape");
        }
        return code;
    }

    // Writes code as one to four UTF-8 bytes. For 0xE9: 0xC0|(0xE9>>6) = 0xC3, then
    // 0x80|(0xE9&0x3F) = 0xA9.
    static void append_utf8(std::string& out, unsigned code) {
        if (code < 0x80) {
            out += static_cast<char>(code);
        } else if (code < 0x800) {
            out += static_cast<char>(0xC0 | (code >> 6));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            out += static_cast<char>(0xE0 | (code >> 12));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (code >> 18));
            out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        }
    }

    // Entered on the opening quote and returns the decoded bytes. Bytes of 0x20 and above are
    // copied as they come.
    std::string string() {
        ++at_;  // the opening quote
        std::string out;
        for (;;) {
            if (at_ >= text_.size()) fail("an unterminated string");
            const char c = text_[at_++];
            if (c == '"') return out;
            // Raw bytes below 0x20 must arrive escaped.
            if (static_cast<unsigned char>(c) < 0x20) fail("a control character in a string");
            if (c != '\\') {
                out += c;
                continue;
            }
            if (at_ >= text_.size()) fail("an unterminated string");
            const char e = text_[at_++];
            switch (e) {
                case '"': out += '"'; break;
                case '\\': out += '\\'; break;
                case '/': out += '/'; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'n': out += '\n'; break;
                case 'r': out += '\r'; break;
                case 't': out += '\t'; break;
                case 'u': {
                    unsigned code = hex4();
                    if (code >= 0xD800 && code <= 0xDBFF) {
                        if (text_.substr(at_, 2) != "\\u") fail("a lone surrogate");
                        at_ += 2;
                        const unsigned low = hex4();
                        if (low < 0xDC00 || low > 0xDFFF) fail("a lone surrogate");
                        code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                    } else if (code >= 0xDC00 && code <= 0xDFFF) {
                        fail("a lone surrogate");
                    }
                    append_utf8(out, code);
                    break;
                }
                default: fail("an unknown escape");
            }
        }
    }

    std::string_view text_;
    std::size_t at_ = 0;
};

}  // namespace

const JsonValue* JsonValue::find(const std::string& name) const {
    // Any non-object answers nullptr, so callers can chain lookups without checking the type
    // first.
    if (type != Type::object) return nullptr;
    const auto it = object.find(name);
    return it == object.end() ? nullptr : &it->second;
}

JsonValue parse_json(std::string_view text) { return Reader(text).document(); }

}  // namespace kittool

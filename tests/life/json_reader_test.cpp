// The strict JSON reader the receipts are read with: what it takes, and
// that whatever is not JSON is refused rather than half read.
#include <gtest/gtest.h>

#include <string>

#include "kittool/error.h"
#include "kittool/json.h"
#include "kittool/json_reader.h"

using kittool::JsonValue;
using kittool::KitToolError;
using kittool::parse_json;

namespace {

TEST(JsonReader, ReadsWhatTheWriterWrites) {
    const std::string name = "caf\xc3\xa9 \"q\" \\ \t\x01 \xff";
    const JsonValue v = parse_json("{\"name\": " + kittool::json_string(name) + ", \"n\": [0, -12, 9223372036854775807], \"b\": true, \"z\": null}");
    ASSERT_EQ(v.type, JsonValue::Type::object);
    // The writer turns a byte that is not UTF-8 into U+FFFD.
    EXPECT_EQ(v.find("name")->string, "caf\xc3\xa9 \"q\" \\ \t\x01 \xef\xbf\xbd");
    ASSERT_EQ(v.find("n")->array.size(), 3u);
    EXPECT_EQ(v.find("n")->array[1].integer, -12);
    EXPECT_EQ(v.find("n")->array[2].integer, 9223372036854775807);
    EXPECT_TRUE(v.find("b")->boolean);
    EXPECT_EQ(v.find("z")->type, JsonValue::Type::null);
    EXPECT_EQ(v.find("absent"), nullptr);
}

TEST(JsonReader, DecodesSurrogatePairs) {
    EXPECT_EQ(parse_json("\"\\ud83d\\ude00\\u00e9\"").string, "\xf0\x9f\x98\x80\xc3\xa9");
}

TEST(JsonReader, RefusesWhatIsNotJson) {
    const char* const cases[] = {
        "",                        // nothing
        "{\"a\": 1,}",             // trailing comma
        "{\"a\": 1} x",            // text after the value
        "{\"a\": 1, \"a\": 2}",    // a name twice
        "[1.5]",                   // a fraction
        "[01]",                    // a leading zero
        "[99999999999999999999]",  // too large
        "\"\\ud800\"",             // a lone surrogate
        "\"a\nb\"",                // a raw control character
        "\"\\x\"",                 // an unknown escape
        "\"open",                  // unterminated
        "[tru]",                   // a broken word
    };
    for (const char* text : cases) {
        SCOPED_TRACE(text);
        EXPECT_THROW(parse_json(text), KitToolError);
    }
    EXPECT_THROW(parse_json(std::string(100, '[') + std::string(100, ']')), KitToolError);  // too deep
}

}  // namespace

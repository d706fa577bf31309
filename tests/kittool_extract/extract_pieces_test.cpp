// The pieces of kittool extract that decide names and read the kit's
// manifest, on their own: the lexical walk that keeps names below DEST,
// code page 850 names in UTF-8 and lower case, SHA256.SUM lines, and JSON
// strings that stay valid whatever bytes a name holds.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "kittool/extract_names.h"
#include "kittool/json.h"
#include "kittool/sha256_sums.h"

namespace {

using kittool::path_parts;

TEST(ExtractNames, PathPartsStayBelowWhereTheyStart) {
    struct Case {
        std::string path;
        std::optional<std::vector<std::string>> parts;
    };
    const Case cases[] = {
        {"\\VELK\\SUB", std::vector<std::string>{"VELK", "SUB"}},
        {"/velk//data/./x/", std::vector<std::string>{"velk", "data", "x"}},
        {"a\\b/../c", std::vector<std::string>{"a", "c"}},
        {"", std::vector<std::string>{}},
        {"/", std::vector<std::string>{}},
        {"a/..", std::vector<std::string>{}},
        {"..", std::nullopt},
        {"\\..\\etc", std::nullopt},
        {"a/../../b", std::nullopt},
        {"c:\\velk", std::vector<std::string>{"c:", "velk"}},
    };
    for (const Case& c : cases) EXPECT_EQ(path_parts(c.path), c.parts) << c.path;
}

TEST(ExtractNames, CodePage850InUtf8AndLowerCase) {
    // E acute, o circumflex, C cedilla; a box-drawing character has no case.
    EXPECT_EQ(kittool::kit_name_to_utf8("CAF\x90.TXT", false), "CAF\u00C9.TXT");
    EXPECT_EQ(kittool::kit_name_to_utf8("CAF\x90.TXT", true), "caf\u00E9.txt");
    EXPECT_EQ(kittool::kit_name_to_utf8("\x80" "A\xE2\xC4", true), "\u00E7a\u00F4\u2500");
    EXPECT_EQ(kittool::kit_name_to_utf8("\x82t\x82", true), "\u00E9t\u00E9");
}

const std::string kZeros(64, '0');
const std::string kOnes(64, '1');

TEST(ExtractSums, LinesInSha256sumForm) {
    struct Case {
        std::string line;
        bool valid;
        std::string path;    // looked up afterwards ("" when invalid)
        std::string digest;  // expected for it
    };
    const Case cases[] = {
        {kZeros + "  VELK/A.TXT", true, "VELK/A.TXT", kZeros},
        {kOnes + " *VELK/B.BIN\r", true, "VELK/B.BIN", kOnes},
        {"ABCDEF" + kZeros.substr(6) + "  ./x//y", true, "x/y", "abcdef" + kZeros.substr(6)},
        {"\\" + kZeros + "  a\\\\b", true, "a/b", kZeros},
        {"# a comment", true, "", ""},
        {kZeros + " VELK/A.TXT", false, "", ""},
        {kZeros.substr(1) + "  x", false, "", ""},
        {"g" + kZeros.substr(1) + "  x", false, "", ""},
        {kZeros + "  ../x", false, "", ""},
    };
    for (const Case& c : cases) {
        kittool::SumManifest m;
        EXPECT_EQ(m.add_line(c.line), c.valid) << c.line;
        if (!c.path.empty()) {
            EXPECT_EQ(m.find(c.path), c.digest) << c.line;
        }
    }
}

TEST(ExtractSums, SamePathInOrderAndEitherCodePage) {
    kittool::SumManifest m;
    ASSERT_TRUE(m.add_line(kZeros + "  VELK/A.TXT"));
    ASSERT_TRUE(m.add_line(kOnes + "  VELK/A.TXT"));
    ASSERT_TRUE(m.add_line(kOnes + "  VELK/CAF\u00C9.TXT"));
    EXPECT_EQ(m.find("VELK/A.TXT", 0), kZeros);
    EXPECT_EQ(m.find("VELK/A.TXT", 1), kOnes);
    EXPECT_EQ(m.find("VELK/A.TXT", 2), std::nullopt);
    EXPECT_EQ(m.find("VELK/CAF\x90.TXT"), kOnes);
    EXPECT_EQ(m.find("VELK/B.TXT"), std::nullopt);
}

TEST(ExtractJson, StringsAreAlwaysValid) {
    struct Case {
        std::string text, json;
    };
    const Case cases[] = {
        {"plain", "\"plain\""},
        {"q\"b\\", "\"q\\\"b\\\\\""},
        {"\n\r\t\x01\x7f", "\"\\n\\r\\t\\u0001\\u007f\""},
        {"caf\u00E9 \u2500 \U0001F600", "\"caf\u00E9 \u2500 \U0001F600\""},
        {"caf\xe9", "\"caf\\ufffd\""},               // a code page byte on its own
        {"\xc0\xaf", "\"\\ufffd\\ufffd\""},           // an overlong "/"
        {"\xed\xa0\x80", "\"\\ufffd\\ufffd\\ufffd\""},  // a surrogate
        {"\xe2\x94", "\"\\ufffd\\ufffd\""},           // cut short
    };
    for (const Case& c : cases) EXPECT_EQ(kittool::json_string(c.text), c.json) << c.text;
}

}  // namespace

// The pieces of kittool extract that decide names, on their own: the
// lexical walk that keeps names below DEST, code page 850 names in UTF-8 and
// lower case. (The JSON strings of the reports, valid whatever bytes a name
// holds, are tested with the other JSON documents.)
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "kittool/extract/names.h"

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

}  // namespace

// The one rule for kit names, and the joins and escapes that go with it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kit/kit_names.h"
#include "kittool/build/names.h"
#include "kittool/shown_text.h"

namespace {

TEST(KitNames, OneRuleForEveryKind) {
    using K = KitNameKind;
    using P = KitNameProblem;
    struct Case {
        std::string name;
        K kind;
        P problem;
    };
    const Case cases[] = {
        {"README.TXT", K::file_name, P::none},
        {"sub\\..\\README", K::file_name, P::none},
        {"..\\..\\evil", K::file_name, P::climbs},
        {"sub/../../evil", K::file_name, P::climbs},
        {"/etc/passwd", K::file_name, P::absolute},
        {"\\evil", K::file_name, P::absolute},
        {"c:evil", K::file_name, P::drive},
        {"a\x1b]0;x\x07", K::file_name, P::control_character},
        {"del\x7f", K::file_name, P::control_character},
        {"caf\x82", K::file_name, P::none},  // code page 850 letters are names
        {"/VELK", K::package_path, P::none},
        {"VELK", K::package_path, P::none},
        {"/../escape", K::package_path, P::climbs},
        {"\\a\\..\\..\\x", K::package_path, P::climbs},
        {"/a/../b", K::package_path, P::none},
        {"tools/", K::typed_path, P::none},
        {"../tools/", K::typed_path, P::climbs},
        {"/t\tx/", K::typed_path, P::control_character},
    };
    for (const Case& c : cases) EXPECT_EQ(kit_name_problem(c.name, c.kind), c.problem) << c.name;
}

// One rule splits every kind of name: a kit's names leniently ("\\" too,
// "." and ".." taken lexically), a stored path (read back from a receipt or
// a run's record, a system name this system wrote) only in its plain form.
TEST(KitNames, OneRuleSplitsEveryPath) {
    using K = KitNameKind;
    using P = KitNameProblem;
    using Parts = std::vector<std::string>;
    struct Case {
        std::string name;
        K kind;
        P problem;
        Parts parts;
    };
    const Case cases[] = {
        {"\\VELK\\data\\", K::package_path, P::none, {"VELK", "data"}},
        {"sub/./x/../README", K::file_name, P::none, {"sub", "README"}},
        {"velk/data/T1.DAT", K::stored_path, P::none, {"velk", "data", "T1.DAT"}},
        {"a\\b", K::stored_path, P::none, {"a\\b"}},  // a byte of a system name
        {"/etc/passwd", K::stored_path, P::absolute, {}},
        {"../outside", K::stored_path, P::climbs, {}},
        {"velk/../../x", K::stored_path, P::climbs, {}},
        {"velk/../velk/x", K::stored_path, P::climbs, {}},  // no ".." at all in what this system wrote
        {"", K::stored_path, P::not_plain, {}},
        {"velk//x", K::stored_path, P::not_plain, {}},
        {"./x", K::stored_path, P::not_plain, {}},
        {"velk/", K::stored_path, P::not_plain, {}},
        {"c:x", K::stored_path, P::drive, {}},
        {"a\nb", K::stored_path, P::control_character, {}},
    };
    for (const Case& c : cases) {
        Parts parts = {"stale"};
        EXPECT_EQ(split_below(c.name, c.kind, parts), c.problem) << c.name;
        EXPECT_EQ(parts, c.parts) << c.name;
    }
}

TEST(KitNames, PathsLieBelowTheDestination) {
    struct Case {
        const char* destination;
        const char* path;
        const char* joined;
    };
    const Case cases[] = {
        {"/srv/d", "tools/", "/srv/d/tools/"},
        {"/srv/d", "/tools/", "/srv/d/tools/"},
        {"/srv/d/", "tools/", "/srv/d/tools/"},
        {"c:", "tools/", "c:tools/"},  // a drive keeps its old meaning
        {"c:", "/tools/", "c:/tools/"},
        {"rel", "\\VELK/", "rel\\VELK/"},
    };
    for (const Case& c : cases) EXPECT_EQ(join_below(c.destination, c.path), c.joined) << c.destination << c.path;
}

TEST(KitNames, TheKitToolBuildsOnlyWhatTheRuleTakes) {
    EXPECT_NE(kittool::names::check_package_path("/../x"), "");
    EXPECT_NE(kittool::names::check_file_name("a/../../x"), "");
    EXPECT_NE(kittool::names::check_file_name("c:x"), "");
    EXPECT_EQ(kittool::names::check_file_name("a/../x"), "");
}

TEST(ShownText, ControlsAreEscapedAndLettersKept) {
    EXPECT_EQ(kittool::shown_text("a\x1b]0;x\x07" "b"), "a\\x1b]0;x\\x07b");
    EXPECT_EQ(kittool::shown_text("\xC2\x9B" "2J"), "\\u009b2J");
    EXPECT_EQ(kittool::shown_text("caf\xC3\xA9 \\x"), "caf\xC3\xA9 \\x");
    EXPECT_EQ(kittool::shown_kit_text("caf\x82\x7f"), "caf\xC3\xA9\\x7f");
}

}  // namespace

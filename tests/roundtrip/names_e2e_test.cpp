// Kit names are code page 850; the names a Linux user sees are UTF-8. A kit
// with accented names, made by hand or built by the kit tool from a UTF-8
// description, installs into UTF-8 names, while the installer's output to a
// file or a pipe keeps the catalog's bytes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <sys/stat.h>

#include "tests/support/kit.h"
#include "tests/support/run.h"
#include "tests/support/tempdir.h"

using namespace testing_support;

namespace {

// The installed tree: the same for every way of making the kit.
const std::vector<std::string> kInstalled = {
    "d\u00e9st",
    "d\u00e9st/caf\u00e9",
    "d\u00e9st/caf\u00e9/sub",
    "d\u00e9st/caf\u00e9/sub/na\u00efve.txt",
    "d\u00e9st/caf\u00e9/\u00fcber.txt",
};

// Hand-made: the catalog's bytes as a DOS kit has them.
void hand_made(const std::string& dir) {
    KitHeader h;
    h.kit = "Kit fran\x87" "ais";
    write_kit(dir, stored_kit(h, {{"caf\x82", "/caf\x82", 1}},
                              {{0, "\x81" "ber.txt", "u"}, {0, "sub\\na\x8b" "ve.txt", "n"}}));
}

// Built by the kit tool from a UTF-8 description.
void built(const std::string& dir) {
    // The sources stand apart: the output folder holds the kit alone.
    TempDir src;
    write_file(src / "u.txt", "u");
    write_file(src / "n.txt", "n");
    write_file(src / "kit.txt",
               "type TEST KIT\nlicensee Test Licensee Ltd\nkit Kit fran\u00e7ais\nprefix VOL\n"
               "package caf\u00e9 /caf\u00e9 yes\n"
               "file u.txt \u00fcber.txt\n"
               "file n.txt sub\\na\u00efve.txt\n");
    RunResult r = run({KITTOOL_BIN, "build", "--store", "-o", dir, src / "kit.txt"}, "");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string catalog = read_file(dir + "/CATALOG.DAT");
    EXPECT_NE(catalog.find("Kit fran\x87" "ais"), std::string::npos);
    EXPECT_NE(catalog.find("caf\x82 /caf\x82 1 2"), std::string::npos) << catalog;
    EXPECT_NE(catalog.find(" \x81" "ber.txt"), std::string::npos) << catalog;
}

TEST(Names, CodePage850NamesInstallAsUtf8Names) {
    struct Case {
        const char* name;
        void (*make)(const std::string& dir);
    };
    const Case cases[] = {{"hand-made kit", hand_made}, {"built from a UTF-8 description", built}};
    for (const Case& c : cases) {
        TempDir kit;
        c.make(kit.path());
        if (testing::Test::HasFatalFailure()) return;
        // The destination, like a drive, is there already; it is typed in UTF-8.
        ::mkdir((kit / "d\u00e9st").c_str(), 0755);
        RunOptions o;
        o.cwd = kit.path();
        RunResult r = run({INSTALL_BIN, "d\u00e9st"}, "e\n\n\n\n", o);
        EXPECT_EQ(r.status, 0) << c.name << ": " << r.out;
        std::vector<std::string> tree;
        for (const std::string& p : list_tree(kit.path())) {
            if (p.rfind("d\u00e9st", 0) == 0) tree.push_back(p);
        }
        EXPECT_EQ(tree, kInstalled) << c.name;
        EXPECT_EQ(read_file(kit / "d\u00e9st/caf\u00e9/\u00fcber.txt"), "u") << c.name;
        EXPECT_EQ(read_file(kit / "d\u00e9st/caf\u00e9/sub/na\u00efve.txt"), "n") << c.name;
        // Standard output is a pipe: the dialogue's own bytes, code page 850.
        EXPECT_NE(r.out.find("Kit:      Kit fran\x87" "ais"), std::string::npos) << c.name;
        EXPECT_NE(r.out.find("install the 'caf\x82' package"), std::string::npos) << c.name;
        EXPECT_NE(r.out.find("            d\x82st/caf\x82/\x81" "ber.txt"), std::string::npos) << c.name;
        EXPECT_EQ(r.out.find("\xc3"), std::string::npos) << c.name;
    }
}

}  // namespace

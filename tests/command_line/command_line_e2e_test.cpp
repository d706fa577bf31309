// The programs' command lines: --help and --version of each, and the
// installer's destination argument.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <sys/stat.h>

#include "tests/support/kit.h"
#include "tests/support/run.h"
#include "tests/support/tempdir.h"

using namespace testing_support;

namespace {

const std::string kUsage = "usage: install <destination drive>\n";

TEST(CommandLine, HelpAndVersionOfEveryProgram) {
    struct Case {
        std::vector<std::string> argv;
        std::string starts;    // standard output begins with this
        std::string contains;  // and holds this; empty: it is all
    };
    const Case cases[] = {
        {{INSTALL_BIN, "--help"}, kUsage, "man velk-install"},
        {{INSTALL_BIN, "--version"}, "install " KIT_VERSION "\n", ""},
        {{TALLYFILE_BIN, "--help"}, "usage: tallyfile [count] file\n", "man tallyfile"},
        {{TALLYFILE_BIN, "--version"}, "tallyfile " KIT_VERSION "\n", ""},
        {{KITTOOL_BIN, "--version"}, "kittool " KIT_VERSION "\n", ""},
    };
    for (const Case& c : cases) {
        TempDir dir;
        RunOptions o;
        o.cwd = dir.path();
        RunResult r = run(c.argv, "", o);
        const std::string what = c.argv[0] + " " + c.argv[1];
        EXPECT_EQ(r.status, 0) << what;
        EXPECT_EQ(r.err, "") << what;
        EXPECT_EQ(r.out.rfind(c.starts, 0), 0u) << what << ": " << r.out;
        if (c.contains.empty()) EXPECT_EQ(r.out, c.starts) << what;
        else EXPECT_NE(r.out.find(c.contains), std::string::npos) << what << ": " << r.out;
        // Nothing is asked, read or made.
        EXPECT_TRUE(list_tree(dir.path()).empty()) << what;
    }
    // The installer's help tells how to write a destination that looks like
    // an option, and what the destination is.
    const std::string help = run({INSTALL_BIN, "--help"}, "").out;
    EXPECT_NE(help.find("./-x"), std::string::npos);
    EXPECT_NE(help.find("the destination drive (DEST), is the folder that the\npackage paths are appended to"),
              std::string::npos)
        << help;
}

TEST(CommandLine, OptionsOnlyWhenAlone) {
    TempDir dir;
    write_file(dir / "--help", std::string(200, 'a'));
    RunOptions o;
    o.cwd = dir.path();
    // tallyfile: a count and a file named --help, or the file as ./--help.
    EXPECT_EQ(run({TALLYFILE_BIN, "0", "--help"}, "", o).out.rfind("skip=0 bytes=200 ", 0), 0u);
    EXPECT_EQ(run({TALLYFILE_BIN, "./--help"}, "", o).out.rfind("skip=194 bytes=6 ", 0), 0u);
    // install: --help beside another argument is a wrong command line.
    RunResult r = run({INSTALL_BIN, "--help", "c"}, "", o);
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, kUsage);
}

// The destination is UTF-8, held by the dialogue in code page 850: at most
// 127 characters, each one code page 850 has; a leading "-" is an option.
TEST(CommandLine, InstallerDestination) {
    struct Case {
        const char* name;
        std::string destination;
        std::string refusal;  // what precedes the usage line; "-": accepted
    };
    const Case cases[] = {
        {"unknown option", "-x", "install: unknown option -x (a destination that begins with \"-\" is written ./-x)\n"},
        {"a lone dash", "-", "install: unknown option - (a destination that begins with \"-\" is written ./-)\n"},
        {"an option in UTF-8, with a control character", "-\u00e9\x1b[2J",
         "install: unknown option -\u00e9?[2J (a destination that begins with \"-\" is written ./-\u00e9?[2J)\n"},
        {"not UTF-8", "caf\x82", "install: the destination must be UTF-8 text of characters that code page 850 has\n"},
        {"no code page 850 form", "/opt/\u4e2d",
         "install: the destination must be UTF-8 text of characters that code page 850 has\n"},
        {"128 characters", std::string(128, 'x'), ""},
        {"128 characters, some of two bytes", "/" + [] {
             std::string s;
             for (int i = 0; i < 127; ++i) s += "\u00e9";
             return s;
         }(), ""},
        {"127 characters in 253 bytes", [] {
             std::string s = "/";
             for (int i = 0; i < 126; ++i) s += "\u00e9";
             return s;
         }(), "-"},
        {"written ./-x", "./-x", "-"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        RunOptions o;
        o.cwd = dir.path();
        // No kit here: an accepted destination gets as far as the catalog.
        RunResult r = run({INSTALL_BIN, c.destination}, "e", o);
        EXPECT_EQ(r.status, 255) << c.name;
        if (c.refusal == "-") {
            EXPECT_NE(r.out.find("Unable to open 'CATALOG.DAT'"), std::string::npos) << c.name << ": " << r.out;
        } else {
            // The installer's own complaint is an error; the usage line is
            // the dialogue's.
            EXPECT_EQ(r.err, c.refusal) << c.name;
            EXPECT_EQ(r.out, kUsage) << c.name;
        }
    }
}

TEST(CommandLine, DestinationWrittenAsDotSlashDash) {
    TempDir dir;
    write_kit(dir.path(), stored_kit({}, {{"base", "/base", 1}}, {{0, "a.txt", "a"}}));
    RunOptions o;
    o.cwd = dir.path();
    RunResult r = run({INSTALL_BIN, "./-x"}, "e\n\n\n\n", o);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(read_file(dir / "-x/base/a.txt"), "a");
}

}  // namespace

// The kit tool's command line as users of getopt_long programs write it: a
// long option shortened while it stays unique, and a slip in the command's
// name answered with what it may have meant.
TEST(CommandLine, KitToolShortenedOptionsAndMistypedCommands) {
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out_starts;  // standard output begins with this
        std::string err_holds;   // the standard error stream holds this
        bool usage;              // the whole usage is on the standard error stream
    };
    const Case cases[] = {
        {{"list", "--he"}, 0, "usage: kittool list", "", false},
        {{"extract", "--dry"}, 2, "", "kittool extract:", false},
        {{"extact"}, 2, "", "kittool: unknown command 'extact'\ndid you mean 'extract'?\ntry 'kittool --help'\n",
         false},
        {{"instaled"}, 2, "", "did you mean 'installed'?", false},
        {{"remvoe", "d"}, 2, "", "did you mean 'remove'?", false},
        {{"ver"}, 2, "", "did you mean 'verify'?", false},
        {{"frobnicate"}, 2, "", "kittool: unknown command 'frobnicate'\n", true},
    };
    for (const Case& c : cases) {
        std::vector<std::string> argv{KITTOOL_BIN};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const RunResult r = run(argv, "");
        const std::string what = testing::PrintToString(c.args);
        EXPECT_EQ(r.status, c.status) << what << ": " << r.err;
        EXPECT_EQ(r.out.rfind(c.out_starts, 0), 0u) << what << ": " << r.out;
        EXPECT_NE(r.err.find(c.err_holds), std::string::npos) << what << ": " << r.err;
        EXPECT_EQ(r.err.find("usage: kittool COMMAND") != std::string::npos, c.usage) << what << ": " << r.err;
        EXPECT_EQ(r.err.find("unknown option"), std::string::npos) << what << ": " << r.err;
    }
}

// `kittool installed` through the real kit tool: the listing with its
// header, the files of one destination, the installation a path belongs
// to, the word when there is none; and receipts it must not read: one far
// too large, a FIFO in a receipt's place.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/run.h"
#include "tests/support/tempdir.h"

using namespace testing_support;

namespace {

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Two kits installed side by side in one destination, with a state
// directory of their own.
class TwoKits {
public:
    // Builds both kits, then extracts each into the same dest() through kittool(), so both
    // receipts land in state(); alpha's package sits at A and beta's at B/SUB.
    TwoKits() {
        build("alpha", "ALPHA", "A", "A.TXT");
        build("beta", "BETA", "B\\SUB", "B.TXT");
        for (const char* kit : {"alpha", "beta"}) {
            const RunResult r = kittool({"extract", "-q", dir_ / kit, dest()});
            EXPECT_EQ(r.status, 0) << r.err;
        }
    }

    // Takes args by value so the binary can be put in front without touching the caller's vector;
    // KITTOOL_STATE_DIR points every run at this fixture's state() rather than any shared state
    // directory.
    RunResult kittool(std::vector<std::string> args) const {
        args.insert(args.begin(), KITTOOL_BIN);
        RunOptions options;
        options.env["KITTOOL_STATE_DIR"] = state();
        return run(args, "", options);
    }
    std::string dest() const { return dir_ / "dest"; }
    std::string state() const { return dir_ / "state"; }

private:
    // Writes one source file holding the kit's name and a newline, a description placing package
    // Main at the backslash path, then builds a stored kit into dir_/name; for example, "beta"
    // gives package Main \B\SUB with file beta-src/B.TXT.
    void build(const std::string& name, const std::string& prefix, const std::string& path, const std::string& file) {
        ::mkdir((dir_ / (name + "-src")).c_str(), 0755);
        write_file(dir_ / (name + "-src/" + file), name + "\n");
        write_file(dir_ / (name + ".txt"), "type Test\nlicensee Tester\nkit " + name + "\nprefix " + prefix +
                                               "\npackage Main \\" + path + " yes\nfile " + name + "-src/" + file + "\n");
        const RunResult r =
            run({KITTOOL_BIN, "build", "--store", "--no-sync", "-o", dir_ / name, dir_ / (name + ".txt")}, "");
        EXPECT_EQ(r.status, 0) << r.err;
    }

    TempDir dir_;
};

TEST(Installed, SaysWhatIsInstalledWhereAndWhose) {
    TwoKits kits;
    const std::string d = kits.dest();
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> words;   // each on standard output or error
        std::vector<std::string> absent;  // none of them anywhere
        int status;
    };
    const Case cases[] = {
        {{"installed"},
         {"Prefix  Kit    Catalog       Files  Bytes  Date", "ALPHA   alpha", "BETA    beta ", "  " + d + "  Main\n"},
         {},
         0},
        {{"installed", d}, {d + "/A\n" + d + "/A/A.TXT\n" + d + "/B\n" + d + "/B/SUB\n" + d + "/B/SUB/B.TXT\n"}, {}, 0},
        {{"installed", d + "/", "BETA"}, {d + "/B/SUB/B.TXT\n"}, {"A.TXT"}, 0},
        {{"installed", "--json", d, "ALPHA"},
         {"\"paths\": [\"" + d + "/A\", \"" + d + "/A/A.TXT\"]", "\"prefix\": \"ALPHA\""},
         {"BETA"},
         0},
        {{"installed", d + "/none"}, {"no installation is recorded in " + d + "/none"}, {}, 1},
        {{"installed", d, "GAMMA"}, {"no installation of the kit GAMMA is recorded in " + d}, {}, 1},
        {{"installed", "--owner", d + "/B/SUB/B.TXT"}, {"BETA: " + d + "/B/SUB/B.TXT (beta in " + d + ")\n"}, {"ALPHA"}, 0},
        {{"installed", "--owner", d + "/A/../B/SUB/"}, {"BETA: " + d + "/B/SUB (beta in " + d + ")\n"}, {}, 0},
        {{"installed", "--owner=" + d + "/A/MINE.TXT"}, {"no installation holds " + d + "/A/MINE.TXT"}, {}, 1},
        {{"installed", "--owner", d}, {"no installation holds " + d}, {}, 1},
        {{"installed", "--json", "--owner", d + "/A/A.TXT"}, {"\"paths\": [\"" + d + "/A/A.TXT\"]"}, {"BETA"}, 0},
        {{"installed", "--owner", d + "/A/A.TXT", d}, {"--owner takes no DEST"}, {}, 2},
        {{"installed", "--owner", "a", "--owner", "b"}, {"--owner is given once"}, {}, 2},
        {{"installed", "--owner"}, {"--owner needs a path"}, {}, 2},
        {{"installed", d, "ALPHA", "more"}, {"too many operands"}, {}, 2},
    };
    // The args are joined with a space before each, giving for example " installed --owner X", so
    // a failure says which case it came from.
    for (const Case& c : cases) {
        std::string line;
        for (const std::string& a : c.args) line += " " + a;
        SCOPED_TRACE(line);
        const RunResult r = kits.kittool(c.args);
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        // Words are looked for in stdout and stderr together, so a case need not say which stream
        // carries them; absent words must be missing from both.
        for (const std::string& w : c.words) EXPECT_TRUE(contains(r.out + r.err, w)) << w << "\n" << r.out << r.err;
        for (const std::string& w : c.absent) EXPECT_FALSE(contains(r.out + r.err, w)) << w << "\n" << r.out << r.err;
    }
}

// The state directory "none" is never created, so no receipt exists; the tool still exits 0 with a
// single line on stdout and nothing on stderr.
TEST(Installed, NothingInstalledIsOneLine) {
    TempDir state;
    RunOptions options;
    options.env["KITTOOL_STATE_DIR"] = state / "none";
    const RunResult r = run({KITTOOL_BIN, "installed"}, "", options);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "No installation is recorded in " + state / "none" + ".\n");
    EXPECT_EQ(r.err, "");
    // The JSON stays a document with an empty list.
    const RunResult json = run({KITTOOL_BIN, "installed", "--json"}, "", options);
    EXPECT_EQ(json.status, 0);
    // The comma after the empty list shows the document goes on with further fields.
    EXPECT_TRUE(contains(json.out, "\"installations\": [],")) << json.out;
}

// What stands in a receipt's place and is no receipt is named and passed
// over, unread: the run ends at once, the other receipts listed.
TEST(Installed, ReceiptsItDoesNotRead) {
    struct Case {
        const char* name;
        void (*plant)(const std::string& path);
        const char* words;
    };
    const Case cases[] = {
        {"70 MB",
         [](const std::string& path) {
             write_file(path, "{\"format\": \"kittool-receipt 1\", \"files\": [");
             // Extends the file to 70 << 20 = 73400320 bytes, the size the message must report;
             // the limit it names, 4194304, is 4 << 20.
             ASSERT_EQ(::truncate(path.c_str(), 70 << 20), 0);
         },
         " is too large (73400320 bytes, a receipt is at most 4194304)"},
        {"a FIFO", [](const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0); }, " is not a regular file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh TwoKits for each case keeps a planted file from one case out of the next one's
        // state directory.
        TwoKits kits;
        // The planted name sits beside the two real receipts in state() and ends in .json like
        // them.
        const std::string planted = kits.state() + "/BIG-0000000000000000.json";
        c.plant(planted);
        const RunResult r = kits.kittool({"installed"});
        EXPECT_EQ(r.status, 1);
        // Not timing out shows the FIFO was passed over rather than opened and waited on.
        EXPECT_FALSE(r.timed_out);
        EXPECT_TRUE(contains(r.err, "the receipt " + planted + c.words)) << r.err;
        // Status is 1 for the planted entry, yet both real installations are still listed on
        // stdout.
        EXPECT_TRUE(contains(r.out, "ALPHA")) << r.out;
        EXPECT_TRUE(contains(r.out, "BETA")) << r.out;
    }
}

}  // namespace

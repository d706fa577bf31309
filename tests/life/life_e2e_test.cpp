// An installation over its life through the real kit tool, with a state
// directory of the test's own: the receipt every extract leaves, --update
// from one release to the next (files left untouched, replaced, created,
// removed; local changes refused; a damaged release leaving all as it
// was), check, installed, remove, two kits in one destination, and the
// adoption of a tree that has no receipt.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/run.h"
#include "tests/support/tempdir.h"

using namespace testing_support;

namespace {

using Files = std::map<std::string, std::string>;  // name in the package: bytes

// A kit built by the real kit tool (files stored plain, with SHA256.SUM):
// one package "Main" at APP.
class Kits {
public:
    // Builds the kit `name` into its own folder; returns the folder.
    std::string build(const std::string& name, const std::string& prefix, const Files& files,
                      const std::string& package_path = "\\APP") {
        const std::string src = dir_ / (name + "-src");
        ::mkdir(src.c_str(), 0755);
        std::string description = "type Test\nlicensee Tester\nkit " + name + "\nprefix " + prefix +
                                  "\npackage Main " + package_path + " yes\n";
        for (const auto& [file, bytes] : files) {
            write_file(src + "/" + file, bytes);
            description += "file " + name + "-src/" + file + "\n";
        }
        write_file(dir_ / (name + ".txt"), description);
        const std::string out = dir_ / name;
        const RunResult r = run({KITTOOL_BIN, "build", "--store", "--no-sync", "-o", out, dir_ / (name + ".txt")}, "");
        EXPECT_EQ(r.status, 0) << r.err;
        return out;
    }

private:
    TempDir dir_;
};

// Runs the kit tool with the test's own state directory.
class Tool {
public:
    RunResult operator()(std::vector<std::string> args) const { return run(command(std::move(args)), "", options()); }
    std::vector<std::string> command(std::vector<std::string> args) const {
        args.insert(args.begin(), KITTOOL_BIN);
        return args;
    }
    RunOptions options() const {
        RunOptions options;
        options.env["KITTOOL_STATE_DIR"] = state_.path();
        // Under AddressSanitizer and strace: no leak check, which needs to trace the process itself.
        const char* asan = std::getenv("ASAN_OPTIONS");
        options.env["ASAN_OPTIONS"] = std::string(asan != nullptr ? asan : "") + ":detect_leaks=0";
        return options;
    }
    std::string state() const { return state_.path(); }

private:
    TempDir state_;
};

struct Stamp {
    ino_t inode;
    long long mtime_ns;
    bool operator==(const Stamp&) const = default;
};

Stamp stamp(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return {st.st_ino, static_cast<long long>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

bool exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

// The names in a directory, sorted.
std::vector<std::string> names_in(const std::string& dir) {
    std::vector<std::string> names;
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) return names;
    while (const dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

// Overwrites a read-only installed file.
void edit(const std::string& path, const std::string& bytes) {
    ::chmod(path.c_str(), 0644);
    write_file(path, bytes);
    ::chmod(path.c_str(), 0444);
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

const Files kV1 = {{"A.TXT", "alpha\n"}, {"CONFIG.INI", "level=1\n"}, {"OLD.TXT", "dropped in v2\n"}};
const Files kV2 = {{"A.TXT", "alpha\n"}, {"CONFIG.INI", "level=2\n"}, {"NEW.TXT", "new in v2\n"}};

// ---- the story of one installation ---------------------------------------------

TEST(Life, FromOneReleaseToTheNext) {
    Kits kits;
    Tool kittool;
    TempDir site;
    const std::string v1 = kits.build("v1", "DEMO", kV1);
    const std::string v2 = kits.build("v2", "DEMO", kV2);
    const std::string dest = site / "dest";
    const std::string app = dest + "/APP";

    ASSERT_EQ(kittool({"extract", v1, dest}).status, 0);
    std::map<std::string, Stamp> before;
    for (const auto& [name, bytes] : kV1) before[name] = stamp(app + "/" + name);

    // The same release again: nothing to do, nothing rewritten.
    RunResult r = kittool({"extract", "--update", v1, dest});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "Nothing to do")) << r.out;
    for (const auto& [name, bytes] : kV1) EXPECT_EQ(stamp(app + "/" + name), before[name]) << name;

    r = kittool({"check", dest});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(contains(r.out, "3 of 3 files OK")) << r.out;

    // A local edit: check names it, and the next release will not go over it.
    edit(app + "/CONFIG.INI", "level=1\nlocal=yes\n");
    r = kittool({"check", dest});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.out, "modified: APP/CONFIG.INI")) << r.out;
    r = kittool({"extract", "--update", v2, dest});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, app + "/CONFIG.INI was changed since it was installed")) << r.err;
    EXPECT_EQ(read_file(app + "/CONFIG.INI"), "level=1\nlocal=yes\n");
    EXPECT_TRUE(exists(app + "/OLD.TXT"));
    EXPECT_FALSE(exists(app + "/NEW.TXT"));

    // Put back as installed, the update goes through: one file replaced,
    // one created, one removed, the rest left as they were.
    edit(app + "/CONFIG.INI", "level=1\n");
    r = kittool({"extract", "--update", "--json", v2, dest});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "\"created\": 1, \"replaced\": 1, \"removed\": 1, \"unchanged\": 1")) << r.out;
    EXPECT_EQ(read_file(app + "/CONFIG.INI"), "level=2\n");
    EXPECT_EQ(read_file(app + "/NEW.TXT"), "new in v2\n");
    EXPECT_FALSE(exists(app + "/OLD.TXT"));
    EXPECT_EQ(stamp(app + "/A.TXT"), before["A.TXT"]);
    EXPECT_EQ(kittool({"check", dest}).status, 0);

    // A release whose stream is damaged leaves the tree and the receipt as
    // they were.
    Files v3_files = kV2;
    v3_files["CONFIG.INI"] = "level=3\n";
    const std::string v3 = kits.build("v3", "DEMO", v3_files);
    {
        std::string volume = read_file(v3 + "/DEMO1.DAT");
        const std::size_t at = volume.find("level=3");
        ASSERT_NE(at, std::string::npos);
        volume[at + 6] = '9';
        write_file(v3 + "/DEMO1.DAT", volume);
    }
    const std::vector<std::string> receipts = names_in(kittool.state());
    ASSERT_EQ(receipts.size(), 1u);
    const std::string receipt = read_file(kittool.state() + "/" + receipts[0]);
    const std::vector<std::string> tree = names_in(app);
    r = kittool({"extract", "--update", v3, dest});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(read_file(app + "/CONFIG.INI"), "level=2\n");
    EXPECT_EQ(names_in(app), tree);
    EXPECT_EQ(names_in(kittool.state()), receipts);
    EXPECT_EQ(read_file(kittool.state() + "/" + receipts[0]), receipt);
    EXPECT_EQ(kittool({"check", dest}).status, 0);
}

// An update killed outright at each of its renames (the record of the
// run, the files put in place, the record rewritten for the receipt, the
// receipt itself, and the dropped file taken away, renamed inside the
// folder reached from DEST's descriptor) is undone by the next run into
// DEST: the first release's tree and receipt.
TEST(Life, AKilledUpdateIsUndoneWhole) {
    const std::string strace = "/usr/bin/strace";
    if (::access(strace.c_str(), X_OK) != 0) GTEST_SKIP() << "strace is not installed (scripts/setup.sh)";
    Kits kits;
    const std::string v1 = kits.build("v1", "DEMO", kV1);
    const std::string v2 = kits.build("v2", "DEMO", kV2);
    const std::vector<std::pair<std::string, int>> kills = {{"rename", 1}, {"rename", 2}, {"rename", 3},
                                                            {"rename", 4}, {"rename", 5}, {"renameat", 1}};
    for (const auto& [call, when] : kills) {
        SCOPED_TRACE(call + " " + std::to_string(when));
        Tool kittool;
        TempDir site;
        const std::string dest = site / "dest";
        ASSERT_EQ(kittool({"extract", v1, dest}).status, 0);
        const std::vector<std::string> receipts = names_in(kittool.state());
        ASSERT_EQ(receipts.size(), 1u);

        std::vector<std::string> argv = {strace, "-f", "-qq", "-o", "/dev/null", "-e", "trace=" + call,
                                         "-e", "inject=" + call + ":signal=KILL:when=" + std::to_string(when)};
        for (const std::string& a : kittool.command({"extract", "--update", "-q", v2, dest})) argv.push_back(a);
        const RunResult killed = run(argv, "", kittool.options());
        ASSERT_EQ(killed.signal, SIGKILL) << killed.err;

        const RunResult next = kittool({"extract", "--update", v1, dest});
        EXPECT_EQ(next.status, 0) << next.err;
        EXPECT_TRUE(contains(next.out, "Nothing to do")) << next.out << next.err;
        // A temporary file of a name the next run does not plan stays
        // (killed before the record of the run was written, nothing names it).
        std::vector<std::string> names;
        for (const std::string& n : names_in(dest + "/APP"))
            if (!contains(n, ".velk-tmp-")) names.push_back(n);
        EXPECT_EQ(names, (std::vector<std::string>{"A.TXT", "CONFIG.INI", "OLD.TXT"}));
        for (const auto& [name, bytes] : kV1) EXPECT_EQ(read_file(dest + "/APP/" + name), bytes) << name;
        // The receipt is the first release's; a file put back has a new
        // ctime, which the receipt then takes.
        EXPECT_EQ(names_in(kittool.state()), receipts);
        const std::string now = read_file(kittool.state() + "/" + receipts[0]);
        EXPECT_TRUE(contains(now, "\"name\": \"v1\"")) << now;
        EXPECT_FALSE(contains(now, "NEW.TXT")) << now;
        EXPECT_EQ(kittool({"check", dest}).status, 0);
    }
}

// ---- remove ---------------------------------------------------------------------

TEST(Life, RemoveTakesOnlyWhatTheReceiptNames) {
    Kits kits;
    Tool kittool;
    TempDir site;
    const std::string v1 = kits.build("v1", "DEMO", kV1);
    const std::string dest = site / "dest";
    ASSERT_EQ(kittool({"extract", v1, dest}).status, 0);
    write_file(dest + "/APP/MINE.TXT", "the user's own\n");

    // A file changed since it was installed stops the run whole.
    edit(dest + "/APP/A.TXT", "changed\n");
    RunResult r = kittool({"remove", dest});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, dest + "/APP/A.TXT was changed since it was installed")) << r.err;
    for (const auto& [name, bytes] : kV1) EXPECT_TRUE(exists(dest + "/APP/" + name)) << name;

    // -n says what would go and takes nothing.
    r = kittool({"remove", "-n", "--force", dest});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "remove:  APP/OLD.TXT")) << r.out;
    EXPECT_TRUE(exists(dest + "/APP/OLD.TXT"));

    r = kittool({"remove", "--force", dest});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(names_in(dest + "/APP"), std::vector<std::string>{"MINE.TXT"});
    EXPECT_EQ(names_in(kittool.state()), std::vector<std::string>{});
    r = kittool({"remove", dest});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, "no receipt")) << r.err;
}

TEST(Life, RemoveTakesTheDirectoriesItMadeWhenEmpty) {
    Kits kits;
    Tool kittool;
    TempDir site;
    const std::string v1 = kits.build("v1", "DEMO", kV1, "\\OPT\\APP");
    const std::string dest = site / "dest";
    ASSERT_EQ(kittool({"extract", v1, dest}).status, 0);
    const RunResult r = kittool({"remove", dest});
    EXPECT_EQ(r.status, 0) << r.err;
    // DEST itself stays, with nothing of the kit in it.
    EXPECT_EQ(names_in(dest), std::vector<std::string>{});
}

// ---- DEST stays the boundary ------------------------------------------------------

// Every entry below `root`, links not followed: a link as its target, a
// file with its bytes.
std::map<std::string, std::string> tree_of(const std::string& root) {
    std::map<std::string, std::string> out;
    std::function<void(const std::string&)> walk = [&](const std::string& relative) {
        const std::string path = relative.empty() ? root : root + "/" + relative;
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0) return;
        char target[4096];
        if (S_ISLNK(st.st_mode)) {
            const ssize_t n = ::readlink(path.c_str(), target, sizeof target);
            out[relative] = "link " + std::string(target, n > 0 ? static_cast<std::size_t>(n) : 0);
        } else if (S_ISDIR(st.st_mode)) {
            out[relative] = "dir";
            for (const std::string& name : names_in(path)) walk(relative.empty() ? name : relative + "/" + name);
        } else {
            out[relative] = read_file(path);
        }
    };
    walk("");
    return out;
}

// A folder below DEST swapped, after the install, for a link to a folder
// outside (which holds a file of the kit's bytes under the kit's name, and
// one of its own) or for a file: no command reads, writes or removes
// anything through it; each names it and stops (check reports it).
TEST(Life, AFolderSwappedAfterTheInstallLeadsNoCommandOutside) {
    struct Swap {
        const char* name;
        void (*make)(const std::string& sub, const std::string& outside);
        const char* said;  // after DEST/APP/SUB
    };
    const Swap swaps[] = {
        {"a link to an outside folder",
         [](const std::string& sub, const std::string& outside) { ASSERT_EQ(::symlink(outside.c_str(), sub.c_str()), 0); },
         " is a symbolic link that was not there when the kit was installed"},
        {"a file", [](const std::string& sub, const std::string&) { write_file(sub, "a file now\n"); },
         " is no longer a directory"},
    };
    struct Command {
        const char* name;
        std::vector<std::string> args;  // DEST and the second kit filled in below
        bool check;                     // the file lines name it, on stdout
    };
    const Command commands[] = {
        {"remove", {"remove", "DEST"}, false},
        {"remove --force", {"remove", "--force", "DEST"}, false},
        {"check", {"check", "DEST"}, true},
        {"extract --update", {"extract", "--update", "V2", "DEST"}, false},
        {"extract --update -n", {"extract", "--update", "-n", "V2", "DEST"}, false},
    };
    Kits kits;
    const std::string v1 = kits.build("v1", "DEMO", kV1, "\\APP\\SUB");
    const std::string v2 = kits.build("v2", "DEMO", kV2, "\\APP\\SUB");
    for (const Swap& swap : swaps) {
        for (const Command& c : commands) {
            SCOPED_TRACE(std::string(swap.name) + ", " + c.name);
            Tool kittool;
            TempDir site;
            const std::string dest = site / "dest";
            const std::string outside = site / "outside";
            ASSERT_EQ(kittool({"extract", v1, dest}).status, 0);
            ::mkdir(outside.c_str(), 0755);
            write_file(outside + "/A.TXT", kV1.at("A.TXT"));  // the kit's bytes, under the kit's name
            write_file(outside + "/C.TXT", "unrelated\n");
            ASSERT_EQ(::rename((dest + "/APP/SUB").c_str(), (site / "moved").c_str()), 0);
            swap.make(dest + "/APP/SUB", outside);
            const auto outside_before = tree_of(outside);
            const auto dest_before = tree_of(dest);
            const std::vector<std::string> receipts = names_in(kittool.state());

            std::vector<std::string> args = c.args;
            for (std::string& a : args) a = a == "DEST" ? dest : a == "V2" ? v2 : a;
            const RunResult r = kittool(args);
            EXPECT_EQ(r.status, 1) << r.out << r.err;
            const std::string named = (c.check ? "" : dest + "/") + "APP/SUB" + swap.said;
            EXPECT_TRUE(contains(c.check ? r.out : r.err, named)) << r.out << r.err;
            if (c.check) {
                EXPECT_TRUE(contains(r.out, "0 of 3 files OK")) << r.out;
            }
            EXPECT_EQ(tree_of(outside), outside_before);
            EXPECT_EQ(tree_of(dest), dest_before);
            EXPECT_EQ(names_in(kittool.state()), receipts);
        }
    }
}

// A link the user made before the install (the package's folder on a
// larger disk) is the user's choice: it is recorded, followed through an
// update, a check and the removal, and left in place. Pointed elsewhere
// since, it is followed no more.
TEST(Life, AUsersLinkMadeBeforeTheInstallKeepsWorking) {
    Kits kits;
    Tool kittool;
    TempDir site;
    const std::string v1 = kits.build("v1", "DEMO", kV1);
    const std::string v2 = kits.build("v2", "DEMO", kV2);
    const std::string dest = site / "dest";
    const std::string big = site / "big";
    const std::string other = site / "other";
    ::mkdir(dest.c_str(), 0755);
    ::mkdir(big.c_str(), 0755);
    ::mkdir(other.c_str(), 0755);
    write_file(other + "/A.TXT", kV1.at("A.TXT"));
    ASSERT_EQ(::symlink(big.c_str(), (dest + "/APP").c_str()), 0);

    RunResult r = kittool({"extract", v1, dest});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(big + "/CONFIG.INI"), "level=1\n");
    const std::vector<std::string> receipts = names_in(kittool.state());
    ASSERT_EQ(receipts.size(), 1u);
    const std::string recorded = read_file(kittool.state() + "/" + receipts[0]);
    EXPECT_TRUE(contains(recorded, "\"links\": [") &&
                contains(recorded, "{\"path\": \"APP\", \"target\": \"" + big + "\"}"))
        << recorded;

    r = kittool({"extract", "--update", v2, dest});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(big + "/CONFIG.INI"), "level=2\n");
    EXPECT_FALSE(exists(big + "/OLD.TXT"));
    r = kittool({"check", dest});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(contains(r.out, "3 of 3 files OK")) << r.out;

    // Pointed at another folder, the link leads nowhere any more.
    ASSERT_EQ(::unlink((dest + "/APP").c_str()), 0);
    ASSERT_EQ(::symlink(other.c_str(), (dest + "/APP").c_str()), 0);
    const auto other_before = tree_of(other);
    r = kittool({"remove", "--force", dest});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, dest + "/APP is a symbolic link that leads elsewhere")) << r.err;
    r = kittool({"check", dest});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(tree_of(other), other_before);

    // Back as it was, the removal takes the kit's files and leaves the link.
    ASSERT_EQ(::unlink((dest + "/APP").c_str()), 0);
    ASSERT_EQ(::symlink(big.c_str(), (dest + "/APP").c_str()), 0);
    r = kittool({"remove", dest});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(names_in(big), std::vector<std::string>{});
    EXPECT_EQ(tree_of(dest), (std::map<std::string, std::string>{{"", "dir"}, {"APP", "link " + big}}));
    EXPECT_EQ(names_in(kittool.state()), std::vector<std::string>{});
}

// A receipt that is no regular file (a FIFO would hold a reader for ever)
// is refused at once, named, by every command that reads receipts.
TEST(Life, AReceiptThatIsAFifoIsRefusedAtOnce) {
    Kits kits;
    const std::string v1 = kits.build("v1", "DEMO", kV1);
    const std::vector<std::vector<std::string>> commands = {
        {"installed"}, {"check", "DEST"}, {"remove", "DEST"}, {"extract", v1, "DEST"}};
    for (const std::vector<std::string>& command : commands) {
        SCOPED_TRACE(command[0]);
        Tool kittool;
        TempDir site;
        const std::string dest = site / "dest";
        ASSERT_EQ(kittool({"extract", v1, dest}).status, 0);
        const std::vector<std::string> receipts = names_in(kittool.state());
        ASSERT_EQ(receipts.size(), 1u);
        const std::string receipt = kittool.state() + "/" + receipts[0];
        ASSERT_EQ(::unlink(receipt.c_str()), 0);
        ASSERT_EQ(::mkfifo(receipt.c_str(), 0644), 0);
        std::vector<std::string> args = command;
        for (std::string& a : args) a = a == "DEST" ? dest : a;
        RunOptions o = kittool.options();
        o.timeout = std::chrono::seconds(10);
        const RunResult r = run(kittool.command(args), "", o);
        EXPECT_FALSE(r.timed_out);
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        EXPECT_TRUE(contains(r.err, receipt) && contains(r.err, "not a regular file")) << r.err;
    }
}

// ---- several kits, and installed ------------------------------------------------

TEST(Life, TwoKitsShareADestinationAndNoFile) {
    Kits kits;
    Tool kittool;
    TempDir site;
    const std::string a = kits.build("alpha", "ALPHA", {{"A.TXT", "a\n"}}, "\\A");
    const std::string b = kits.build("beta", "BETA", {{"B.TXT", "b\n"}}, "\\B");
    const std::string thief = kits.build("thief", "THIEF", {{"A.TXT", "a\n"}}, "\\A");
    const std::string dest = site / "dest";
    ASSERT_EQ(kittool({"extract", a, dest}).status, 0);
    ASSERT_EQ(kittool({"extract", b, dest}).status, 0);

    // A file another kit's receipt holds is refused, even when asked to replace.
    RunResult r = kittool({"extract", "--overwrite=always", thief, dest});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, "belongs to the kit ALPHA")) << r.err;

    // installed --json, read by a JSON parser of its own.
    const std::string script =
        "import json, sys\n"
        "d = json.load(sys.stdin)\n"
        "for i in d['installations']:\n"
        "    print(i['prefix'], i['kit'], i['files'], i['bytes'], ','.join(i['packages']), i['destination'] == sys.argv[1])\n";
    write_file(site / "read.py", script);
    r = kittool({"installed", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    if (::access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "no python3 to read the JSON";
    const RunResult parsed = run({"/usr/bin/python3", site / "read.py", dest}, r.out);
    EXPECT_EQ(parsed.status, 0) << parsed.err;
    EXPECT_EQ(parsed.out, "ALPHA alpha 1 2 Main True\nBETA beta 1 2 Main True\n");

    // With two, remove wants the kit named; then it takes only that one.
    r = kittool({"remove", dest});
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(contains(r.err, "ALPHA BETA")) << r.err;
    r = kittool({"remove", dest, "ALPHA"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(exists(dest + "/A"));
    EXPECT_EQ(read_file(dest + "/B/B.TXT"), "b\n");
    EXPECT_EQ(kittool({"check", dest}).status, 0);
}

// ---- a tree without a receipt ---------------------------------------------------

TEST(Life, UpdateAdoptsATreeTheInstallerMade) {
    Kits kits;
    Tool kittool;
    TempDir site;
    const std::string v1 = kits.build("v1", "DEMO", kV1);
    const std::string dest = site / "dest";
    // The files as the installer leaves them: the kit's bytes, writable.
    ::mkdir(dest.c_str(), 0755);
    ::mkdir((dest + "/APP").c_str(), 0755);
    for (const auto& [name, bytes] : kV1) write_file(dest + "/APP/" + name, bytes);
    const Stamp a = stamp(dest + "/APP/A.TXT");

    RunResult r = kittool({"check", dest, "--kit", v1});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(kittool({"check", dest}).status, 1);  // no receipt yet

    // A file that is not the kit's is not replaced without being asked.
    write_file(dest + "/APP/CONFIG.INI", "mine\n");
    r = kittool({"extract", "--update", v1, dest});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, dest + "/APP/CONFIG.INI exists and is not the kit's")) << r.err;
    EXPECT_EQ(names_in(kittool.state()), std::vector<std::string>{});
    r = kittool({"check", dest, "--kit", v1});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.out, "modified: APP/CONFIG.INI")) << r.out;

    write_file(dest + "/APP/CONFIG.INI", kV1.at("CONFIG.INI"));
    r = kittool({"extract", "--update", "--json", v1, dest});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "\"created\": 0, \"replaced\": 0, \"removed\": 0, \"unchanged\": 3")) << r.out;
    EXPECT_EQ(stamp(dest + "/APP/A.TXT"), a);
    EXPECT_EQ(names_in(kittool.state()).size(), 1u);
    EXPECT_EQ(kittool({"check", dest}).status, 0);
}

// A kit with no SHA256.SUM gives no digest to compare with: each file is
// extracted and compared with the one that stands, and only a file that
// differs is put in place.
TEST(Life, UpdateWithoutAManifestComparesWhatItExtracts) {
    Kits kits;
    Tool kittool;
    TempDir site;
    const std::string v1 = kits.build("v1", "DEMO", kV1);
    const std::string v2 = kits.build("v2", "DEMO", kV2);
    ASSERT_EQ(::unlink((v1 + "/SHA256.SUM").c_str()), 0);
    ASSERT_EQ(::unlink((v2 + "/SHA256.SUM").c_str()), 0);
    const std::string dest = site / "dest";
    ASSERT_EQ(kittool({"extract", v1, dest}).status, 0);
    const Stamp a = stamp(dest + "/APP/A.TXT");

    RunResult r = kittool({"extract", "--update", v1, dest});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "Nothing to do")) << r.out;
    EXPECT_EQ(stamp(dest + "/APP/A.TXT"), a);

    r = kittool({"extract", "--update", "--json", v2, dest});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "\"created\": 1, \"replaced\": 1, \"removed\": 1, \"unchanged\": 1")) << r.out;
    EXPECT_EQ(stamp(dest + "/APP/A.TXT"), a);
    EXPECT_EQ(read_file(dest + "/APP/CONFIG.INI"), "level=2\n");
    EXPECT_EQ(kittool({"check", dest}).status, 0);
}

// ---- what check tells apart ----------------------------------------------------

TEST(Life, CheckTellsEachKindOfChange) {
    Kits kits;
    Tool kittool;
    TempDir site;
    const std::string v1 = kits.build("v1", "DEMO", kV1);
    const std::string dest = site / "dest";
    ASSERT_EQ(kittool({"extract", v1, dest}).status, 0);
    ::chmod((dest + "/APP/A.TXT").c_str(), 0600);
    ::unlink((dest + "/APP/OLD.TXT").c_str());
    // Same size and mtime, other bytes: only reading every byte finds it.
    struct stat st;
    ASSERT_EQ(::stat((dest + "/APP/CONFIG.INI").c_str(), &st), 0);
    edit(dest + "/APP/CONFIG.INI", "level=7\n");
    const timespec times[2] = {st.st_atim, st.st_mtim};
    ::utimensat(AT_FDCWD, (dest + "/APP/CONFIG.INI").c_str(), times, 0);

    const RunResult r = kittool({"check", "--json", dest});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.out, "{\"path\": \"APP/A.TXT\", \"state\": \"mode changed\", \"detail\": \"0600, installed 0444\"}"))
        << r.out;
    EXPECT_TRUE(contains(r.out, "{\"path\": \"APP/CONFIG.INI\", \"state\": \"modified\"}")) << r.out;
    EXPECT_TRUE(contains(r.out, "{\"path\": \"APP/OLD.TXT\", \"state\": \"missing\"}")) << r.out;
    EXPECT_TRUE(contains(r.out, "\"status\": \"changed\"")) << r.out;
}

// A mode changed since the install is put back by an update, the bytes
// being the kit's; the run after that has nothing to do.
TEST(Life, UpdatePutsBackAChangedMode) {
    // Without SHA256.SUM too: there the kit's bytes are only known once
    // extracted, and the file is written all the same.
    for (const bool manifest : {true, false}) {
        SCOPED_TRACE(manifest ? "with SHA256.SUM" : "without SHA256.SUM");
        Kits kits;
        Tool kittool;
        TempDir site;
        const std::string v1 = kits.build("v1", "DEMO", kV1);
        if (!manifest) {
            ASSERT_EQ(::unlink((v1 + "/SHA256.SUM").c_str()), 0);
        }
        const std::string dest = site / "dest";
        ASSERT_EQ(kittool({"extract", v1, dest}).status, 0);
        struct stat installed;
        ASSERT_EQ(::stat((dest + "/APP/A.TXT").c_str(), &installed), 0);
        ::chmod((dest + "/APP/A.TXT").c_str(), 0666);

        RunResult r = kittool({"extract", "--update", "--json", v1, dest});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(contains(r.out, "\"replaced\": 1, \"removed\": 0, \"unchanged\": 2")) << r.out;
        struct stat now;
        ASSERT_EQ(::stat((dest + "/APP/A.TXT").c_str(), &now), 0);
        EXPECT_EQ(now.st_mode & 07777, installed.st_mode & 07777);
        EXPECT_EQ(kittool({"check", dest}).status, 0);

        const Stamp before = stamp(dest + "/APP/A.TXT");
        r = kittool({"extract", "--update", v1, dest});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(stamp(dest + "/APP/A.TXT"), before);
    }
}

// ---- the dry run of an update says what the update does ---------------------------

// Each file's action in extract's JSON, then "remove" for each removal.
std::map<std::string, std::string> actions_in(const std::string& json) {
    std::map<std::string, std::string> actions;
    static const std::regex file("\\{\"path\": \"([^\"]*)\", \"target\": \"[^\"]*\", \"package\": \"[^\"]*\", "
                                 "\"action\": \"([^\"]*)\"");
    for (std::sregex_iterator it(json.begin(), json.end(), file), end; it != end; ++it)
        actions[(*it)[1]] = (*it)[2];
    const std::size_t removals = json.find("\"removals\": [");
    if (removals == std::string::npos) return actions;
    const std::string list = json.substr(removals, json.find(']', removals) - removals);
    static const std::regex removal("\"[^\"]*/(APP/[^\"]*)\"");
    for (std::sregex_iterator it(list.begin(), list.end(), removal), end; it != end; ++it)
        actions[(*it)[1]] = "remove";
    return actions;
}

// A kit without SHA256.SUM gives the dry run no digest to compare a file
// that stands with: it extracts the kit's bytes into a digest, as the run
// extracts them, so that an identical file is not reported as replaced.
TEST(Life, DryRunOfAnUpdateSaysWhatTheUpdateDoes) {
    using Actions = std::map<std::string, std::string>;
    struct Case {
        const char* name;
        // Makes DEST (with kit v1, v2 beside it) what the update meets;
        // returns the update's extra options and its kit.
        std::function<std::vector<std::string>(Tool&, const std::string& v1, const std::string& v2,
                                               const std::string& dest)>
            setup;
        int status;
        Actions expected;  // when the run goes ahead
        const char* refusal;  // else, what it names
    };
    const Actions all_unchanged = {{"APP/A.TXT", "unchanged"}, {"APP/CONFIG.INI", "unchanged"},
                                   {"APP/OLD.TXT", "unchanged"}};
    const std::vector<Case> cases = {
        {"the same release again",
         [](Tool& t, const std::string& v1, const std::string&, const std::string& dest) {
             EXPECT_EQ(t({"extract", v1, dest}).status, 0);
             return std::vector<std::string>{v1};
         },
         0, all_unchanged, nullptr},
        {"the next release",
         [](Tool& t, const std::string& v1, const std::string& v2, const std::string& dest) {
             EXPECT_EQ(t({"extract", v1, dest}).status, 0);
             return std::vector<std::string>{v2};
         },
         0,
         {{"APP/A.TXT", "unchanged"}, {"APP/CONFIG.INI", "replace"}, {"APP/NEW.TXT", "create"},
          {"APP/OLD.TXT", "remove"}},
         nullptr},
        {"a file edited, replaced on request",
         [](Tool& t, const std::string& v1, const std::string&, const std::string& dest) {
             EXPECT_EQ(t({"extract", v1, dest}).status, 0);
             edit(dest + "/APP/CONFIG.INI", "level=9\n");
             return std::vector<std::string>{"--overwrite=always", v1};
         },
         0, {{"APP/A.TXT", "unchanged"}, {"APP/CONFIG.INI", "replace"}, {"APP/OLD.TXT", "unchanged"}}, nullptr},
        {"a mode changed",
         [](Tool& t, const std::string& v1, const std::string&, const std::string& dest) {
             EXPECT_EQ(t({"extract", v1, dest}).status, 0);
             ::chmod((dest + "/APP/A.TXT").c_str(), 0600);
             return std::vector<std::string>{v1};
         },
         0, {{"APP/A.TXT", "replace"}, {"APP/CONFIG.INI", "unchanged"}, {"APP/OLD.TXT", "unchanged"}}, nullptr},
        {"a tree without a receipt, the kit's bytes",
         [](Tool&, const std::string& v1, const std::string&, const std::string& dest) {
             ::mkdir(dest.c_str(), 0755);
             ::mkdir((dest + "/APP").c_str(), 0755);
             for (const auto& [name, bytes] : kV1) write_file(dest + "/APP/" + name, bytes);
             return std::vector<std::string>{v1};
         },
         0, all_unchanged, nullptr},
        {"a tree without a receipt, a file of its own",
         [](Tool&, const std::string& v1, const std::string&, const std::string& dest) {
             ::mkdir(dest.c_str(), 0755);
             ::mkdir((dest + "/APP").c_str(), 0755);
             for (const auto& [name, bytes] : kV1) write_file(dest + "/APP/" + name, bytes);
             write_file(dest + "/APP/CONFIG.INI", "mine\n");
             return std::vector<std::string>{v1};
         },
         1, {}, "APP/CONFIG.INI exists and is not the kit's"},
    };
    for (const bool manifest : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (manifest ? ", with SHA256.SUM" : ", without SHA256.SUM"));
            Kits kits;
            Tool kittool;
            TempDir site;
            const std::string v1 = kits.build("v1", "DEMO", kV1);
            const std::string v2 = kits.build("v2", "DEMO", kV2);
            if (!manifest) {
                ASSERT_EQ(::unlink((v1 + "/SHA256.SUM").c_str()), 0);
                ASSERT_EQ(::unlink((v2 + "/SHA256.SUM").c_str()), 0);
            }
            const std::string dest = site / "dest";
            std::vector<std::string> args = c.setup(kittool, v1, v2, dest);
            args.insert(args.begin(), {"extract", "--update", "--json"});
            args.push_back(dest);
            std::vector<std::string> dry = args;
            dry.insert(dry.begin() + 1, "-n");

            const RunResult planned = kittool(dry);
            const RunResult done = kittool(args);
            EXPECT_EQ(planned.status, c.status) << planned.err;
            EXPECT_EQ(done.status, c.status) << done.err;
            if (c.refusal != nullptr) {
                EXPECT_TRUE(contains(planned.err, c.refusal)) << planned.err;
                EXPECT_TRUE(contains(done.err, c.refusal)) << done.err;
                continue;
            }
            EXPECT_EQ(actions_in(planned.out), c.expected) << planned.out;
            EXPECT_EQ(actions_in(done.out), c.expected) << done.out;
            // Once done, the dry run finds nothing left to do.
            Actions settled;
            for (const auto& [path, action] : c.expected)
                if (action != "remove") settled[path] = "unchanged";
            EXPECT_EQ(actions_in(kittool(dry).out), settled);
        }
    }
}

}  // namespace

// Upgrades as a user of a package manager expects them, through the real
// kit tool with a state directory of the test's own: an update needs room
// only for what it writes, keeps the packages that were installed (at
// their paths), and never loses a file the user changed without a copy;
// the user may keep such a file instead of the kit's.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "tests/support/data.h"
#include "tests/support/run.h"
#include "tests/support/tempdir.h"

using namespace testing_support;

namespace {

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A package of a kit: its name, default path, whether chosen by default,
// and its files (name: bytes).
struct Package {
    std::string name;
    std::string path;
    bool selected;
    std::map<std::string, std::string> files;
};

// Kits built by the real kit tool (files stored plain, with SHA256.SUM),
// and the kit tool run with the test's own state directory.
class Site {
public:
    std::string build(const std::string& name, const std::vector<Package>& packages) {
        const std::string src = dir_ / (name + "-src");
        ::mkdir(src.c_str(), 0755);
        std::string description = "type Test\nlicensee Tester\nkit " + name + "\nprefix DEMO\n";
        for (const Package& p : packages) {
            description += "package " + p.name + " " + p.path + (p.selected ? " yes\n" : " no\n");
            for (const auto& [file, bytes] : p.files) {
                const std::string source = p.name + "-" + file;
                write_file(src + "/" + source, bytes);
                description += "file " + name + "-src/" + source + " " + file + "\n";
            }
        }
        write_file(dir_ / (name + ".txt"), description);
        const std::string out = dir_ / name;
        const RunResult r = kittool({"build", "--store", "--no-sync", "--volume-size", "64M", "-o", out,
                                     dir_ / (name + ".txt")});
        EXPECT_EQ(r.status, 0) << r.err;
        return out;
    }
    RunResult kittool(std::vector<std::string> args) const {
        args.insert(args.begin(), KITTOOL_BIN);
        RunOptions options;
        options.env["KITTOOL_STATE_DIR"] = state_.path();
        return run(args, "", options);
    }
    std::string dest() const { return dir_ / "dest"; }
    std::string path() const { return dir_.path(); }

private:
    TempDir dir_;
    TempDir state_;
};

void edit(const std::string& path, const std::string& bytes) {
    ::chmod(path.c_str(), 0644);
    write_file(path, bytes);
}

const Package kMainV1 = {"Main", "\\APP", true, {{"A.TXT", "alpha\n"}, {"CONFIG.INI", "level=1\n"}}};
const Package kMainV2 = {"Main", "\\APP", true, {{"A.TXT", "alpha\n"}, {"CONFIG.INI", "level=2\n"}, {"NEW.TXT", "new\n"}}};

// A 3 MB file system holding the first release leaves too little room for
// the kit's whole second release, and plenty for what changes.
TEST(Upgrade, NeedsRoomOnlyForWhatItWrites) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
    Site site;
    const std::string big = random_bytes(2200 * 1024, 7);
    Package v1 = kMainV1, v2 = kMainV2;
    v1.files["BIG.BIN"] = big;
    v2.files["BIG.BIN"] = big;
    const std::string kit1 = site.build("v1", {v1});
    const std::string kit2 = site.build("v2", {v2});
    ::mkdir(site.dest().c_str(), 0755);
    if (::mount("tmpfs", site.dest().c_str(), "tmpfs", 0, "size=3m") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here";
    struct Unmount {
        std::string at;
        ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
    } unmount{site.dest()};

    ASSERT_EQ(site.kittool({"extract", kit1, site.dest()}).status, 0);
    struct statvfs fs {};
    ASSERT_EQ(::statvfs(site.dest().c_str(), &fs), 0);
    const auto free_bytes = static_cast<std::size_t>(fs.f_bavail) * fs.f_frsize;
    ASSERT_LT(free_bytes, big.size()) << "the test needs a file system the second release does not fit whole";

    const RunResult r = site.kittool({"extract", "--update", kit2, site.dest()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "1 created, 1 replaced, 0 removed, 2 unchanged")) << r.out;
    EXPECT_EQ(read_file(site.dest() + "/APP/CONFIG.INI"), "level=2\n");
}

// Without -p or -a, an update keeps the packages that are installed, at
// the paths they were put; -p or -a say otherwise.
TEST(Upgrade, KeepsTheInstalledSelection) {
    Site site;
    const Package extras1 = {"Extras", "\\EXTRAS", false, {{"X.TXT", "x1\n"}}};
    const Package extras2 = {"Extras", "\\EXTRAS", false, {{"X.TXT", "x2\n"}}};
    const std::string kit1 = site.build("v1", {kMainV1, extras1});
    const std::string kit2 = site.build("v2", {kMainV2, extras2});
    const std::string dest = site.dest();
    ASSERT_EQ(site.kittool({"extract", "-p", "Main", "-p", "Extras=opt/more", kit1, dest}).status, 0);

    RunResult r = site.kittool({"extract", "--update", kit2, dest});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(dest + "/opt/more/X.TXT"), "x2\n");
    EXPECT_EQ(read_file(dest + "/APP/CONFIG.INI"), "level=2\n");
    EXPECT_TRUE(contains(r.out, "0 removed")) << r.out;
    EXPECT_FALSE(exists(dest + "/EXTRAS"));

    // Asked for Main alone, the update takes Extras away.
    r = site.kittool({"extract", "--update", "-p", "Main", kit2, dest});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "removed:  opt/more/X.TXT")) << r.out;
    EXPECT_FALSE(exists(dest + "/opt/more/X.TXT"));
}

// A file the user changed, met by an update: refused by default, replaced
// with the user's version kept beside it, or kept with the kit's skipped.
TEST(Upgrade, AChangedFileIsNeverLostWithoutACopy) {
    struct Case {
        const char* name;
        std::vector<std::string> options;
        int status;
        std::string config;              // CONFIG.INI afterwards
        const char* copy;                // what CONFIG.INI.velk-mine holds, nullptr: none
        std::vector<std::string> words;  // in the summary (stdout) or, refused, stderr
        const char* json;                // in the --json output of the same run
    };
    const std::string mine = "level=1\nmine=yes\n";
    const std::vector<Case> cases = {
        {"refused", {}, 1, mine, nullptr,
         {"APP/CONFIG.INI was changed since it was installed", "--overwrite=always", "--overwrite=keep"},
         "\"status\": \"refused\""},
        {"replaced, a copy kept", {"--overwrite=always"}, 0, "level=2\n", "level=1\nmine=yes\n",
         {"replaced: APP/CONFIG.INI (your version kept as APP/CONFIG.INI.velk-mine)"},
         "\"action\": \"replace\", \"kept_copy\": \"APP/CONFIG.INI.velk-mine\""},
        {"kept, the kit's skipped", {"--overwrite=keep"}, 0, mine, nullptr,
         {"kept:     APP/CONFIG.INI", "1 kept as they are"}, "\"action\": \"kept\""},
    };
    for (const bool json : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (json ? ", --json" : ""));
            Site site;
            const std::string kit1 = site.build("v1", {kMainV1});
            const std::string kit2 = site.build("v2", {kMainV2});
            const std::string dest = site.dest();
            ASSERT_EQ(site.kittool({"extract", kit1, dest}).status, 0);
            edit(dest + "/APP/CONFIG.INI", mine);

            std::vector<std::string> args = {"extract", "--update"};
            if (json) args.push_back("--json");
            args.insert(args.end(), c.options.begin(), c.options.end());
            args.insert(args.end(), {kit2, dest});
            const RunResult r = site.kittool(args);
            EXPECT_EQ(r.status, c.status) << r.err;
            EXPECT_EQ(read_file(dest + "/APP/CONFIG.INI"), c.config);
            if (c.copy != nullptr) {
                EXPECT_EQ(read_file(dest + "/APP/CONFIG.INI.velk-mine"), c.copy);
            } else {
                EXPECT_FALSE(exists(dest + "/APP/CONFIG.INI.velk-mine"));
            }
            if (json) {
                EXPECT_TRUE(contains(r.out, c.json)) << r.out;
                continue;
            }
            for (const std::string& w : c.words)
                EXPECT_TRUE(contains(c.status == 0 ? r.out : r.err, w)) << r.out << r.err;
            if (c.status != 0) continue;
            // A file kept as the user has it is still told apart from the
            // kit's by check, and the next update meets it again.
            const RunResult check = site.kittool({"check", dest});
            EXPECT_EQ(check.status, c.copy == nullptr ? 1 : 0) << check.out;
            if (c.copy == nullptr) {
                EXPECT_EQ(site.kittool({"extract", "--update", kit2, dest}).status, 1);
            }
        }
    }
}

// A file the new release drops, changed by the user: copied before it goes,
// or left with --overwrite=keep.
TEST(Upgrade, AChangedFileTheReleaseDropsIsCopiedOrLeft) {
    const Package v1 = {"Main", "\\APP", true, {{"A.TXT", "alpha\n"}, {"OLD.TXT", "old\n"}}};
    const Package v2 = {"Main", "\\APP", true, {{"A.TXT", "alpha\n"}}};
    for (const char* option : {"--overwrite=always", "--overwrite=keep"}) {
        SCOPED_TRACE(option);
        Site site;
        const std::string kit1 = site.build("v1", {v1});
        const std::string kit2 = site.build("v2", {v2});
        const std::string dest = site.dest();
        ASSERT_EQ(site.kittool({"extract", kit1, dest}).status, 0);
        edit(dest + "/APP/OLD.TXT", "my notes\n");
        const RunResult r = site.kittool({"extract", "--update", option, kit2, dest});
        EXPECT_EQ(r.status, 0) << r.err;
        if (std::string(option) == "--overwrite=always") {
            EXPECT_FALSE(exists(dest + "/APP/OLD.TXT"));
            EXPECT_EQ(read_file(dest + "/APP/OLD.TXT.velk-mine"), "my notes\n");
            EXPECT_TRUE(contains(r.out, "removed:  APP/OLD.TXT (your version kept as APP/OLD.TXT.velk-mine)")) << r.out;
        } else {
            EXPECT_EQ(read_file(dest + "/APP/OLD.TXT"), "my notes\n");
            EXPECT_TRUE(contains(r.out, "kept:     APP/OLD.TXT")) << r.out;
        }
    }
}

// A second copy of a user's version does not take the place of the first.
TEST(Upgrade, AnEarlierCopyIsNotOverwritten) {
    Site site;
    const std::string kit1 = site.build("v1", {kMainV1});
    const std::string kit2 = site.build("v2", {kMainV2});
    const std::string dest = site.dest();
    ASSERT_EQ(site.kittool({"extract", kit1, dest}).status, 0);
    write_file(dest + "/APP/CONFIG.INI.velk-mine", "an earlier copy\n");
    edit(dest + "/APP/CONFIG.INI", "mine\n");
    const RunResult r = site.kittool({"extract", "--update", "--overwrite=always", kit2, dest});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(dest + "/APP/CONFIG.INI.velk-mine"), "an earlier copy\n");
    EXPECT_EQ(read_file(dest + "/APP/CONFIG.INI.velk-mine-2"), "mine\n");
}

// A plain extract over the kit's own installation points to --update once,
// rather than naming every file in the way.
TEST(Upgrade, APlainExtractOverTheInstallationPointsToUpdate) {
    Site site;
    const std::string kit1 = site.build("v1", {kMainV1});
    const std::string dest = site.dest();
    ASSERT_EQ(site.kittool({"extract", kit1, dest}).status, 0);
    write_file(dest + "/APP/MINE.TXT", "mine\n");
    const RunResult r = site.kittool({"extract", kit1, dest});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, "an installation of this kit (DEMO) exists in " + dest +
                                    " already: kittool extract --update"))
        << r.err;
    EXPECT_FALSE(contains(r.err, "exists (--overwrite=always replaces it)")) << r.err;
}

// ---- what the messages say --------------------------------------------------

// Each message a newcomer meets says what happened and what to do: the
// command, in a site holding kit v1 (Main chosen by default, Extras not)
// at KIT, an installation of it at DEST, an installer-made tree at TREE and
// a plain file at FILE; the words expected on either stream; the status.
TEST(Messages, SayWhatHappenedAndWhatToDo) {
    struct Case {
        const char* name;
        std::vector<std::string> command;  // {KIT}, {DEST}, {TREE}, {FILE}, {NOKIT}, {NOVOLUME} filled in
        std::vector<std::string> words;
        int status;
        std::map<std::string, std::string> env = {};  // filled in too
    };
    const std::vector<Case> cases = {
        {"a mistyped KITDIR", {"extract", "{NOKIT}", "{DEST}"}, {"KITDIR {NOKIT}: No such file or directory"}, 2},
        {"a mistyped KITDIR, list", {"list", "{NOKIT}"}, {"KITDIR {NOKIT}: No such file or directory"}, 2},
        {"a mistyped KITDIR, verify", {"verify", "{NOKIT}"}, {"KITDIR {NOKIT}: No such file or directory"}, 2},
        {"no state folder can be made",
         {"extract", "{KIT}", "{TREE}/new"},
         {"cannot create the state directory /proc/no-such/kittool", "--state-dir", "KITTOOL_STATE_DIR"},
         1,
         {{"KITTOOL_STATE_DIR", "/proc/no-such/kittool"}}},
        {"no state folder can be read",
         {"extract", "{KIT}", "{TREE}/new"},
         {"cannot read the state directory {FILE}/state", "--state-dir", "KITTOOL_STATE_DIR"},
         1,
         {{"KITTOOL_STATE_DIR", "{FILE}/state"}}},
        {"check without a receipt",
         {"check", "{TREE}"},
         {"no receipt", "--state-dir DIR or KITTOOL_STATE_DIR", "--kit KITDIR"},
         1},
        {"a DEST that cannot be taken",
         {"extract", "{KIT}", "{FILE}/dest"},
         {"cannot take {FILE}/dest for this run", "such as root", "choose a writable DEST"},
         1},
        {"a tree adopted", {"extract", "--update", "{KIT}", "{TREE}"}, {"Adopted {TREE}: a receipt now records the kit's 2 files"}, 0},
        {"a tree adopted, another package's files left out",
         {"extract", "--update", "-n", "{KIT}", "{TREE}"},
         {"1 file of the package Extras stands in {TREE}, which is not chosen", "-p Extras or -a would adopt"},
         0},
        {"remove without a receipt", {"remove", "{TREE}"}, {"no receipt", "kittool extract --update KITDIR {TREE} adopts it"}, 1},
        {"a missing volume, extract", {"extract", "{NOVOLUME}", "{TREE}/new"}, {"DEMO1.DAT (disk 1) is missing", "--volumes SOURCE"}, 1},
        {"a missing volume, verify", {"verify", "{NOVOLUME}"}, {"DEMO1.DAT (disk 1) is missing", "--volumes SOURCE"}, 1},
        {"list gives the volume count", {"list", "{KIT}"}, {"Volumes:  1 volume, DEMO1.DAT"}, 0},
    };
    Site site;
    const Package extras = {"Extras", "\\EXTRAS", false, {{"X.TXT", "x\n"}}};
    const std::string kit = site.build("v1", {kMainV1, extras});
    const std::string no_volume = site.build("novolume", {kMainV1});
    ASSERT_EQ(::unlink((no_volume + "/DEMO1.DAT").c_str()), 0);
    const std::string dest = site.dest();
    ASSERT_EQ(site.kittool({"extract", kit, dest}).status, 0);
    const std::string tree = site.path() + "/tree";
    for (const char* d : {"", "/APP", "/EXTRAS"}) ::mkdir((tree + d).c_str(), 0755);
    for (const auto& [name, bytes] : kMainV1.files) write_file(tree + "/APP/" + name, bytes);
    write_file(tree + "/EXTRAS/X.TXT", "x\n");
    const std::string file = site.path() + "/file";
    write_file(file, "a plain file\n");

    auto fill = [&](std::string text) {
        const std::pair<const char*, std::string> names[] = {{"{NOVOLUME}", no_volume}, {"{NOKIT}", site.path() + "/no-kit.zip"},
                                                             {"{KIT}", kit}, {"{DEST}", dest}, {"{TREE}", tree}, {"{FILE}", file}};
        for (const auto& [name, value] : names)
            for (std::size_t at; (at = text.find(name)) != std::string::npos;) text.replace(at, std::string(name).size(), value);
        return text;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> argv = {KITTOOL_BIN};
        for (const std::string& a : c.command) argv.push_back(fill(a));
        RunOptions options;
        options.env["KITTOOL_STATE_DIR"] = site.path() + "/state-" + std::to_string(&c - cases.data());
        for (const auto& [name, value] : c.env) options.env[name] = fill(value);
        const RunResult r = run(argv, "", options);
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        for (const std::string& w : c.words) EXPECT_TRUE(contains(r.out + r.err, fill(w))) << fill(w) << "\n" << r.out << r.err;
    }
}

// What remove keeps and check finds, each named.
TEST(Messages, RemoveAndCheckNameWhatTheyFind) {
    Site site;
    const std::string kit = site.build("v1", {kMainV1});
    const std::string dest = site.dest();
    ASSERT_EQ(site.kittool({"extract", kit, dest}).status, 0);
    // Edited and chmod'ed: both changes are named.
    edit(dest + "/APP/A.TXT", "changed\n");
    ::chmod((dest + "/APP/A.TXT").c_str(), 0600);
    RunResult r = site.kittool({"check", dest});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.out, "modified: APP/A.TXT (and its mode: 0600, installed 0444)")) << r.out;
    // A folder of the kit's that holds the user's file stays, named.
    write_file(dest + "/APP/MINE.TXT", "mine\n");
    r = site.kittool({"remove", "--force", dest});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "kept:    " + dest + "/APP (it holds files that are not the kit's)")) << r.out;
    EXPECT_EQ(read_file(dest + "/APP/MINE.TXT"), "mine\n");
}

// A zip of a kit's diskette images with a byte changed inside an image:
// the archive's own reason, not the system's "Input/output error".
TEST(Messages, ADamagedZipGivesTheArchivesReason) {
    for (const char* tool : {"/usr/sbin/mkfs.fat", "/usr/bin/mcopy", "/usr/bin/zip"})
        if (::access(tool, X_OK) != 0) GTEST_SKIP() << tool << " is not installed (scripts/setup.sh)";
    Site site;
    const std::string kit = site.build("v1", {kMainV1});
    const std::string image = site.path() + "/disk1.img";
    const std::string zip = site.path() + "/disks.zip";
    const std::string script = "/usr/sbin/mkfs.fat -C '" + image + "' 1440 >/dev/null && MTOOLS_SKIP_CHECK=1 mcopy -i '" +
                               image + "' '" + kit + "'/* ::/ && cd '" + site.path() + "' && zip -q -0 '" + zip +
                               "' disk1.img";
    ASSERT_EQ(run({"/bin/sh", "-c", script}, "").status, 0);
    std::string bytes = read_file(zip);
    // Inside the stored image, among the kit's files.
    const std::size_t at = bytes.find("level=1");
    ASSERT_NE(at, std::string::npos);
    bytes[at] = 'X';
    write_file(zip, bytes);
    for (const char* command : {"verify", "extract"}) {
        SCOPED_TRACE(command);
        std::vector<std::string> args = {command, zip};
        if (std::string(command) == "extract") args.push_back(site.dest());
        const RunResult r = site.kittool(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(contains(r.out + r.err, "bad CRC")) << r.out << r.err;
        EXPECT_FALSE(contains(r.out + r.err, "Input/output error")) << r.out << r.err;
    }
}

// tallyfile's message stays the tool's own, byte for byte, for scripts;
// on a terminal the system's reason follows.
TEST(Messages, TallyfileGivesItsReasonOnATerminal) {
    const RunResult plain = run({TALLYFILE_BIN, "/nonexistent/file"}, "");
    EXPECT_EQ(plain.status, 1);
    EXPECT_EQ(plain.err, " error(tallyfile): can't open '/nonexistent/file'\n");
    if (::access("/usr/bin/script", X_OK) != 0) GTEST_SKIP() << "script (util-linux) gives the terminal";
    const RunResult on_tty =
        run({"/usr/bin/script", "-qec", std::string(TALLYFILE_BIN) + " /nonexistent/file", "/dev/null"}, "");
    EXPECT_EQ(on_tty.status, 1);
    EXPECT_TRUE(contains(on_tty.out, "can't open '/nonexistent/file'")) << on_tty.out;
    EXPECT_TRUE(contains(on_tty.out, "tallyfile: No such file or directory")) << on_tty.out;
}

}  // namespace

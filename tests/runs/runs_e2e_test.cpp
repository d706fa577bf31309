// Runs of the real programs into one destination that must never lose a
// file: the name that is checked is the name that is written, one run at a
// time, a run killed among its renames undone by the next, a kit rebuilt
// whole or not at all, ends that say what happened, a bounded number of
// descriptors, and success only once everything is on the disk.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/data.h"
#include "tests/support/kit.h"
#include "tests/support/run.h"
#include "tests/support/tempdir.h"

using namespace testing_support;
using namespace std::chrono_literals;

namespace {

using Tree = std::map<std::string, std::string>;

// Every entry below `root`: directories as "dir", files with their mode and bytes.
Tree tree(const std::string& root) {
    Tree t;
    for (const std::string& name : list_tree(root)) {
        const std::string path = root + "/" + name;
        t[name] = is_directory(path) ? "dir" : std::to_string(mode_of(path)) + " " + read_file(path);
    }
    return t;
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

bool has_strace() { return !strace_program().empty(); }

// The options that preload the fault shim, failing the `at`th call of `op`.
RunOptions with_fault(const std::string& op, int at, const std::string& report) {
    RunOptions o;
    o.env["LD_PRELOAD"] = FAULT_SHIM;
    const char* asan = std::getenv("ASAN_OPTIONS");
    o.env["ASAN_OPTIONS"] = std::string(asan != nullptr ? asan : "") + ":verify_asan_link_order=0";
    o.env["VELK_FAULT_OP"] = op;
    o.env["VELK_FAULT_AT"] = std::to_string(at);
    o.env["VELK_FAULT_REPORT"] = report;
    return o;
}

// The options of a program run under strace: under AddressSanitizer, no
// leak check at the end, which needs to trace the process itself.
RunOptions traced() {
    RunOptions o;
    const char* asan = std::getenv("ASAN_OPTIONS");
    o.env["ASAN_OPTIONS"] = std::string(asan != nullptr ? asan : "") + ":detect_leaks=0";
    return o;
}

// One version of a small kit of one package "BASE" at \base: three files,
// one running across a volume end.
struct Version {
    std::vector<std::string> names = {"a.txt", "b.bin", "c.txt"};
    std::vector<std::string> contents;
    explicit Version(unsigned seed)
        : contents{"version " + std::to_string(seed) + "\n", random_bytes(40000, seed),
                   text_like(3000 + seed) + std::to_string(seed)} {}
    StoredKit kit() const {
        std::vector<KitFile> files;
        for (std::size_t i = 0; i < names.size(); ++i) files.push_back({0, names[i], contents[i]});
        return stored_kit({}, {{"BASE", "\\base", 1}}, files, 30000);
    }
};

// Two kits in folders of their own and one destination.
struct Site {
    TempDir dir;
    std::string dest = dir / "dest";
    std::string kits[2] = {dir / "kit1", dir / "kit2"};
    Version versions[2] = {Version(1), Version(2)};

    Site() {
        for (int i = 0; i < 2; ++i) {
            ::mkdir(kits[i].c_str(), 0755);
            write_kit(kits[i], versions[i].kit());
        }
    }
    std::vector<std::string> extract_argv(int which, std::vector<std::string> options = {}) const {
        std::vector<std::string> argv = {KITTOOL_BIN, "extract"};
        argv.insert(argv.end(), options.begin(), options.end());
        argv.push_back(kits[which]);
        argv.push_back(dest);
        return argv;
    }
    RunResult extract(int which, std::vector<std::string> options = {}, const RunOptions& o = {}) const {
        return run(extract_argv(which, std::move(options)), "", o);
    }
    // The installer, from the kit's folder: English, the package at its
    // path, no change, no question before replacing.
    RunResult install(int which, RunOptions o = {}) const {
        o.cwd = kits[which];
        return run({INSTALL_BIN, dest}, "e\n\n\nn", o);
    }
    std::string file(const std::string& name) const { return dest + "/base/" + name; }
    bool holds(int which) const {
        for (std::size_t i = 0; i < 3; ++i)
            if (!exists(file(versions[which].names[i])) ||
                read_file(file(versions[which].names[i])) != versions[which].contents[i])
                return false;
        return true;
    }
};

// Names only a run leaves behind: temporary and kept-back files, the
// record of a run, the lock.
std::vector<std::string> run_leftovers(const std::string& root) {
    std::vector<std::string> found;
    for (const std::string& name : list_tree(root))
        if (contains(name, ".velk-")) found.push_back(name);
    return found;
}

// ---- one name for the checks and the writes ------------------------------------

// A "\" in DEST is a character of its name: the folder that is checked is
// the folder that is written, and a user's file in the folder the name would
// make with "/" is never touched. The same holds for the kit folder of verify.
TEST(Runs, ABackslashInAFolderNameIsPartOfTheName) {
    Site site;
    const std::string parent = site.dir / "t";
    ::mkdir(parent.c_str(), 0755);
    ::mkdir((parent + "/x").c_str(), 0755);
    ::mkdir((parent + "/x/y").c_str(), 0755);
    ::mkdir((parent + "/x/y/base").c_str(), 0755);
    write_file(parent + "/x/y/base/a.txt", "the user's");
    const RunResult r = run({KITTOOL_BIN, "extract", site.kits[0], parent + "/x\\y"}, "");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(parent + "/x/y/base/a.txt"), "the user's");
    EXPECT_EQ(read_file(parent + "/x\\y/base/a.txt"), site.versions[0].contents[0]);
    // A second run checks that very folder, and refuses.
    const RunResult again = run({KITTOOL_BIN, "extract", site.kits[0], parent + "/x\\y"}, "");
    EXPECT_EQ(again.status, 1);
    EXPECT_EQ(read_file(parent + "/x/y/base/a.txt"), "the user's");

    const std::string kits = site.dir / "kb";
    ::mkdir(kits.c_str(), 0755);
    ::mkdir((kits + "/k").c_str(), 0755);
    ::mkdir((kits + "/k/new").c_str(), 0755);
    write_kit(kits + "/k/new", site.versions[1].kit());
    EXPECT_EQ(run({KITTOOL_BIN, "verify", kits + "/k/new"}, "").status, 0);
    EXPECT_NE(run({KITTOOL_BIN, "verify", kits + "/k\\new"}, "").status, 0);
}

// ---- kits rebuilt whole --------------------------------------------------------

struct BuildSite {
    TempDir dir;
    std::string out = dir / "out";
    std::string descriptions[2] = {dir / "v1.txt", dir / "v2.txt"};
    std::string catalogs[2];

    BuildSite() {
        // The first version needs more volumes than the second: a mix of the
        // two would show as a catalog beside volumes it does not have.
        for (int v = 0; v < 2; ++v) {
            const std::string src = dir / ("src" + std::to_string(v));
            ::mkdir(src.c_str(), 0755);
            write_file(src + "/A.DAT", random_bytes(v == 0 ? 9000 : 3000, 10 + v));
            write_file(src + "/B.TXT", text_like(2000 + v));
            write_file(descriptions[v], "type T\nlicensee L\nkit K" + std::to_string(v) +
                                            "\nprefix P\npackage base /base yes\ntree src" + std::to_string(v) + "\n");
        }
        for (int v = 1; v >= 0; --v) {
            EXPECT_EQ(build(v).status, 0);
            catalogs[v] = read_file(out + "/CATALOG.DAT");
        }
    }
    RunResult build(int v, const RunOptions& o = {}) const {
        return run({KITTOOL_BIN, "build", "-o", out, "--store", "--volume-size", "2048", descriptions[v]}, "", o);
    }
    // The output folder holds one of the two kits, whole.
    void expect_one_kit_whole() const {
        const RunResult verify = run({KITTOOL_BIN, "verify", "-q", out}, "");
        EXPECT_EQ(verify.status, 0) << verify.out << verify.err;
        const std::string catalog = read_file(out + "/CATALOG.DAT");
        EXPECT_TRUE(catalog == catalogs[0] || catalog == catalogs[1]);
    }
    std::vector<std::string> stagings() const {
        std::vector<std::string> found;
        for (const std::string& name : list_tree(dir.path()))
            if (contains(name, "kittool-build-")) found.push_back(name);
        return found;
    }
};

// A rebuild over the first version that fails at each step in turn (the
// exchange of the folders, a flush to the disk, a write, a removal): the
// output folder holds the previous kit or the new one, and it verifies.
TEST(Runs, ARebuildFailingAtEachStepLeavesOneKitWhole) {
    BuildSite site;
    for (const char* op : {"renameat2", "syncfs", "write", "unlink"}) {
        int positions = 0;
        for (int at = 1;; ++at) {
            SCOPED_TRACE(std::string(op) + " number " + std::to_string(at));
            ASSERT_EQ(site.build(0).status, 0);
            const std::string report = site.dir / "report";
            ::unlink(report.c_str());
            const RunResult r = site.build(1, with_fault(op, at, report));
            if (!exists(report)) {
                EXPECT_EQ(r.status, 0);
                EXPECT_EQ(read_file(site.out + "/CATALOG.DAT"), site.catalogs[1]);
                break;
            }
            ++positions;
            EXPECT_EQ(r.signal, 0);
            site.expect_one_kit_whole();
            // A failure once the new kit stands says so.
            const bool new_in_place = r.status == 0 || contains(r.err, "the new kit is in place");
            EXPECT_EQ(read_file(site.out + "/CATALOG.DAT"), site.catalogs[new_in_place ? 1 : 0]) << r.err;
            ASSERT_LT(at, 200);
        }
        if (std::string(op) != "unlink") {
            EXPECT_GT(positions, 0) << op;
        }
    }
    EXPECT_EQ(site.stagings(), std::vector<std::string>{});
}

// SIGINT before the exchange leaves the previous kit; SIGINT during it is
// held until the new kit stands, and is said to have come after; kill -9
// leaves one kit whole and a staging folder the next build removes.
TEST(Runs, ARebuildStoppedBySignalsLeavesOneKitWhole) {
    if (!has_strace()) GTEST_SKIP() << "strace is not installed (scripts/setup.sh)";
    struct Case {
        const char* syscall;
        const char* signal;
        int when;
        int catalog;        // the kit in place afterwards
        const char* said;   // on the standard error stream
    };
    const Case cases[] = {
        {"syncfs", "INT", 1, 0, "interrupted; the output folder is as it was"},
        {"renameat2", "INT", 1, 1, "interrupted after the new kit had taken its place"},
        {"renameat2", "KILL", 1, 0, ""},
        {"syncfs", "KILL", 2, 1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.syscall) + " " + c.signal);
        BuildSite site;
        ASSERT_EQ(site.build(0).status, 0);
        const RunResult r = run(under_strace(c.syscall, c.signal, c.when,
                                             {KITTOOL_BIN, "build", "-o", site.out, "--store", "--volume-size", "2048",
                                              site.descriptions[1]}),
                                "", traced());
        EXPECT_EQ(r.signal, std::string(c.signal) == "INT" ? SIGINT : SIGKILL) << r.status << r.err;
        EXPECT_TRUE(contains(r.err, c.said)) << r.err;
        site.expect_one_kit_whole();
        EXPECT_EQ(read_file(site.out + "/CATALOG.DAT"), site.catalogs[c.catalog]);
        if (std::string(c.signal) == "INT") {
            EXPECT_EQ(site.stagings(), std::vector<std::string>{});
        }
        ASSERT_EQ(site.build(1).status, 0);
        EXPECT_EQ(site.stagings(), std::vector<std::string>{});
    }
}

// ---- undoing a run killed among its renames ----------------------------------

// A re-install killed at each rename of its commit in turn, then a plain
// second run (which refuses, the files being there): the old tree exactly,
// to the byte and the mode, no kept-back copy left, and the undoing said in
// one line. The installer undoes such a run just the same.
TEST(Runs, AReinstallKilledAtEachRenameIsUndoneByTheNextRun) {
    if (!has_strace()) GTEST_SKIP() << "strace is not installed (scripts/setup.sh)";
    Site site;
    ASSERT_EQ(site.extract(0).status, 0);
    const Tree old_tree = tree(site.dest);
    int killed = 0;
    for (int when = 1;; ++when) {
        SCOPED_TRACE("killed at rename " + std::to_string(when));
        const RunResult r =
            run(under_strace("rename", "KILL", when, site.extract_argv(1, {"--overwrite=always", "-q"})), "", traced());
        if (r.signal == 0) {
            // Fewer renames than that: every one was tried.
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_TRUE(site.holds(1));
            break;
        }
        ++killed;
        EXPECT_EQ(r.signal, SIGKILL);
        const bool second_is_installer = when == 3;
        if (second_is_installer) {
            const RunResult again = site.install(0);
            EXPECT_EQ(again.status, 0);
            EXPECT_TRUE(contains(again.out, "An interrupted installation into '" + site.dest + "' was undone"))
                << again.out;
            EXPECT_TRUE(site.holds(0));
            EXPECT_EQ(run_leftovers(site.dest), std::vector<std::string>{});
        } else {
            const RunResult again = site.extract(1);
            EXPECT_EQ(again.status, 1);
            // The record goes in place by the first rename: killed before
            // it, nothing had been put in place.
            if (when > 1) {
                EXPECT_TRUE(contains(again.err, "undid a run into " + site.dest)) << again.err;
            }
            EXPECT_TRUE(contains(again.err, "exists")) << again.err;
            EXPECT_EQ(tree(site.dest), old_tree);
        }
        // Back to the first version for the next round.
        ASSERT_EQ(site.extract(0, {"--overwrite=always"}).status, 0);
        ASSERT_EQ(tree(site.dest), old_tree);
        ASSERT_LT(when, 50);
    }
    // The record, a link and a rename for each of three files.
    EXPECT_GE(killed, 4);
}

// ---- one run at a time ------------------------------------------------------------

// The installer waits on a volume that is a FIFO, holding the destination:
// a second run of either program stops at once with status 1, naming it; a
// dry run goes on, changing nothing; with --wait the kit tool waits for the
// installer and then does its work.
TEST(Runs, TwoRunsIntoOneDestinationNeverOverlap) {
    Site site;
    const std::string held = site.dir / "held";
    ::mkdir(held.c_str(), 0755);
    const StoredKit kit = site.versions[0].kit();
    write_file(held + "/CATALOG.DAT", kit.catalog);
    ASSERT_EQ(::mkfifo((held + "/VOL1.DAT").c_str(), 0644), 0);
    for (std::size_t i = 1; i < kit.volumes.size(); ++i)
        write_file(held + "/VOL" + std::to_string(i + 1) + ".DAT", kit.volumes[i]);

    RunOptions o;
    o.cwd = held;
    Child first({INSTALL_BIN, site.dest}, o);
    first.send("e\n\n\nn");
    first.close_input();
    // Until the installer holds the lock.
    const std::string lock = site.dest + "/.velk-lock";
    bool holding = false;
    for (int i = 0; i < 400 && !holding; ++i) {
        const int fd = ::open(lock.c_str(), O_RDWR);
        if (fd >= 0) {
            struct flock fl {};
            fl.l_type = F_WRLCK;
            fl.l_whence = SEEK_SET;
            holding = ::fcntl(fd, F_GETLK, &fl) == 0 && fl.l_type != F_UNLCK && fl.l_pid == first.pid();
            ::close(fd);
        }
        if (!holding) std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(holding);
    const std::string process = "(process " + std::to_string(first.pid()) + ")";

    const RunResult by_tool = site.extract(1, {"--overwrite=always"});
    EXPECT_EQ(by_tool.status, 1);
    EXPECT_TRUE(contains(by_tool.err, site.dest + " is in use by another run " + process)) << by_tool.err;
    const RunResult by_installer = site.install(1);
    EXPECT_EQ(by_installer.status, 1);
    EXPECT_TRUE(contains(by_installer.out, "'" + site.dest + "' is in use by another installation " + process))
        << by_installer.out;
    const RunResult dry = site.extract(1, {"-n", "--overwrite=always"});
    EXPECT_EQ(dry.status, 0) << dry.err;

    Child waiting(site.extract_argv(1, {"--overwrite=always", "--wait"}));
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(exists(site.file("c.txt")));  // neither run has put anything in place

    // The volume comes: the installer finishes, then the waiting run.
    {
        std::ofstream fifo(held + "/VOL1.DAT", std::ios::binary);
        fifo << kit.volumes[0];
    }
    const RunResult one = first.finish();
    EXPECT_EQ(one.status, 0) << one.out;
    const RunResult two = waiting.finish();
    EXPECT_EQ(two.status, 0) << two.err;
    EXPECT_TRUE(contains(two.err, "waiting for the run into " + site.dest + " of process " +
                                      std::to_string(first.pid())))
        << two.err;
    EXPECT_TRUE(site.holds(1));
    EXPECT_EQ(run_leftovers(site.dest), std::vector<std::string>{});
}

// ---- ends that say what happened ---------------------------------------------------

// SIGINT on the way to the commit point undoes the run and says so; once
// the commit point is under way it is held, and the end says every file is
// in place. The exit is by the signal either way.
TEST(Runs, AStopSignalIsReportedAsWhatItWas) {
    if (!has_strace()) GTEST_SKIP() << "strace is not installed (scripts/setup.sh)";
    struct Case {
        const char* syscall;
        int when;
        int version;  // in place afterwards
        const char* said;
    };
    // A re-install over the first version: the flush before the record, the
    // second rename, and the flush of the folder once the record is gone
    // (after the record and its folder were flushed twice: once before the
    // files, once more with the receipt).
    const Case cases[] = {
        {"syncfs", 1, 0, "kittool extract: interrupted; the destination is as it was"},
        {"rename", 3, 0, "kittool extract: interrupted; the destination is as it was"},
        {"fsync", 5, 1, "kittool extract: interrupted after every file was in place: the run is complete"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.syscall) + " " + std::to_string(c.when));
        Site site;
        ASSERT_EQ(site.extract(0).status, 0);
        const RunResult r =
            run(under_strace(c.syscall, "INT", c.when, site.extract_argv(1, {"--overwrite=always", "-q"})), "",
                traced());
        EXPECT_EQ(r.signal, SIGINT);
        EXPECT_TRUE(contains(r.err, c.said)) << r.err;
        EXPECT_TRUE(site.holds(c.version));
        EXPECT_EQ(run_leftovers(site.dest), std::vector<std::string>{});
    }
}

// A stop signal that was ignored when the program started (a shell's
// `trap "" INT`, kept across exec) stays ignored: the run goes on to its end.
TEST(Runs, ASignalIgnoredAtTheStartStaysIgnored) {
    if (!has_strace()) GTEST_SKIP() << "strace is not installed (scripts/setup.sh)";
    Site site;
    ASSERT_EQ(site.extract(0).status, 0);
    std::string command = "trap '' INT; exec";
    for (const std::string& a : under_strace("rename", "INT", 2, site.extract_argv(1, {"--overwrite=always", "-q"})))
        command += " '" + a + "'";
    const RunResult r = run({"/bin/sh", "-c", command}, "", traced());
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(site.holds(1));
}

// Every removal of a re-install failing in turn: a run that could not
// remove what it meant to names it (the name still there), and does not end
// with 0.
TEST(Runs, CleanupFailuresAreNamedAndFailTheRun) {
    Site site;
    int positions = 0;
    for (int at = 1;; ++at) {
        SCOPED_TRACE("unlink number " + std::to_string(at));
        ASSERT_EQ(site.extract(0, {"--overwrite=always"}).status, 0);
        for (const std::string& name : run_leftovers(site.dest)) ::unlink((site.dest + "/" + name).c_str());
        const std::string report = site.dir / "report";
        ::unlink(report.c_str());
        const RunResult r = site.extract(1, {"--overwrite=always", "-q"}, with_fault("unlink", at, report));
        if (!exists(report)) {
            EXPECT_EQ(r.status, 0);
            break;
        }
        ++positions;
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_TRUE(site.holds(0) || site.holds(1));
        // Each name said to be left behind is there.
        std::size_t at_name = 0;
        int named = 0;
        for (const std::string lead : {"cannot remove ", "left behind: "}) {
            for (at_name = r.err.find(lead); at_name != std::string::npos; at_name = r.err.find(lead, at_name + 1)) {
                const std::size_t start = at_name + lead.size();
                const std::string name = r.err.substr(start, r.err.find(": ", start) - start);
                EXPECT_TRUE(::access(name.c_str(), F_OK) == 0) << name;
                ++named;
            }
        }
        // The record that cannot go fails the run before its commit point: undone.
        if (contains(r.err, "nothing was changed in")) {
            EXPECT_TRUE(site.holds(0));
        } else {
            EXPECT_GT(named, 0) << r.err;
        }
        ASSERT_LT(at, 50);
    }
    EXPECT_GE(positions, 4);  // the record, three kept-back copies, the lock
}

// A file-size limit makes the oversized write fail (no SIGXFSZ kill): the
// kit tool puts everything back; the installer stops, leaving no temporary
// file and no part of a file under its name.
TEST(Runs, AFileSizeLimitFailsTheWriteNotTheProcess) {
    Site site;
    RunOptions o;
    o.file_size_limit = 20000;
    const RunResult tool = site.extract(0, {}, o);
    EXPECT_EQ(tool.signal, 0);
    EXPECT_EQ(tool.status, 1);
    EXPECT_TRUE(contains(tool.err, "File too large")) << tool.err;
    EXPECT_FALSE(exists(site.dest));

    const RunResult installer = site.install(0, o);
    EXPECT_EQ(installer.signal, 0);
    EXPECT_EQ(installer.status, 255);
    EXPECT_TRUE(contains(installer.out, "could not be successfully written")) << installer.out;
    EXPECT_FALSE(exists(site.file("b.bin")));
    EXPECT_EQ(run_leftovers(site.dest), std::vector<std::string>{});
}

// A file whose write bits cannot be taken away is not installed.
TEST(Runs, AFailedChangeOfModeFailsTheFile) {
    Site site;
    const std::string report = site.dir / "report";
    const RunResult tool = site.extract(0, {}, with_fault("fchmod", 2, report));
    EXPECT_EQ(tool.status, 1);
    EXPECT_FALSE(exists(site.dest));

    const RunResult installer = site.install(0, with_fault("fchmod", 2, report));
    EXPECT_EQ(installer.status, 255);
    EXPECT_TRUE(exists(site.file("a.txt")));
    EXPECT_FALSE(exists(site.file("b.bin")));
    for (const std::string& name : list_tree(site.dest)) {
        if (!is_directory(site.dest + "/" + name)) {
            EXPECT_EQ(mode_of(site.dest + "/" + name) & 0222, 0u) << name;
        }
    }
    EXPECT_EQ(run_leftovers(site.dest), std::vector<std::string>{});
}

// ---- bounded descriptors ------------------------------------------------------------

// A kit of the catalog's largest file count, with its SHA256.SUM, extracts
// with 32 descriptors.
TEST(Runs, FiveHundredFilesExtractUnderThirtyTwoDescriptors) {
    TempDir dir;
    const std::string src = dir / "src";
    ::mkdir(src.c_str(), 0755);
    for (int i = 0; i < 500; ++i) write_file(src + "/F" + std::to_string(i) + ".DAT", text_like(100 + i));
    write_file(dir / "kit.txt", "type T\nlicensee L\nkit K\nprefix P\npackage base /base yes\ntree src\n");
    ASSERT_EQ(run({KITTOOL_BIN, "build", "--no-sync", "-o", dir / "kit", dir / "kit.txt"}, "").status, 0);
    RunOptions o;
    o.open_files_limit = 32;
    const RunResult r = run({KITTOOL_BIN, "extract", "-q", dir / "kit", dir / "dest"}, "", o);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(list_tree(dir / "dest/base").size(), 500u);
}

// ---- durable success ------------------------------------------------------------------

// The order of a run's system calls: the last file renamed into place, then
// the whole file system flushed to the disk, and only then the success line.
TEST(Runs, SuccessIsSaidOnlyOnceEveryFileIsOnTheDisk) {
    if (!has_strace()) GTEST_SKIP() << "strace is not installed (scripts/setup.sh)";
    struct Case {
        const char* program;
        std::string success;
    };
    const Case cases[] = {{"kittool", "Installed 3 files"}, {"install", "Finished installation"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program);
        Site site;
        const std::string log = site.dir / "log";
        std::vector<std::string> argv = {strace_program(), "-f", "-qq", "-s", "4096", "-o", log,
                                         "-e", "trace=rename,syncfs,write"};
        RunOptions o = traced();
        if (std::string(c.program) == "kittool") {
            for (const std::string& a : site.extract_argv(0)) argv.push_back(a);
        } else {
            argv.push_back(INSTALL_BIN);
            argv.push_back(site.dest);
            o.cwd = site.kits[0];
        }
        const RunResult r = run(argv, "e\n\n\nn", o);
        ASSERT_EQ(r.status, 0) << r.err;
        std::ifstream in(log);
        std::string line;
        int n = 0;
        int last_rename = -1;
        int sync_after = -1;
        int said = -1;
        while (std::getline(in, line)) {
            ++n;
            if (contains(line, "rename(") && contains(line, "/base/") && contains(line, ".velk-tmp-")) last_rename = n;
            if (contains(line, "syncfs(") && contains(line, "= 0") && last_rename > 0 && sync_after < 0) sync_after = n;
            if (contains(line, "write(1,") && contains(line, c.success) && said < 0) said = n;
        }
        EXPECT_GT(last_rename, 0);
        EXPECT_GT(sync_after, last_rename);
        EXPECT_GT(said, sync_after);
    }
}

}  // namespace

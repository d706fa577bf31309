// Installing over an older version through the real installer when things
// go wrong: every system call of a run failing in turn, kill -9 and signals
// at any moment, links at a file's name. Only whole files ever stand under
// final names, the exit status tells whether every selected file landed,
// and modes follow the umask.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "kit/compress.h"
#include "tests/support/data.h"
#include "tests/support/kit.h"
#include "tests/support/run.h"
#include "tests/support/tempdir.h"

using namespace testing_support;
using namespace std::chrono_literals;

namespace {

using Tree = std::vector<std::string>;

const std::string kStatusLine = "\t\t\t\t\t\t\t\t\t       \r";
const std::string R = "reading:    \r";
const std::string W = "writing:    \r";
const std::string C = "created:    \r";
// Language, the package with its path kept, no change, no prompting: files
// that exist are replaced without a question.
const std::string kReplaceSilently = "e\n\n\nn";
const std::string kUsage = "usage: install <destination drive>\n";
const std::string kFinished = "\nEND of VELK & VOLK Installation Program.\n\n";

std::string S(const std::string& path) {
    std::string s(12, ' ');
    s += path;
    if (path.size() < 67) s += std::string(67 - path.size(), ' ');
    return s + "\r";
}

std::string ending_of(const std::string& out, std::size_t n) { return out.size() < n ? out : out.substr(out.size() - n); }

bool is_link(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// Names in `dir` that only a run of the installer leaves: its temporary
// and kept-back files.
Tree leftovers(const std::string& dir) {
    Tree found;
    for (const std::string& name : list_tree(dir))
        if (name.find(".velk-tmp-") != std::string::npos || name.find(".velk-old-") != std::string::npos)
            found.push_back(name);
    return found;
}

// One version of a small kit: a stored file, a stored file that runs across
// a volume end, and a compressed one. Every version has the same names.
struct Version {
    std::vector<std::string> names;
    std::vector<std::string> contents;
    StoredKit kit;
};

Version version(unsigned seed, std::size_t size) {
    Version v;
    v.names = {"a.txt", "big.bin", "text.txt"};
    v.contents = {"version " + std::to_string(seed) + "\n", random_bytes(size, seed),
                  text_like(size + seed) + std::to_string(seed)};
    std::vector<KitFile> files;
    for (std::size_t i = 0; i < v.names.size(); ++i) {
        const int compressed = i == 2 ? 1 : 0;
        files.push_back({0, v.names[i], v.contents[i], compressed, compressed ? lzw_compress(v.contents[i]) : ""});
    }
    v.kit = stored_kit({}, {{"base", "/base"}}, files, size * 2 / 3);
    return v;
}

// A destination shared by two kits, each in a directory of its own; the
// installer runs from a kit's directory and installs into `dest`.
struct Site {
    TempDir dir;
    std::string dest = dir / "dest";
    std::string kits[2] = {dir / "kit1", dir / "kit2"};

    Site(const Version& one, const Version& two) {
        for (const std::string& d : {dest, kits[0], kits[1]}) ::mkdir(d.c_str(), 0755);
        write_kit(kits[0], one.kit);
        write_kit(kits[1], two.kit);
    }
    RunResult install(int which, RunOptions o = {}, const std::string& answers = kReplaceSilently) const {
        o.cwd = kits[which];
        return run({INSTALL_BIN, dest}, answers, o);
    }
    std::string file(const std::string& name) const { return dest + "/base/" + name; }
};

// Every file holds one version or the other, whole.
void expect_whole(const Site& site, const Version& old_version, const Version& new_version) {
    for (std::size_t i = 0; i < new_version.names.size(); ++i) {
        const std::string now = read_file(site.file(new_version.names[i]));
        EXPECT_TRUE(now == old_version.contents[i] || now == new_version.contents[i])
            << new_version.names[i] << ": " << now.size() << " bytes of neither version";
    }
}

bool all_new(const Site& site, const Version& new_version) {
    for (std::size_t i = 0; i < new_version.names.size(); ++i)
        if (read_file(site.file(new_version.names[i])) != new_version.contents[i]) return false;
    return true;
}

// Each open, read, write, kernel copy, close, rename and fsync of a whole
// run fails in turn, over an older installed version.
TEST(SafeInstall, EverySystemCallFailingInTurn) {
    const Version v1 = version(1, 40000);
    const Version v2 = version(2, 40000);
    for (const char* op : {"open", "read", "write", "copy_file_range", "close", "rename", "fsync"}) {
        Site site(v1, v2);
        const std::string report = site.dir / "report";
        int positions = 0;
        int failed_runs = 0;
        for (int at = 1;; ++at) {
            SCOPED_TRACE(std::string(op) + " number " + std::to_string(at));
            ASSERT_EQ(site.install(0).status, 0);
            ASSERT_TRUE(all_new(site, v1));
            ::unlink(report.c_str());
            RunOptions o;
            o.env["LD_PRELOAD"] = FAULT_SHIM;
            // Under AddressSanitizer its runtime must come first among the
            // preloaded libraries, unless told the shim may stand before it.
            const char* asan = std::getenv("ASAN_OPTIONS");
            o.env["ASAN_OPTIONS"] = std::string(asan != nullptr ? asan : "") + ":verify_asan_link_order=0";
            o.env["VELK_FAULT_OP"] = op;
            o.env["VELK_FAULT_AT"] = std::to_string(at);
            o.env["VELK_FAULT_REPORT"] = report;
            RunResult r = site.install(1, o);
            if (!exists(report)) {
                // The run made fewer such calls: every position was tried.
                EXPECT_EQ(r.status, 0);
                EXPECT_TRUE(all_new(site, v2));
                break;
            }
            ++positions;
            EXPECT_EQ(r.signal, 0);
            EXPECT_TRUE(r.status == 0 || r.status == 1 || r.status == 255) << r.status;
            expect_whole(site, v1, v2);
            if (r.status == 0) EXPECT_TRUE(all_new(site, v2)) << "status 0 with a file missing";
            else ++failed_runs;
            EXPECT_EQ(leftovers(site.dest + "/base"), Tree{});
            for (const std::string& name : v2.names) EXPECT_EQ(mode_of(site.file(name)) & 0222, 0u) << name;
            ASSERT_LT(at, 1000) << "the fault never stops firing";
        }
        // The run does make such calls, and failing one is never hidden;
        // except the kernel copy, whose failure only sends the bytes through
        // the read loop, which writes them (or meets the fault itself).
        EXPECT_GT(positions, 0) << op;
        if (std::string(op) == "copy_file_range") EXPECT_EQ(failed_runs, 0);
        else EXPECT_GT(failed_runs, 0) << op;
    }
}

// kill -9 at random moments of re-installs of a multi-megabyte kit,
// alternating versions: every file is one version or the other, whole. The
// next whole run clears whatever the killed ones left beside the files.
TEST(SafeInstall, KillNineLeavesOldOrNewNeverAPart) {
    const Version v1 = version(1, 3 << 20);
    const Version v2 = version(2, 3 << 20);
    Site site(v1, v2);
    ASSERT_EQ(site.install(0).status, 0);
    // How long a whole re-install takes: the kills fall inside one.
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(site.install(1).status, 0);
    const auto took = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
    const unsigned seed = std::random_device{}();
    std::mt19937 gen(seed);
    std::uniform_int_distribution<long> moment(0, took.count() + 1);
    for (int round = 1; round <= 6; ++round) {
        const long delay = moment(gen);
        SCOPED_TRACE("seed " + std::to_string(seed) + ", round " + std::to_string(round) + ", killed after " +
                     std::to_string(delay) + " us");
        RunOptions o;
        o.cwd = site.kits[(round + 1) % 2];
        Child child({INSTALL_BIN, site.dest}, o);
        child.send(kReplaceSilently);
        child.close_input();
        std::this_thread::sleep_for(std::chrono::microseconds(delay));
        child.signal(SIGKILL);
        child.finish();
        expect_whole(site, v1, v2);
    }
    RunResult r = site.install(1);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(all_new(site, v2));
    EXPECT_EQ(leftovers(site.dest + "/base"), Tree{});
}

// A kit of one selected package "base" with the file "f" ("abc"), run from
// its own directory into its "c:".
struct SmallKit {
    TempDir dir;
    explicit SmallKit(const std::string& data = "abc") {
        ::mkdir((dir / "c:").c_str(), 0755);
        ::mkdir((dir / "c:/base").c_str(), 0755);
        write_kit(dir.path(), stored_kit({}, {{"base", "/base"}}, {{0, "f", data}}));
    }
    RunResult install(const std::string& answers = kReplaceSilently, RunOptions o = {}) const {
        o.cwd = dir.path();
        return run({INSTALL_BIN, "c"}, answers, o);
    }
    std::string file() const { return dir / "c:/base/f"; }
};

// A link at a file's name is replaced by the file: never followed, its target
// never touched, nothing created where it points. Declined, it stays.
TEST(SafeInstall, ALinkAtTheNameIsReplacedNeverFollowed) {
    struct Case {
        const char* what;
        void (*make_target)(const std::string& path);
        std::string answers;
        bool replaced;
    };
    const Case cases[] = {
        {"to a file", [](const std::string& p) { write_file(p, "target bytes"); }, kReplaceSilently, true},
        {"to a read-only file", [](const std::string& p) {
             write_file(p, "target bytes");
             ::chmod(p.c_str(), 0444);
         }, kReplaceSilently, true},
        {"dangling", [](const std::string&) {}, kReplaceSilently, true},
        {"to a directory", [](const std::string& p) { ::mkdir(p.c_str(), 0755); }, kReplaceSilently, true},
        {"to a file, replacing declined", [](const std::string& p) { write_file(p, "target bytes"); }, "e\n\n\n\nn",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SmallKit kit;
        const std::string target = kit.dir / "target";
        c.make_target(target);
        struct stat before {};
        const bool target_exists = ::lstat(target.c_str(), &before) == 0;
        ASSERT_EQ(::symlink(target.c_str(), kit.file().c_str()), 0);

        RunResult r = kit.install(c.answers);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(is_link(kit.file()), !c.replaced);
        if (c.replaced) {
            EXPECT_EQ(read_file(kit.file()), "abc");
        }
        EXPECT_EQ(list_tree(kit.dir / "c:"), (Tree{"base", "base/f"}));
        struct stat after {};
        EXPECT_EQ(::lstat(target.c_str(), &after) == 0, target_exists);
        if (target_exists) {
            EXPECT_EQ(after.st_mode, before.st_mode);
            if (S_ISDIR(after.st_mode)) EXPECT_EQ(list_tree(target), Tree{});
            else EXPECT_EQ(read_file(target), "target bytes");
        }
    }
}

TEST(SafeInstall, ModesFollowTheUmask) {
    struct Case {
        int umask;
        unsigned file;
        unsigned directory;
    };
    const Case cases[] = {{022, 0444, 0755}, {077, 0400, 0700}, {002, 0444, 0775}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.umask);
        TempDir dir;
        ::mkdir((dir / "c:").c_str(), 0755);
        write_kit(dir.path(), stored_kit({}, {{"base", "/base"}}, {{0, "sub/f", "abc"}}));
        RunOptions o;
        o.cwd = dir.path();
        o.umask = c.umask;
        RunResult r = run({INSTALL_BIN, "c"}, kReplaceSilently, o);
        ASSERT_EQ(r.status, 0);
        EXPECT_EQ(mode_of(dir / "c:/base/sub/f"), c.file);
        EXPECT_EQ(mode_of(dir / "c:/base"), c.directory);
        EXPECT_EQ(mode_of(dir / "c:/base/sub"), c.directory);
    }
}

// 0 when every selected file was installed or declined by the user; 1 when
// the run reached its end without one of them because of an error.
TEST(SafeInstall, ExitStatusTellsWhetherEverySelectedFileLanded) {
    const std::string not_installed = "\r" + kStatusLine + "\rFile 'c:/base/f' was not installed.\r";
    struct Case {
        const char* what;
        void (*prepare)(const std::string& file);
        std::string answers;
        int status;
    };
    const Case cases[] = {
        {"installed", [](const std::string&) {}, kReplaceSilently, 0},
        {"replacing declined", [](const std::string& f) { write_file(f, "old"); }, "e\n\n\n\nn", 0},
        {"a directory at the name", [](const std::string& f) { ::mkdir(f.c_str(), 0755); }, kReplaceSilently, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SmallKit kit;
        c.prepare(kit.file());
        RunResult r = kit.install(c.answers);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out.find(not_installed) != std::string::npos, c.status != 0 || c.answers != kReplaceSilently);
        EXPECT_EQ(ending_of(r.out, kFinished.size()), kFinished);
    }
}

TEST(SafeInstall, DestinationArgument) {
    SmallKit kit;
    RunOptions o;
    o.cwd = kit.dir.path();
    // An empty argument (an unset variable) would mean the root directory.
    RunResult empty = run({INSTALL_BIN, ""}, "e\n\n\n\n", o);
    EXPECT_EQ(empty.status, 255);
    EXPECT_EQ(empty.out, kUsage);

    // A relative destination is created as mkdir -p would.
    RunResult relative = run({INSTALL_BIN, "rel/sub"}, kReplaceSilently, o);
    EXPECT_EQ(relative.status, 0);
    EXPECT_EQ(read_file(kit.dir / "rel/sub/base/f"), "abc");
    EXPECT_NE(relative.out.find("rel/sub/base/\n"), std::string::npos);
}

// The leftovers of a killed run of the same kit go; other files stay.
TEST(SafeInstall, ARunClearsTheLeftoversOfItsOwnFiles) {
    SmallKit kit;
    write_file(kit.dir / "c:/base/.f.velk-tmp-Ab3xYz", "part of f");
    write_file(kit.dir / "c:/base/.g.velk-tmp-Ab3xYz", "part of a file of another kit");
    write_file(kit.dir / "c:/base/.f.hidden", "the user's");
    RunResult r = kit.install();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(list_tree(kit.dir / "c:/base"), (Tree{".f.hidden", ".g.velk-tmp-Ab3xYz", "f"}));
}

// Standard output to a pipe: the first file's status display is there as
// soon as that file is done, and what was buffered of the second file's
// reaches the pipe when SIGTERM ends the run; its temporary file is removed.
TEST(SafeInstall, PipeOutputOfARunEndedBySigterm) {
    TempDir dir;
    ::mkdir((dir / "c:").c_str(), 0755);
    write_file(dir / "CATALOG.DAT", catalog_header() + "1\nbase /base 1 8\n0 0 3 3 1 0 0 one\n0 0 5 5 2 0 0 two\n");
    write_file(dir / "VOL1.DAT", "abc");
    ASSERT_EQ(::mkfifo((dir / "VOL2.DAT").c_str(), 0644), 0);
    RunOptions o;
    o.cwd = dir.path();
    Child child({INSTALL_BIN, "c"}, o);
    child.send(kReplaceSilently);
    const std::string first = S("c:/base/one") + R + W + C;
    ASSERT_TRUE(child.wait_for(first));
    // Volume 2 opens once it has a writer; its first read then waits.
    const int fd = ::open((dir / "VOL2.DAT").c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    std::this_thread::sleep_for(300ms);
    child.signal(SIGTERM);
    RunResult r = child.finish();
    ::close(fd);
    EXPECT_EQ(r.signal, SIGTERM);
    EXPECT_EQ(ending_of(r.out, first.size() + S("c:/base/two").size() + R.size()), first + S("c:/base/two") + R);
    EXPECT_EQ(list_tree(dir / "c:"), (Tree{"base", "base/one"}));
}

}  // namespace

// Damaged kits through every front end: volumes cut short (first, middle,
// last; with and without the kit's SHA256.SUM; files spanning two and three
// volumes), flipped bytes, hostile names, a directory in place of a volume.
// No run may install a wrong byte under a success status, every report
// names the volume that was really damaged, and nothing lands outside DEST.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/data.h"
#include "tests/support/kit.h"
#include "tests/support/run.h"
#include "tests/support/tempdir.h"

using namespace testing_support;

namespace {

constexpr long kVolumeSize = 16000;

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A kit built by the kit tool. `spans` 2: no file takes more than two
// volumes; 3: one file runs over a whole volume into the next.
struct Kit {
    TempDir dir;
    std::string kit = dir / "kit";
    std::string dest = dir / "out/dest";

    explicit Kit(int spans) {
        ::mkdir((dir / "src").c_str(), 0755);
        ::mkdir((dir / "out").c_str(), 0755);
        std::string description = "type DEMO\nlicensee Someone\nkit Damage kit\nprefix VOL\npackage base /base yes\n";
        std::vector<std::pair<std::string, std::string>> files = {
            {"one.bin", random_bytes(9000, 1)}, {"two.txt", text_like(30000)}, {"three.bin", random_bytes(12000, 3)},
            {"four.bin", random_bytes(spans == 3 ? 36000 : 10000, 4)}, {"five.bin", random_bytes(7000, 5)},
            {"six.bin", random_bytes(9000, 6)}};
        for (const auto& [name, bytes] : files) {
            write_file(dir / ("src/" + name), bytes);
            description += "file src/" + name + "\n";
        }
        write_file(dir / "kit.txt", description);
        const RunResult r = run({KITTOOL_BIN, "build", "-o", kit, "--volume-size", std::to_string(kVolumeSize),
                                 dir / "kit.txt"},
                                "");
        EXPECT_EQ(r.status, 0) << r.err;
        manifest = read_file(kit + "/SHA256.SUM");
    }

    int volumes() const {
        int n = 0;
        while (exists(kit + "/VOL" + std::to_string(n + 1) + ".DAT")) ++n;
        return n;
    }
    std::string volume(int disk) const { return kit + "/VOL" + std::to_string(disk) + ".DAT"; }
    void cut(int disk, off_t bytes) const {
        struct stat st;
        ASSERT_EQ(::stat(volume(disk).c_str(), &st), 0);
        ASSERT_EQ(::truncate(volume(disk).c_str(), st.st_size - bytes), 0);
    }

    RunResult install(const std::string& answers = "e\n\n\n\n", bool screen = false) const {
        RunOptions o;
        o.cwd = kit;
        o.stdout_is_tty = screen;
        o.env["LANG"] = "C.UTF-8";
        o.env["LC_ALL"] = std::nullopt;
        return run({INSTALL_BIN, dest}, answers, o);
    }
    RunResult extract() const { return run({KITTOOL_BIN, "extract", kit, dest}, ""); }
    RunResult verify() const { return run({KITTOOL_BIN, "verify", kit}, ""); }

    // Every file installed has the bytes the intact kit was built with.
    void expect_sound_install() const {
        write_file(dir / "out/SHA256.SUM", manifest);
        RunOptions o;
        o.cwd = dest;
        const RunResult r = run({"/usr/bin/sha256sum", "-c", "--quiet", "--ignore-missing", dir / "out/SHA256.SUM"}, "", o);
        EXPECT_EQ(r.status, 0) << r.out << r.err;
    }

    std::string manifest;  // the intact kit's SHA256.SUM
};

// The report names `volume` as the one at fault, and no other volume so.
void expect_named(const std::string& report, const std::string& volume) {
    const std::regex at_fault(
        "(VOL[0-9]+\\.DAT) \\([0-9]+ bytes?\\) is [0-9]+ bytes? shorter|look first at (VOL[0-9]+\\.DAT)|"
        "(VOL[0-9]+\\.DAT), smaller than volume 1, is the kit's last");
    bool named = false;
    for (std::sregex_iterator it(report.begin(), report.end(), at_fault), end; it != end; ++it) {
        const std::string found = (*it)[1].matched ? (*it)[1] : (*it)[2].matched ? (*it)[2] : (*it)[3];
        EXPECT_EQ(found, volume) << report;
        named = true;
    }
    EXPECT_TRUE(named) << "no volume named at fault in:\n" << report;
}

enum class Where { first, middle, last };

TEST(DamagedKit, AVolumeCutShortNeverInstallsAWrongByte) {
    for (int spans : {2, 3}) {
        for (Where where : {Where::first, Where::middle, Where::last}) {
            for (bool with_manifest : {true, false}) {
                Kit k(spans);
                const int count = k.volumes();
                ASSERT_GE(count, 4);
                const int disk = where == Where::first ? 1 : where == Where::last ? count : 2;
                SCOPED_TRACE("spans " + std::to_string(spans) + ", VOL" + std::to_string(disk) + ".DAT cut" +
                             (with_manifest ? ", with SHA256.SUM" : ", without SHA256.SUM"));
                k.cut(disk, 1000);
                if (!with_manifest) ::unlink((k.kit + "/SHA256.SUM").c_str());
                const std::string name = "VOL" + std::to_string(disk) + ".DAT";
                const std::vector<std::string> around = list_tree(k.dir / "out");

                const RunResult v = k.verify();
                EXPECT_EQ(v.status, 1) << v.out;
                expect_named(v.out, name);

                const RunResult x = k.extract();
                EXPECT_EQ(x.status, 1) << x.err;
                expect_named(x.err, name);
                EXPECT_EQ(list_tree(k.dir / "out"), around) << "extract wrote before it found the damage";

                const RunResult i = k.install();
                EXPECT_NE(i.status, 0) << i.out;
                EXPECT_FALSE(contains(i.out, "Please put disk")) << i.out;
                for (const std::string& entry : list_tree(k.dir / "out"))
                    EXPECT_EQ(entry.rfind("dest", 0), 0u) << entry << " lies outside DEST";
                k.expect_sound_install();
            }
        }
    }
}

TEST(DamagedKit, AFlippedByteIsFoundByTheManifest) {
    // two.txt is compressed, one.bin stored; both lie in volume 1.
    for (const char* file : {"one.bin", "two.txt"}) {
        SCOPED_TRACE(file);
        Kit k(2);
        const std::string catalog = read_file(k.kit + "/CATALOG.DAT");
        // The file's line: package compressed output stored disk offset spare name.
        const std::regex line("0 ([01]) [0-9]+ ([0-9]+) 1 ([0-9]+) 0 " + std::string(file));
        std::smatch m;
        ASSERT_TRUE(std::regex_search(catalog, m, line)) << catalog;
        std::string volume = read_file(k.volume(1));
        volume[std::stoul(m[3]) + std::stoul(m[2]) / 2] ^= 0x10;
        write_file(k.volume(1), volume);

        const RunResult v = k.verify();
        EXPECT_EQ(v.status, 1);
        EXPECT_TRUE(contains(v.out, std::string("/base/") + file + "  FAILED")) << v.out;
        const RunResult x = k.extract();
        EXPECT_EQ(x.status, 1);
        EXPECT_FALSE(exists(k.dest + "/base/" + file));
        // An older file at the name stays as it was.
        ::mkdir(k.dest.c_str(), 0755);
        ::mkdir((k.dest + "/base").c_str(), 0755);
        write_file(k.dest + "/base/" + file, "old");
        const RunResult i = k.install("e\n\n\nn");
        // A compressed stream may also break down in the expander, which
        // ends the run; it never passes.
        EXPECT_NE(i.status, 0) << i.out;
        EXPECT_EQ(read_file(k.dest + "/base/" + file), "old");
        ::unlink((k.dest + "/base/" + file).c_str());
        k.expect_sound_install();
    }
}

TEST(DamagedKit, AScreenIsToldTheKitIsDamagedNotTheDisk) {
    struct Case {
        const char* name;
        bool manifest;
        std::string said;
    };
    const Case cases[] = {
        {"a middle volume cut, no manifest", false, "The kit's volume VOL2.DAT is damaged"},
        {"a middle volume cut, with the manifest", true, "The kit's volume VOL2.DAT is damaged"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Kit k(2);
        k.cut(2, 1000);
        if (!c.manifest) ::unlink((k.kit + "/SHA256.SUM").c_str());
        const RunResult piped = k.install();
        EXPECT_FALSE(contains(piped.out, "damaged")) << "piped output keeps the catalogue's texts only";
        EXPECT_TRUE(contains(piped.out, "could not be successfully written")) << piped.out;
        // Files installed by the run before are replaced without a question.
        const RunResult screen = k.install("e\n\n\nn", true);
        EXPECT_EQ(screen.status, 1);
        EXPECT_TRUE(contains(screen.out + screen.tty, c.said)) << screen.out << screen.tty;
        const RunResult french = k.install("f\n\n\nn", true);
        EXPECT_TRUE(contains(french.out + french.tty, "Le volume VOL2.DAT du kit est endommag")) << french.out;
    }
}

// Kits no front end may take: each is refused, with its reason, and nothing
// is written anywhere.
TEST(DamagedKit, HostileKitsAreRefusedByEveryFrontEnd) {
    struct Case {
        const char* name;
        std::string package_line;
        std::string file_name;
        std::string directory;  // a name of the kit made a directory
        std::string tool_says;  // what verify and extract say
    };
    const Case cases[] = {
        {"a package path that climbs", "base /../escape 1 3", "f", "", "climbs out"},
        {"a name with a terminal sequence", "base /base 1 3", "a\x1b]0;owned\x07", "", "control character"},
        {"a directory in place of a volume", "base /base 1 3", "f", "VOL2.DAT", "is a directory"},
        {"a directory in place of SHA256.SUM", "base /base 1 3", "f", "SHA256.SUM", "SHA256.SUM cannot be read: Is a directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Kit k(2);
        write_file(k.kit + "/CATALOG.DAT", catalog_header() + "1\n" + c.package_line + "\n0 0 3 3 2 0 0 " + c.file_name + "\n");
        ::unlink((k.kit + "/SHA256.SUM").c_str());
        ::unlink(k.volume(2).c_str());
        if (c.directory != "VOL2.DAT") write_file(k.volume(2), "abc");
        if (!c.directory.empty()) ::mkdir((k.kit + "/" + c.directory).c_str(), 0755);
        const std::vector<std::string> around = list_tree(k.dir / "out");

        const RunResult v = k.verify();
        EXPECT_EQ(v.status, 1);
        EXPECT_TRUE(contains(v.out + v.err, c.tool_says)) << v.out << v.err;
        EXPECT_FALSE(contains(v.out + v.err, "\x1b")) << "a kit's escape sequence reached the output";
        const RunResult x = k.extract();
        EXPECT_EQ(x.status, 1);
        EXPECT_TRUE(contains(x.err, c.tool_says)) << x.err;
        const RunResult i = k.install();
        EXPECT_EQ(i.status, 255) << i.out;
        EXPECT_FALSE(contains(i.out, "Please put disk")) << i.out;
        const std::vector<std::string> after = list_tree(k.dir / "out");
        for (const std::string& entry : after)
            EXPECT_EQ(entry.rfind("dest", 0), 0u) << entry << " lies outside DEST";
        EXPECT_FALSE(exists(k.dest + "/base/f"));
    }
}

// A volume piped in from elsewhere is read as a stream, as cat reads one:
// the bytes before a file's offset are read and dropped.
TEST(DamagedKit, AVolumeThatIsAFifoIsReadAsAStream) {
    TempDir dir;
    write_file(dir / "CATALOG.DAT", catalog_header() + "1\nbase /base 1 7\n0 0 4 4 1 0 0 a\n0 0 3 3 1 5 0 b\n");
    ASSERT_EQ(::mkfifo((dir / "VOL1.DAT").c_str(), 0644), 0);
    std::thread feed([&] { write_file(dir / "VOL1.DAT", "good-bye"); });
    RunOptions o;
    o.cwd = dir.path();
    const RunResult r = run({INSTALL_BIN, dir / "dest"}, "e\n\n\n\n", o);
    feed.join();
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(read_file(dir / "dest/base/a"), "good");
    EXPECT_EQ(read_file(dir / "dest/base/b"), "bye");
}

// The kit tool reads such a volume the same way, once and in order: its
// checks before the run neither open nor read it (a dry run leaves the
// writer waiting for the real run), and the files on it are named as
// unchecked until read. A pipe that brings too few bytes installs nothing.
TEST(DamagedKit, TheKitToolReadsAVolumeThatIsAFifoOnceInOrder) {
    struct Case {
        const char* what;
        int disk;
        bool dry_run_first;
        off_t cut;
    };
    const Case cases[] = {
        {"the first volume piped", 1, false, 0},
        {"a middle volume piped", 2, false, 0},
        {"a middle volume piped, after a dry run", 2, true, 0},
        {"a middle volume piped short", 2, false, 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Kit k(2);
        const std::string piped = k.dir / "piped.DAT";
        ASSERT_EQ(::rename(k.volume(c.disk).c_str(), piped.c_str()), 0);
        if (c.cut > 0) {
            ASSERT_EQ(::truncate(piped.c_str(), kVolumeSize - c.cut), 0);
        }
        ASSERT_EQ(::mkfifo(k.volume(c.disk).c_str(), 0644), 0);
        Child writer({"/bin/sh", "-c", "exec cat \"$0\" > \"$1\"", piped, k.volume(c.disk)});
        if (c.dry_run_first) {
            const RunResult plan = run({KITTOOL_BIN, "extract", "-n", k.kit, k.dest}, "");
            EXPECT_EQ(plan.status, 0) << plan.err;
            EXPECT_FALSE(exists(k.dest));
        }
        const RunResult r = k.extract();
        EXPECT_FALSE(r.timed_out);
        const std::string note = "VOL" + std::to_string(c.disk) + ".DAT is a pipe, read once as it comes";
        EXPECT_TRUE(contains(r.err, note)) << r.err;
        if (c.cut == 0) {
            EXPECT_EQ(r.status, 0) << r.err;
            k.expect_sound_install();
            for (const char* name : {"one.bin", "two.txt", "three.bin", "four.bin", "five.bin", "six.bin"})
                EXPECT_TRUE(exists(k.dest + "/base/" + name)) << name;
        } else {
            EXPECT_EQ(r.status, 1) << r.err;
            EXPECT_FALSE(exists(k.dest)) << r.err;
        }
        const RunResult fed = writer.finish();
        EXPECT_EQ(fed.status, 0) << "the writer was cut off: " << fed.err;
    }
}

TEST(DamagedKit, ATypedPathWithoutALeadingSeparatorLandsBelowDest) {
    Kit k(2);
    // Install the package?  Enter; its path: "tools"; change?  Enter; ask
    // before replacing?  Enter.
    const RunResult r = k.install("e\ntools\n\n\n");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(exists(k.dest + "/tools/one.bin"));
    EXPECT_EQ(list_tree(k.dir / "out").front(), "dest");
    EXPECT_TRUE(contains(r.out, k.dest + "/tools/")) << r.out;
}

}  // namespace

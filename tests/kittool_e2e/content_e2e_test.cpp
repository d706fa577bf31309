// The content of a kit: the SHA256.SUM that `kittool build` writes and
// `kittool verify` checks, through the real program, and the demo kit with
// its volumes cut short.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "kit/catalog.h"
#include "tests/support/data.h"
#include "tests/support/kit.h"
#include "tests/support/run.h"
#include "tests/support/tempdir.h"

using namespace testing_support;

namespace {

// Passed to `kittool build` as the volume size. `flip` relies on every volume before the last
// being exactly this long.
constexpr long kVolumeSize = 16000;

// The per-file lines `kittool verify` prints without `-q`, in the report that `report` assembles.
std::string ok(const std::string& name) { return "    testing: " + name + "  OK\n"; }
std::string failed(const std::string& name, const std::string& why) {
    return "    testing: " + name + "  FAILED: " + why + "\n";
}

// `sha256sum` prints the 64 hex digits first, then the name. Only the digest is kept, as a
// reference made outside the kit tool.
std::string sha256sum_of(const std::string& path) {
    const RunResult r = run({"/usr/bin/sha256sum", path}, "");
    return r.out.substr(0, 64);
}

// A kit built by the kit tool: a compressed file, a stored one, an empty
// one, and one whose name has a code page 850 letter, over several volumes.
struct BuiltKit {
    // `dir` must stay declared before `kit`, because `kit` is initialised from it in declaration
    // order.
    TempDir dir;
    std::string kit = dir / "kit";
    struct Source {
        std::string file, installed_as, shown_as;
    };
    // These follow the order of the files in `kit.txt`. The manifest and the verify report are
    // both expected in this same order.
    const std::vector<Source> sources = {
        {"prose.txt", "base/prose.txt", "/base/prose.txt"},
        {"noise.bin", "base/noise.bin", "/base/noise.bin"},
        {"empty", "base/empty", "/base/empty"},
        {"note.txt", "opt/docs/caf\xC3\xA9.txt", "/opt/docs/caf\xC3\xA9.txt"},
    };

    BuiltKit() {
        ::mkdir((dir / "src").c_str(), 0755);
        write_file(dir / "src/prose.txt", text_like(40000));
        write_file(dir / "src/noise.bin", random_bytes(20000, 5));
        write_file(dir / "src/empty", "");
        write_file(dir / "src/note.txt", "caf\x82 au lait\r\n");
        write_file(dir / "kit.txt",
                   "type DEMO\nlicensee Someone\nkit Content kit\nprefix VOL\n"
                   "package base /base yes\nfile src/prose.txt\nfile src/noise.bin\nfile src/empty\n"
                   "package docs /opt/docs no\nfile src/note.txt caf\xC3\xA9.txt\n");
        // A volume size of 16000 makes the 40000-byte `prose.txt` and the 20000 random bytes of
        // `noise.bin` spread the kit over more than one volume.
        const RunResult r = run({KITTOOL_BIN, "build", "-o", kit, "--volume-size", std::to_string(kVolumeSize),
                                 dir / "kit.txt"},
                                "");
        EXPECT_EQ(r.status, 0) << r.err;
    }

    RunResult verify() const { return run({KITTOOL_BIN, "verify", kit}, ""); }
    // With the default empty `failing`, no `shown_as` matches and every file is reported OK.
    std::string report(const std::string& failing = {}, const std::string& why = {}) const {
        std::string out = "Kit: Content kit (" + kit + ")\n";
        for (const Source& s : sources) out += s.shown_as == failing ? failed(s.shown_as, why) : ok(s.shown_as);
        return out;
    }

    // Reads the built kit's catalog through the kit library. The two table parsers return an error
    // only when there is one, so an empty optional is expected. `at` throws on an index past the
    // catalog's files.
    FileRecord record(std::size_t index) const {
        Catalog catalog;
        catalog.catalog_name = kit + "/CATALOG.DAT";
        EXPECT_TRUE(open_catalog(catalog));
        parse_catalog_header(catalog);
        bool at_capacity = false;
        EXPECT_FALSE(parse_package_table(catalog, at_capacity).has_value());
        EXPECT_FALSE(parse_file_table(catalog).has_value());
        return catalog.files.at(index);
    }

    // Flips bits of the stored byte `at` of a file, wherever its volume is.
    void flip(const FileRecord& file, long at, unsigned char mask) const {
        // Counts positions as if the volumes were laid end to end. For example, disk 1, offset
        // 15990 and `at` 10 give 16000, which is byte 0 of `VOL2.DAT`.
        const long position = (file.disk - 1) * kVolumeSize + file.offset + at;
        const std::string volume = kit + "/VOL" + std::to_string(position / kVolumeSize + 1) + ".DAT";
        std::string bytes = read_file(volume);
        // XOR with `mask` flips just those bits and leaves the file's length as it was.
        bytes.at(static_cast<std::size_t>(position % kVolumeSize)) ^= static_cast<char>(mask);
        write_file(volume, bytes);
    }
};

// The manifest is expected to be exactly `sha256sum`'s form: the digest, two blanks and the
// installed path (no leading slash), one line per file.
TEST(Content, BuildWritesAManifestOfTheInstalledPaths) {
    BuiltKit k;
    std::string expected;
    for (const BuiltKit::Source& s : k.sources) expected += sha256sum_of(k.dir / ("src/" + s.file)) + "  " + s.installed_as + "\n";
    EXPECT_EQ(read_file(k.kit + "/SHA256.SUM"), expected);
    // Compressed and stored both, over more than one volume.
    EXPECT_NE(k.record(0).compressed, 0);
    EXPECT_EQ(k.record(1).compressed, 0);
    EXPECT_TRUE(exists(k.kit + "/VOL2.DAT"));

    const RunResult r = k.verify();
    EXPECT_EQ(r.out, k.report() + "No errors detected in 4 files.\n");
    EXPECT_EQ(r.status, 0);
}

TEST(Content, AFlippedByteIsFoundOnlyThroughTheManifest) {
    struct Case {
        const char* name;
        std::size_t file;   // index in the catalog
        long at;            // stored byte
        unsigned char mask;
        std::string shown_as;
        int line;           // of SHA256.SUM
        std::string span;   // the disks and volume files extract names
    };
    // The stored case flips byte 10000 of `noise.bin`, whose bytes run over `VOL1.DAT` and
    // `VOL2.DAT`, as its span says.
    const Case cases[] = {
        {"stored", 1, 10000, 0x04, "/base/noise.bin", 2, "stored on disks 1 to 2 in VOL1.DAT, VOL2.DAT"},
        // The first code's low bits: another literal, so every string keeps
        // its length and the expanded size stays right.
        {"compressed", 0, 1, 0x10, "/base/prose.txt", 1, "stored on disk 1 in VOL1.DAT"},
    };
    for (const Case& c : cases) {
        BuiltKit k;
        k.flip(k.record(c.file), c.at, c.mask);
        const RunResult r = k.verify();
        EXPECT_EQ(r.out, k.report(c.shown_as, "its SHA-256 differs from line " + std::to_string(c.line) +
                                                  " of SHA256.SUM: the bytes are not the ones the kit was built with") +
                             "Errors detected: 1 of 4 files at fault.\n")
            << c.name;
        EXPECT_EQ(r.status, 1) << c.name;
        // extract refuses the file, naming where its bytes were read.
        const RunResult x = run({KITTOOL_BIN, "extract", k.kit, k.dir / "dest"}, "");
        EXPECT_EQ(x.status, 1) << c.name;
        EXPECT_TRUE(x.err.find(c.shown_as + ": its SHA-256 is ") != std::string::npos) << x.err;
        EXPECT_TRUE(x.err.find("SHA256.SUM gives ") != std::string::npos) << x.err;
        EXPECT_TRUE(x.err.find(" (" + c.span + ")\n") != std::string::npos) << x.err;
        EXPECT_FALSE(exists(k.dir / "dest")) << c.name;
        // The sizes alone cannot tell.
        ASSERT_EQ(::unlink((k.kit + "/SHA256.SUM").c_str()), 0);
        const RunResult sizes = k.verify();
        EXPECT_EQ(sizes.out, k.report() +
                                 "    note: no SHA256.SUM in the kit: sizes were checked, contents could not be\n"
                                 "No errors detected in 4 files.\n")
            << c.name;
        EXPECT_EQ(sizes.status, 0) << c.name;
    }
}

// Each case edits the built manifest and then states the report lines it expects. A fault in a
// file is reported under that file; a fault in the manifest itself gets its own `SHA256.SUM line`
// entry.
TEST(Content, ManifestFaults) {
    const std::string ghost = std::string(64, '0') + "  base/ghost.txt\n";
    struct Case {
        const char* name;
        std::string (*edit)(const std::string& manifest, const std::string& ghost);
        std::string failing, why;   // a file at fault, if any
        std::string manifest_lines; // what is said of the manifest
        std::string summary;
    };
    const Case cases[] = {
        {"a line for a file the catalog does not have",
         [](const std::string& m, const std::string& g) { return m + g; }, "", "",
         "    SHA256.SUM line 5: names base/ghost.txt, which the catalog does not have\n",
         "Errors detected: 1 line of SHA256.SUM at fault.\n"},
        {"a malformed line",
         [](const std::string& m, const std::string&) { return "garbage\n" + m; }, "", "",
         "    SHA256.SUM line 1: not a checksum line (64 hex digits, two blanks, a path)\n",
         "Errors detected: 1 line of SHA256.SUM at fault.\n"},
        {"a file left out",
         [](const std::string& m, const std::string&) {
             const std::size_t second = m.find('\n') + 1;
             return m.substr(0, second) + m.substr(m.find('\n', second) + 1);
         },
         "/base/noise.bin", "not listed in SHA256.SUM (as base/noise.bin)", "",
         "Errors detected: 1 of 4 files at fault.\n"},
        {"a line twice",
         [](const std::string& m, const std::string&) { return m + m.substr(0, m.find('\n') + 1); }, "", "",
         "    SHA256.SUM line 5: a line too many for base/prose.txt\n",
         "Errors detected: 1 line of SHA256.SUM at fault.\n"},
        {"a file left out and a malformed line",
         [](const std::string& m, const std::string&) { return m.substr(m.find('\n') + 1) + "\n"; },
         "/base/prose.txt", "not listed in SHA256.SUM (as base/prose.txt)",
         "    SHA256.SUM line 4: not a checksum line (64 hex digits, two blanks, a path)\n",
         "Errors detected: 1 of 4 files and 1 line of SHA256.SUM at fault.\n"},
    };
    for (const Case& c : cases) {
        BuiltKit k;
        write_file(k.kit + "/SHA256.SUM", c.edit(read_file(k.kit + "/SHA256.SUM"), ghost));
        const RunResult r = k.verify();
        EXPECT_EQ(r.out, k.report(c.failing, c.why) + c.manifest_lines + c.summary) << c.name;
        EXPECT_EQ(r.status, 1) << c.name;
    }
}

TEST(Content, ManifestAsItMayArrive) {
    // From a DOS disk: in lower case, with CR LF line ends, upper-case hex.
    BuiltKit k;
    // Rewrites the manifest as a DOS disk would give it: `\r` before each `\n`, and `a`–`f`
    // upper-cased only within the first 64 columns. So the digests change case and the paths keep
    // theirs.
    const std::string manifest = read_file(k.kit + "/SHA256.SUM");
    std::string dos;
    std::size_t column = 0;
    for (char c : manifest) {
        if (c == '\n') dos += '\r';
        dos += column < 64 && c >= 'a' && c <= 'f' ? static_cast<char>(c - 'a' + 'A') : c;
        column = c == '\n' ? 0 : column + 1;
    }
    ASSERT_EQ(::unlink((k.kit + "/SHA256.SUM").c_str()), 0);
    // The original is unlinked first, so only the lower-case name is left for verify to find.
    write_file(k.kit + "/sha256.sum", dos);
    RunResult r = k.verify();
    EXPECT_EQ(r.out, k.report() + "No errors detected in 4 files.\n");

}

TEST(Content, AManifestThatCannotBeRead) {
    struct Case {
        const char* name;
        void (*make)(const std::string& path);
        std::string why;
    };
    // `1 << 21` is 2097152 bytes, past the 1048576-byte limit. Every line starts with `#`, so only
    // the size can refuse it.
    const Case cases[] = {
        {"a directory", [](const std::string& p) { ::mkdir(p.c_str(), 0755); }, "Is a directory"},
        // Comment lines would all be skipped: the size alone refuses it.
        {"far too large", [](const std::string& p) { write_file(p, std::string(1 << 21, '#')); },
         "it holds more than 1048576 bytes, far more than a kit's"},
    };
    for (const Case& c : cases) {
        BuiltKit k;
        ASSERT_EQ(::unlink((k.kit + "/SHA256.SUM").c_str()), 0);
        c.make(k.kit + "/SHA256.SUM");
        const RunResult r = k.verify();
        // Every file is still reported OK. Only the manifest is at fault, and that alone makes the
        // status 1.
        EXPECT_EQ(r.out, k.report() + "    SHA256.SUM cannot be read: " + c.why +
                             "\nErrors detected: SHA256.SUM at fault.\n")
            << c.name;
        EXPECT_EQ(r.status, 1) << c.name;
    }
}

// ---- the demo kit, its volumes cut short ----------------------------------

struct DemoKit {
    TempDir dir;
    std::string kit = dir / "kit";
    // `make_demo_kit` is expected to return an empty string when the kit is made.
    DemoKit() { EXPECT_EQ(make_demo_kit(kit), ""); }
    void cut(int volume, long size) const {
        // Truncating leaves the catalog unchanged, so the catalog now implies more bytes than the
        // volume holds.
        ASSERT_EQ(::truncate((kit + "/DEMO" + std::to_string(volume) + ".DAT").c_str(), size), 0);
    }
    // With `-q` the report lists only files at fault, as the sound kit's two-line output shows.
    RunResult verify() const { return run({KITTOOL_BIN, "verify", "-q", kit}, ""); }
};

TEST(DemoKit, SoundAsMade) {
    DemoKit demo;
    const RunResult r = demo.verify();
    EXPECT_EQ(r.out, "Kit: VELK & VOLK 2.1 demonstration kit (" + demo.kit + ")\nNo errors detected in 7 files.\n");
    EXPECT_EQ(r.status, 0);
}

TEST(DemoKit, AMiddleVolumeCutShort) {
    // ARCHIVE.GZ is stored from the end of volume 1, over all of volume 2,
    // into volume 3 up to where TABLE2.DAT starts.
    DemoKit demo;
    // The full volumes are 50000 bytes, so cutting volume 2 to 30000 takes away 20000 bytes that
    // `ARCHIVE.GZ` needs.
    demo.cut(2, 30000);
    const RunResult r = demo.verify();
    EXPECT_EQ(r.out, "Kit: VELK & VOLK 2.1 demonstration kit (" + demo.kit + ")\n" +
                         failed("/volk/ARCHIVE.GZ",
                                "one of DEMO1.DAT, DEMO2.DAT (this file spans them) is 20000 bytes shorter than the "
                                "catalog implies; look first at DEMO2.DAT (30000 bytes), smaller than the kit's full "
                                "volumes of 50000 bytes: the last 20000 bytes of this file were read at or past the "
                                "start of /volk/TABLE2.DAT (disk 3, offset 12444)") +
                         "Errors detected: 1 of 7 files at fault.\n");
    EXPECT_EQ(r.status, 1);
}

TEST(DemoKit, TheLastVolumeCutShort) {
    // No disk 4 is ever asked for: DEMO3.DAT is the kit's last.
    const std::string kLastIsShort =
        ", and no volume of the kit can follow it: DEMO3.DAT, smaller than volume 1, is the kit's last, and it is short";
    // TABLE2.DAT ends at 40665 and SAMPLE.DAT, the last file, at 44646.
    DemoKit demo;
    // `TABLE2.DAT` ends at 40665, which is 665 past the cut: 28221 − 665 = 27556 bytes were
    // stored. `SAMPLE.DAT` runs from 40665 to 44646, which is 3981 bytes, none of them inside the
    // cut volume.
    demo.cut(3, 40000);
    const RunResult r = demo.verify();
    EXPECT_EQ(r.out, "Kit: VELK & VOLK 2.1 demonstration kit (" + demo.kit + ")\n" +
                         failed("/volk/TABLE2.DAT", "after 27556 of 28221 bytes stored: DEMO3.DAT ends 665 bytes "
                                                    "before the file does" + kLastIsShort) +
                         failed("/velk/samples/SAMPLE.DAT", "after 0 of 3981 bytes stored: DEMO3.DAT ends 4646 bytes "
                                                            "before the file does" + kLastIsShort) +
                         "Errors detected: 2 of 7 files at fault.\n");
    EXPECT_EQ(r.status, 1);
}

}  // namespace

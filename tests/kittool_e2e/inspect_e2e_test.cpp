// `kittool list` and `kittool verify` through the real program, on sound
// kits and on every way the install pass can find a kit broken.
#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "kit/compress.h"
#include "tests/support/kit.h"
#include "tests/support/data.h"
#include "tests/support/run.h"
#include "tests/support/tempdir.h"

using namespace testing_support;

namespace {

// A run of one letter whose last code is `last`: each string one longer than
// the one before. Up to 3256 it expands; 3257 needs one link too many.
struct ChainStream {
    std::string stream;
    // Starts at 1 for the single byte of the leading 'A'. The loop then adds each code's own
    // length.
    std::int64_t expanded = 1;
};
// Builds a stream for `chain_stream(last)` from 'A' followed by every code from 256 up to `last`,
// and totals the bytes it should expand to. For last = 258 the codes are A, 256, 257, 258, and
// `expanded` is 1 + 2 + 3 + 4 = 10.
ChainStream chain_stream(int last) {
    std::vector<int> codes = {'A'};
    ChainStream c;
    for (int code = 256; code <= last; ++code) {
        codes.push_back(code);
        // Code 256 adds 2 bytes, 257 adds 3, and so on: code k adds k - 254, one more than the
        // code before it.
        c.expanded += code - 256 + 2;
    }
    // `expanded` is left as the sum. Tests write it into a catalog line as the output size the
    // stream must match.
    c.stream = pack_codes(codes);
    return c;
}

// One package "base" at /base, its size the sum of the files' sizes so that
// verify has nothing to note about it.
std::string catalog(const std::vector<std::string>& lines) {
    // The package size written into the header is the sum of the third field of every file line.
    long size = 0;
    // Skips two fields by finding the second space; `stol` then reads the third field and stops at
    // the next space. For "0 0 3 3 1 0 0 f" the substring is "3 3 1 0 0 f", which gives 3.
    for (const std::string& l : lines) size += std::stol(l.substr(l.find(' ', l.find(' ') + 1) + 1));
    // One package line follows the header: name, path, selected flag 1, then the summed size. The
    // file lines follow unchanged, one per line.
    std::string c = catalog_header() + "1\nbase /base 1 " + std::to_string(size) + "\n";
    for (const std::string& l : lines) c += l + "\n";
    return c;
}

// Owns a fresh temporary kit directory. It writes the catalog and volume files into it by their
// fixed names and runs kittool on it.
struct Kit {
    TempDir dir;
    void write(const std::string& catalog_text) { write_file(dir / "CATALOG.DAT", catalog_text); }
    void volume(int n, const std::string& bytes) { write_file(dir / ("VOL" + std::to_string(n) + ".DAT"), bytes); }
    // Entry i of `all` becomes VOL(i+1).DAT, so the first string is disk 1. An empty string still
    // writes an empty volume file.
    void volumes(const std::vector<std::string>& all) {
        for (std::size_t i = 0; i < all.size(); ++i) volume(static_cast<int>(i + 1), all[i]);
    }
    // The kit directory always comes last, after the command and any options, and the run gets
    // empty standard input.
    RunResult kittool(const std::string& command, const std::vector<std::string>& options = {}) {
        std::vector<std::string> argv = {KITTOOL_BIN, command};
        argv.insert(argv.end(), options.begin(), options.end());
        argv.push_back(dir.path());
        return run(argv, "");
    }
};

// Expected verify line for a file that passed. `failed` builds the same prefix with the reason
// after "FAILED: ".
std::string ok(const std::string& name) { return "    testing: " + name + "  OK\n"; }
std::string failed(const std::string& name, const std::string& why) {
    return "    testing: " + name + "  FAILED: " + why + "\n";
}
// Only a count of exactly 1 takes the singular: 0 gives "0 files".
std::string files(std::size_t n) { return std::to_string(n) + (n == 1 ? " file" : " files"); }
std::string no_errors(std::size_t n) { return "No errors detected in " + files(n) + ".\n"; }
// Summary line for a run with faults: `faults` files failed out of `n` checked.
std::string at_fault(std::size_t faults, std::size_t n) {
    return "Errors detected: " + std::to_string(faults) + " of " + files(n) + " at fault.\n";
}
// Kits made here have no SHA256.SUM.
const std::string kSizesOnly = "    note: no SHA256.SUM in the kit: sizes were checked, contents could not be\n";

// ---- list ------------------------------------------------------------------

const std::string kTwoPackages = catalog_header() +
                                 "2\n"
                                 "base /base 1 5\n"
                                 "extra /opt/extra 0 100000\n"
                                 "0 0 5 5 1 0 0 a.txt\n"
                                 "1 1 100000 25000 1 5 0 sub/big.bin\n";

// Two packages, only base selected. The package total counts only selected packages, so it is 5,
// not 100005.
TEST(List, ShowsHeaderPackagesAndFilesWithTotals) {
    Kit kit;
    kit.write(kTwoPackages);
    RunResult r = kit.kittool("list");
    // Cmpr is the share saved: 1 - 25000/100000 = 75%. The total row does the same over both
    // files, 1 - 25005/100005, which still shows 75%.
    EXPECT_EQ(r.out,
              "Kit:      Test kit 1.0\n"
              "Type:     TEST KIT\n"
              "Licensee: Test Licensee Ltd\n"
              "Volumes:  1 volume, VOL1.DAT\n"
              "\n"
              "Package               Default        Size  Path\n"
              "--------------------  -------  ----------  ----\n"
              "base                  yes               5  /base\n"
              "extra                 no           100000  /opt/extra\n"
              "                               ----------\n"
              "                                        5  selected by default\n"
              "\n"
              "    Length      Stored  Method      Cmpr  Disk      Offset  Package               Name\n"
              "----------  ----------  ----------  ----  ----  ----------  --------------------  ----\n"
              "         5           5  stored        0%     1           0  base                  a.txt\n"
              "    100000       25000  compressed   75%     1           5  extra                 sub/big.bin\n"
              "----------  ----------              ----                                          -------\n"
              "    100005       25005               75%                                          2 files\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
}

// The same catalog as one tab-separated record per line. File records carry index, package, name,
// method, output size, stored size, disk and offset.
TEST(List, TabSeparatedRecords) {
    Kit kit;
    kit.write(kTwoPackages);
    RunResult r = kit.kittool("list", {"--tsv"});
    // Header fields as the installer reads them, without their padding.
    EXPECT_EQ(r.out,
              "header\tTEST KIT\tTest Licensee Ltd\tTest kit 1.0\tVOL\n"
              "package\t0\tbase\t/base\t1\t5\n"
              "package\t1\textra\t/opt/extra\t0\t100000\n"
              "file\t0\t0\ta.txt\tstored\t5\t5\t1\t0\n"
              "file\t1\t1\tsub/big.bin\tcompressed\t100000\t25000\t1\t5\n");
    // Machine-readable output is still a successful run.
    EXPECT_EQ(r.status, 0);
}

// Header, package and file texts in the catalog are code page bytes. In TSV they must come out as
// UTF-8, with a tab written as \t and a backslash doubled, so that a field never holds a raw
// separator.
TEST(List, TabSeparatedFieldsInUtf8WithTheSeparatorsEscaped) {
    Kit kit;
    KitHeader h;
    // A real tab and a real backslash in the kit type. They are expected back as the two-character
    // escapes "\t" and "\\".
    h.type = "A\tB\\C";
    // The literal is split after the hex escape; otherwise "\x87a..." would read 'a' as another
    // hex digit of the escape.
    h.kit = "Kit fran\x87" "ais";
    // A path that already ends with a separator keeps it: the reader's own
    // "/" is what is taken off.
    kit.write(catalog_header(h) + "1\ncaf\x82 /\x81" "ber/ 1 1\n0 0 1 1 1 0 0 dir\\\x90t\xE9\n");
    RunResult r = kit.kittool("list", {"--tsv"});
    // The path keeps its trailing "/", and the backslash inside the file name is doubled in the
    // output.
    EXPECT_EQ(r.out,
              "header\tA\\tB\\\\C\tTest Licensee Ltd\tKit fran\u00e7ais\tVOL\n"
              "package\t0\tcaf\u00e9\t/\u00fcber/\t1\t1\n"
              "file\t0\t0\tdir\\\\\u00c9t\u00da\tstored\t1\t1\t1\t0\n");
    EXPECT_EQ(r.status, 0);
}

// A name with a non-ASCII character must still fill its column by characters. The UTF-8 "café"
// counts as 4 columns before the padding to 20, though it takes 5 bytes.
TEST(List, TablePadsCharactersNotBytes) {
    Kit kit;
    kit.write(catalog_header() + "1\ncaf\x82 /base 1 1\n0 0 1 1 1 0 0 \x81" "ber\n");
    RunResult r = kit.kittool("list");
    // The package row: the name is padded so that "yes" lands in the same column as for an ASCII
    // name.
    EXPECT_NE(r.out.find("\ncaf\u00e9                  yes               1  /base\n"), std::string::npos) << r.out;
    // The file row: the package column is padded the same way before the name.
    EXPECT_NE(r.out.find("  caf\u00e9                  \u00fcber\n"), std::string::npos) << r.out;
}

// The JSON form adds, for each file, the path it would be installed at. That path is the package
// path without its leading "/", joined to the file name. Each volume is also listed, with null
// source and image format here.
TEST(List, Json) {
    Kit kit;
    kit.write(kTwoPackages);
    RunResult r = kit.kittool("list", {"--json"});
    EXPECT_EQ(r.out,
              "{\n"
              "  \"header\": {\"type\": \"TEST KIT\", \"licensee\": \"Test Licensee Ltd\", \"kit\": \"Test kit 1.0\", "
              "\"volume_prefix\": \"VOL\"},\n"
              "  \"packages\": [\n"
              "    {\"index\": 0, \"name\": \"base\", \"path\": \"/base\", \"selected\": true, \"size\": 5},\n"
              "    {\"index\": 1, \"name\": \"extra\", \"path\": \"/opt/extra\", \"selected\": false, \"size\": 100000}\n"
              "  ],\n"
              "  \"files\": [\n"
              "    {\"index\": 0, \"package\": 0, \"name\": \"a.txt\", \"installed_path\": \"base/a.txt\", "
              "\"method\": \"stored\", \"output_size\": 5, \"stored_size\": 5, \"disk\": 1, \"offset\": 0},\n"
              "    {\"index\": 1, \"package\": 1, \"name\": \"sub/big.bin\", \"installed_path\": \"opt/extra/sub/big.bin\", "
              "\"method\": \"compressed\", \"output_size\": 100000, \"stored_size\": 25000, \"disk\": 1, \"offset\": 5}\n"
              "  ],\n"
              "  \"volumes\": [\n"
              "    {\"disk\": 1, \"name\": \"VOL1.DAT\", \"source\": null, \"image_format\": null}\n"
              "  ]\n"
              "}\n");
    EXPECT_EQ(r.status, 0);
    // --json and --tsv together are a usage error: status 2 and nothing on standard output.
    RunResult both = kit.kittool("list", {"--json", "--tsv"});
    EXPECT_EQ(both.status, 2);
    EXPECT_EQ(both.out, "");
}

TEST(List, JsonTextsAreUtf8AndEscaped) {
    // The check relies on an outside JSON parser. The test is skipped rather than failed where
    // python3 is absent.
    if (::access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "no python3 to parse the JSON";
    Kit kit;
    KitHeader h;
    // A tab, a backslash and a double quote, each of which JSON must escape.
    h.type = "A\tB\\C\"D";
    h.kit = "Kit fran\x87" "ais \xB0\x01";
    // A package path in backslashes, with a trailing one. The installed path must turn them into
    // "/" and drop the ones at either end.
    kit.write(catalog_header(h) + "1\nbase \\velk\\base\\ 1 1\n0 0 1 1 1 0 0 dir\\caf\x82.txt\n");
    RunResult r = kit.kittool("list", {"--json"});
    // A failed list would make the parse below meaningless, so the test stops here.
    ASSERT_EQ(r.status, 0);
    // Parsed by a real JSON reader and written back with every non-ASCII
    // character as \uXXXX.
    RunResult parsed = run({"/usr/bin/python3", "-c",
                            "import json, sys\n"
                            "d = json.load(sys.stdin)\n"
                            "f = d['files'][0]\n"
                            "print(json.dumps([d['header']['type'], d['header']['kit'], d['packages'][0]['path'],\n"
                            "                  f['name'], f['installed_path'], d['packages'][0]['selected']]))\n"},
                           r.out);
    // json.dumps escapes every non-ASCII character by default. The expected text is therefore
    // plain ASCII, and equal only if the original JSON was valid and the strings decoded to these
    // characters.
    EXPECT_EQ(parsed.out,
              "[\"A\\tB\\\\C\\\"D\", \"Kit fran\\u00e7ais \\u2591\\u0001\", \"\\\\velk\\\\base\\\\\", "
              "\"dir\\\\caf\\u00e9.txt\", \"velk/base/dir/caf\\u00e9.txt\", true]\n")
        << parsed.err;
}

// list must report the catalog as written, without opening any volume.
TEST(List, ShowsWhatTheCatalogSaysWithoutReadingVolumes) {
    // No volume files at all, and places no volume can hold: the listing is
    // the catalog's; judging it is verify's job.
    Kit kit;
    // Three file lines no volume can hold: disk 0, offset -4, and disk 9 with nothing stored. No
    // volume file is written at all.
    kit.write(catalog({"0 0 3 3 0 0 0 f", "0 0 3 3 1 -4 0 g", "0 0 3 0 9 0 0 h"}));
    RunResult r = kit.kittool("list", {"--tsv"});
    EXPECT_NE(r.out.find("file\t0\t0\tf\tstored\t3\t3\t0\t0\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("file\t1\t0\tg\tstored\t3\t3\t1\t-4\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("file\t2\t0\th\tstored\t3\t0\t9\t0\n"), std::string::npos) << r.out;
    // Impossible places are not an error for list. Reporting them is left to verify.
    EXPECT_EQ(r.status, 0);
}

// ---- catalogs the installer would stop on ----------------------------------

TEST(ListAndVerify, RefuseCatalogsTheInstallerRefusesWithItsMessage) {
    // One catalog the installer stops on, and the exact message both commands must print for it.
    struct Case {
        const char* name;
        // An empty string means the test writes no CATALOG.DAT at all, which triggers the open
        // failure.
        std::string catalog;  // empty: no catalog at all
        std::string message;  // after "kittool COMMAND: ", with DIR for the kit directory
    };
    // Each case breaks one step of reading the catalog: opening it, the header, the package count
    // (zero, or above 15), a package line, a file line, or a file's package number. In the last
    // case only package 0 exists.
    const Case cases[] = {
        {"no catalog", "", "cannot open DIR/CATALOG.DAT: No such file or directory"},
        {"ends in the header", "TEST KIT            \n", "Error: Unexpected end of the file 'DIR/CATALOG.DAT'."},
        {"too many packages", catalog_header() + "16\n",
         "Error: The number of packages (16) is greater than program capacity (15)."},
        {"no packages", catalog_header() + "0\n", "Error: Surely the number of packages must be greater than zero."},
        {"bad package line", catalog_header() + "1\nbase /base x 0\n",
         "Error: Trouble reading package name and/or source path from the file 'DIR/CATALOG.DAT'."},
        {"bad file line", catalog({"0 0 3 3 1 0 0 f"}) + "junk\n",
         "Error: Trouble reading a file line (package number, sizes, place or name) from the file 'DIR/CATALOG.DAT'."},
        {"package number out of range", catalog_header() + "1\nbase /base 1 0\n1 0 3 3 1 0 0 f\n",
         "Error: '1' is an invalid package number."},
    };
    // Both commands must refuse every case in the same way, so each case runs under each command
    // with a fresh kit.
    for (const char* command : {"list", "verify"}) {
        for (const Case& c : cases) {
            Kit kit;
            if (!c.catalog.empty()) kit.write(c.catalog);
            std::string message = c.message;
            // Replaces every "DIR" in the expected message with this kit's real directory.
            for (std::size_t at; (at = message.find("DIR")) != std::string::npos;) message.replace(at, 3, kit.dir.path());
            RunResult r = kit.kittool(command);
            // The message goes to standard error, prefixed with the program and command names, and
            // ends with one newline.
            EXPECT_EQ(r.err, std::string("kittool ") + command + ": " + message + "\n") << command << ": " << c.name;
            EXPECT_EQ(r.out, "") << command << ": " << c.name;
            // Status 1 marks a refused kit; usage errors use 2.
            EXPECT_EQ(r.status, 1) << command << ": " << c.name;
        }
    }
}

// A catalog or a manifest that is no regular file is refused at once, with
// the reason, by every command that reads it: a FIFO would hold the run
// until a writer came, a device would never end.
TEST(ListAndVerify, DocumentsThatAreNoRegularFileAreRefusedAtOnce) {
    // One way to put something that is no regular file where a document is expected.
    struct Kind {
        const char* name;
        void (*make)(const std::string& path);
    };
    // A FIFO opened for reading would wait for a writer. A symlink to /dev/zero reads without end.
    // Both must be refused before any read.
    const Kind kinds[] = {
        {"a FIFO", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); }},
        {"a device", [](const std::string& p) { ASSERT_EQ(::symlink("/dev/zero", p.c_str()), 0); }},
    };
    // A document to replace and a command line. KIT and DEST in the command are placeholders
    // filled in per run.
    struct Case {
        const char* document;
        std::vector<std::string> command;  // KIT and DEST filled in
        std::string said;                  // with DIR for the kit's folder
    };
    // list, verify, extract, extract -n and check are all covered. Every command that reads the
    // replaced document must refuse it with the same reason.
    const Case cases[] = {
        {"CATALOG.DAT", {"list", "KIT"}, "cannot open DIR/CATALOG.DAT: not a regular file"},
        {"CATALOG.DAT", {"verify", "KIT"}, "cannot open DIR/CATALOG.DAT: not a regular file"},
        {"CATALOG.DAT", {"extract", "KIT", "DEST"}, "cannot open DIR/CATALOG.DAT: not a regular file"},
        {"CATALOG.DAT", {"check", "DEST", "--kit", "KIT"}, "cannot open DIR/CATALOG.DAT: not a regular file"},
        {"SHA256.SUM", {"verify", "KIT"}, "SHA256.SUM cannot be read: not a regular file"},
        {"SHA256.SUM", {"extract", "KIT", "DEST"}, "SHA256.SUM cannot be read: not a regular file"},
        {"SHA256.SUM", {"extract", "-n", "KIT", "DEST"}, "SHA256.SUM cannot be read: not a regular file"},
        {"SHA256.SUM", {"check", "DEST", "--kit", "KIT"}, "SHA256.SUM cannot be read: not a regular file"},
    };
    for (const Kind& kind : kinds) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(kind.name) + " as " + c.document + ", " + c.command[0]);
            // The kit is valid apart from the replaced document, so the refusal can only come from
            // that document.
            Kit kit;
            kit.write(catalog({"0 0 3 3 1 0 0 f"}));
            kit.volume(1, "abc");
            ::unlink((kit.dir / c.document).c_str());
            // The unlink just before this clears a file of that name; the failure of that unlink
            // on the absent SHA256.SUM has no effect. `make` then puts the FIFO or symlink in its
            // place.
            kind.make(kit.dir / c.document);
            // A separate directory whose "dest" must still not exist after the run, so nothing is
            // extracted or created.
            TempDir site;
            std::vector<std::string> argv = {KITTOOL_BIN};
            // KIT becomes the kit directory and DEST becomes a path inside `site`; every other
            // argument is passed as written.
            for (const std::string& a : c.command) argv.push_back(a == "KIT" ? kit.dir.path() : a == "DEST" ? site / "dest" : a);
            RunOptions o;
            // A hang on the FIFO or device ends the run at 10 seconds. It then shows up as
            // `timed_out` rather than stalling the suite.
            o.timeout = std::chrono::seconds(10);
            const RunResult r = run(argv, "", o);
            EXPECT_FALSE(r.timed_out);
            EXPECT_EQ(r.status, 1) << r.out << r.err;
            std::string said = c.said;
            if (const std::size_t at = said.find("DIR"); at != std::string::npos) said.replace(at, 3, kit.dir.path());
            // The reason may be printed on either stream, so either one is accepted.
            EXPECT_TRUE(r.out.find(said) != std::string::npos || r.err.find(said) != std::string::npos) << r.out << r.err;
            EXPECT_FALSE(exists(site / "dest"));
        }
    }
}

TEST(ListAndVerify, UsageErrors) {
    // Both commands take the same usage rules: an unknown option and a second path give status 2.
    // --help gives status 0.
    for (const char* command : {"list", "verify"}) {
        RunResult unknown = run({KITTOOL_BIN, command, "--bogus"}, "");
        EXPECT_EQ(unknown.status, 2) << command;
        EXPECT_NE(unknown.err.find("unknown option --bogus"), std::string::npos) << command;
        RunResult two = run({KITTOOL_BIN, command, "a", "b"}, "");
        EXPECT_EQ(two.status, 2) << command;
        RunResult help = run({KITTOOL_BIN, command, "--help"}, "");
        EXPECT_EQ(help.status, 0) << command;
        // `rfind(..., 0) == 0` checks that the help text starts with the usage line for this very
        // command.
        EXPECT_EQ(help.out.rfind(std::string("usage: kittool ") + command, 0), 0u) << command;
    }
}

// ---- verify: sound kits ----------------------------------------------------

TEST(Verify, SoundKitsPassAsTheInstallerWouldInstallThem) {
    // One sound kit: its file lines, all in the package at /base, and the volume contents from
    // disk 1 on.
    struct Case {
        const char* name;
        std::vector<std::string> files;    // file lines
        std::vector<std::string> volumes;  // from 1
    };
    // The chain of the greatest length the installer still expands, fed in as a compressed file
    // whose output size is the chain's total.
    const ChainStream longest = chain_stream(3256);
    // Cases cover a file running on into the next volume, an offset equal to its volume's size,
    // empty volumes and files, and the longest chain. The rest are extents that only look as if
    // they overlap.
    const Case cases[] = {
        {"a file continues at byte 0 of the next volume", {"0 0 15 15 1 0 0 f"}, {"0123456789", "ABCDE"}},
        {"an offset at the end of its volume", {"0 0 10 10 1 0 0 g", "0 0 5 5 1 10 0 f"}, {"0123456789", "ABCDE"}},
        {"an empty volume inside a file", {"0 0 6 6 1 0 0 f"}, {"abc", "", "def"}},
        {"disks in any order", {"0 0 3 3 2 0 0 g", "0 0 3 3 1 0 0 f"}, {"abc", "xyz"}},
        {"an empty file", {"0 0 0 0 1 0 0 f"}, {""}},
        {"the longest chain the installer expands",
         {"0 1 " + std::to_string(longest.expanded) + " " + std::to_string(longest.stream.size()) + " 1 0 0 f"},
         {longest.stream}},
        {"bytes after the end code are read and ignored",
         {"0 1 3 " + std::to_string(pack_codes({'a', 'b', 'c'}).size() + 4) + " 1 0 0 f"},
         {pack_codes({'a', 'b', 'c'}) + "junk"}},
        // Places that only look like overlaps.
        {"two entries sharing one extent", {"0 0 5 5 1 0 0 f", "0 0 5 5 1 0 0 g", "0 0 3 3 1 5 0 h"}, {"abcdefgh"}},
        {"an empty file where the next one starts", {"0 0 0 0 1 5 0 e", "0 0 5 5 1 0 0 f", "0 0 3 3 1 5 0 g"},
         {"abcdefgh"}},
        {"an empty file inside another's place", {"0 0 8 8 1 0 0 f", "0 0 0 0 1 3 0 e"}, {"abcdefgh"}},
        {"two entries from one start, one the other's beginning", {"0 0 5 5 1 0 0 f", "0 0 3 3 1 0 0 g"},
         {"abcde"}},
    };
    // Every case must pass as a whole: one OK line per file in catalog order, the sizes-only note,
    // then the summary.
    for (const Case& c : cases) {
        Kit kit;
        kit.write(catalog(c.files));
        kit.volumes(c.volumes);
        RunResult r = kit.kittool("verify");
        std::string expected = "Kit: Test kit 1.0 (" + kit.dir.path() + ")\n";
        // The file name is the text after the last space of its line, under the base package's
        // path /base.
        for (const std::string& line : c.files) expected += ok("/base/" + line.substr(line.rfind(' ') + 1));
        expected += kSizesOnly + no_errors(c.files.size());
        EXPECT_EQ(r.out, expected) << c.name;
        // Without a terminal no progress line is written, so standard error stays empty.
        EXPECT_EQ(r.err, "") << c.name;  // no progress line without a terminal
        EXPECT_EQ(r.status, 0) << c.name;
    }
}

// Stored and compressed files over more than three volumes, in two packages. This checks the
// reading of files that span volumes.
TEST(Verify, StoredAndCompressedFilesAcrossManyVolumes) {
    Kit kit;
    // Compressed text of 100000 bytes, stored twice under different names, and 30000 random bytes
    // stored as is.
    std::string text = text_like(100000);
    std::string packed = lzw_compress(text);
    StoredKit k = stored_kit({}, {{"base", "/base"}, {"more", "/opt/more", 0}},
                             {{0, "doc.txt", text, 1, packed}, {1, "noise.bin", random_bytes(30000, 2)},
                              {0, "sub/doc2.txt", text, 1, packed}, {1, "empty", ""}},
                             7000);
    // Without more than three volumes the test would not exercise files crossing several volume
    // boundaries.
    ASSERT_GT(k.volumes.size(), 3u);
    // Volumes copied from DOS disks may come in lower case.
    write_kit(kit.dir.path(), k, "vol");
    // Files are reported in catalog order, each under its own package's path.
    RunResult r = kit.kittool("verify");
    EXPECT_EQ(r.out, "Kit: Test kit 1.0 (" + kit.dir.path() + ")\n" + ok("/base/doc.txt") + ok("/opt/more/noise.bin") +
                         ok("/base/sub/doc2.txt") + ok("/opt/more/empty") + kSizesOnly + no_errors(4));
    EXPECT_EQ(r.status, 0);
    // -q drops the OK lines but keeps the header, the note and the summary.
    RunResult quiet = kit.kittool("verify", {"-q"});
    EXPECT_EQ(quiet.out, "Kit: Test kit 1.0 (" + kit.dir.path() + ")\n" + kSizesOnly + no_errors(4));
}

TEST(Verify, KitsBuiltByKittool) {
    TempDir src;
    // The source tree holds a nested text file, a random binary, and an empty file in a
    // subdirectory.
    for (const char* d : {"tree", "tree/a", "tree/c"}) ::mkdir((src / d).c_str(), 0755);
    write_file(src / "tree/a/TABLE.DAT", text_like(60000));
    write_file(src / "tree/b.bin", random_bytes(20000, 3));
    write_file(src / "tree/c/EMPTY", "");
    // The build spec: type, licensee, kit name, volume prefix DISK, one selected package at /base,
    // and the tree to pack.
    write_file(src / "kit.txt",
               "type Demo\nlicensee Someone\nkit Demo kit 1.0\nprefix DISK\npackage base /base yes\ntree tree\n");
    // A volume size of 9000 makes the 60000-byte file span several volumes if it is stored larger
    // than that.
    RunResult built = run({KITTOOL_BIN, "build", "-o", src / "out", "--volume-size", "9000", src / "kit.txt"}, "");
    ASSERT_EQ(built.status, 0) << built.err;
    RunResult r = run({KITTOOL_BIN, "verify", src / "out"}, "");
    // No sizes-only note is expected, so the kit that build writes carries a SHA256.SUM, and
    // verify checks contents too.
    EXPECT_EQ(r.out, "Kit: Demo kit 1.0 (" + (src / "out") + ")\n" + ok("/base/a/TABLE.DAT") + ok("/base/b.bin") +
                         ok("/base/c/EMPTY") + no_errors(3));
    EXPECT_EQ(r.status, 0);
}

// ---- verify: broken kits ---------------------------------------------------

TEST(Verify, NamesEveryFaultWithItsFileAndReason) {
    // A broken kit whose last file line, always named f, is the one at fault, with the exact
    // reason verify must give for it.
    struct Case {
        const char* name;
        std::vector<std::string> files;    // file lines; the last one is at fault
        std::vector<std::string> volumes;  // from 1
        std::string reason;
    };
    // One code past the longest chain the sound-kit test accepts.
    const ChainStream too_long = chain_stream(3257);
    // A million 'A' bytes compress to a short stream. With the catalog giving only 10 bytes,
    // expansion must stop at the catalog size.
    const std::string bomb = lzw_compress(std::string(1000000, 'A'));
    const std::string abc = pack_codes({'a', 'b', 'c'});
    // Reasons cover a short or missing volume and disagreeing sizes. The rest are impossible
    // places and corrupt streams. For an offset of 12 on a 10-byte volume, the file's 5 bytes end
    // at 17, so the volume ends 7 bytes before the file does.
    const Case cases[] = {
        // A short last volume: named, with what it lacks.
        {"a volume ends inside a file and the next is missing", {"0 0 15 15 1 0 0 f"}, {"0123456789"},
         "after 10 of 15 bytes stored: VOL1.DAT ends 5 bytes before the file does and VOL2.DAT (disk 2) is missing"},
        {"an offset at the end of the last volume", {"0 0 10 10 1 0 0 g", "0 0 5 5 1 10 0 f"}, {"0123456789"},
         "after 0 of 5 bytes stored: VOL1.DAT ends 5 bytes before the file does and VOL2.DAT (disk 2) is missing"},
        {"an offset past the end of the last volume", {"0 0 10 10 1 0 0 g", "0 0 5 5 1 12 0 f"}, {"0123456789"},
         "after 0 of 5 bytes stored: VOL1.DAT ends 7 bytes before the file does and VOL2.DAT (disk 2) is missing"},
        {"an empty last volume inside a file", {"0 0 6 6 1 0 0 f"}, {"abc", ""},
         "after 3 of 6 bytes stored: VOL2.DAT ends 3 bytes before the file does, and no volume of the kit can follow "
         "it: VOL2.DAT, smaller than volume 1, is the kit's last, and it is short"},
        {"disks in any order, one of them missing", {"0 0 3 3 2 0 0 g", "0 0 3 3 3 0 0 f"}, {"abc", "xyz"},
         "VOL3.DAT (disk 3) is missing"},
        {"a missing volume", {"0 0 3 3 1 0 0 g", "0 0 3 3 2 0 0 f"}, {"abc"}, "VOL2.DAT (disk 2) is missing"},
        // The installer opens the volume of an empty file too.
        {"a missing volume of an empty file", {"0 0 0 0 2 0 0 f"}, {"abc"}, "VOL2.DAT (disk 2) is missing"},
        {"sizes that disagree", {"0 0 6 5 1 0 0 f"}, {"abcde"},
         "size mismatch: 5 bytes stored, the catalog gives 6 bytes"},
        {"nothing stored but bytes promised", {"0 0 3 0 1 0 0 f"}, {"abcde"},
         "size mismatch: 0 bytes stored, the catalog gives 3 bytes"},
        {"a stream shorter than its size", {"0 1 5 " + std::to_string(abc.size()) + " 1 0 0 f"}, {abc},
         "size mismatch: the stream expands to 3 bytes, the catalog gives 5 bytes"},
        {"disk 0", {"0 0 3 3 0 0 0 f"}, {"abcde"}, "placed at disk 0, offset 0, where no volume can hold it"},
        {"a negative offset", {"0 0 3 3 1 -4 0 f"}, {"abcde"},
         "placed at disk 1, offset -4, where no volume can hold it"},
        {"a bomb stream", {"0 1 10 " + std::to_string(bomb.size()) + " 1 0 0 f"}, {bomb},
         "corrupt compressed stream: it expands past the 10 bytes the catalog gives"},
        {"a stream past the chain limit",
         {"0 1 " + std::to_string(too_long.expanded) + " " + std::to_string(too_long.stream.size()) + " 1 0 0 f"},
         {too_long.stream},
         "corrupt compressed stream: a code needs more than 3000 links to expand "
         "(the installer stops with \"fatal error during code expansion\")"},
    };
    for (const Case& c : cases) {
        Kit kit;
        kit.write(catalog(c.files));
        kit.volumes(c.volumes);
        // A snapshot of the kit directory, so any file verify writes into the kit shows up
        // afterwards.
        const std::vector<std::string> before = list_tree(kit.dir.path());
        RunResult r = kit.kittool("verify");
        // Only the failed line for f is matched; the lines before it may differ from case to case.
        EXPECT_NE(r.out.find(failed("/base/f", c.reason)), std::string::npos) << c.name << "\n" << r.out;
        const std::string summary = at_fault(1, c.files.size());
        // The output must end with the summary. `std::min` keeps `substr` in range if the output
        // is shorter than the summary.
        EXPECT_EQ(r.out.substr(r.out.size() - std::min(r.out.size(), summary.size())), summary) << c.name;
        EXPECT_EQ(r.status, 1) << c.name;
        EXPECT_FALSE(r.timed_out) << c.name;
        EXPECT_EQ(list_tree(kit.dir.path()), before) << c.name;  // nothing written into the kit
    }
}

// Root reads everything: the unreadable volume needs an ordinary user.
std::vector<std::string> as_nobody(std::vector<std::string> argv) {
    // A process not running as root already gets the permission error, so the command runs
    // unchanged.
    if (::getuid() != 0) return argv;
    // As root, the command is run through setpriv with user and group 65534 and no extra groups.
    // Root reads any file, which would hide the permission case.
    argv.insert(argv.begin(), {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
    return argv;
}

// f needs 2 more bytes from VOL2.DAT and g lies wholly on it, so one reason about VOL2.DAT must
// show in both failures.
TEST(Verify, SaysWhyAVolumeCannotServe) {
    struct Case {
        const char* name;
        // Sets up VOL2.DAT for the case, or leaves it absent.
        void (*make)(const std::string& path);  // makes VOL2.DAT
        std::string reason;                     // after "VOL2.DAT (disk 2) "
    };
    const Case cases[] = {
        {"missing", [](const std::string&) {}, "is missing"},
        {"no read permission",
         [](const std::string& p) {
             // The file exists with content; only mode 0 keeps an ordinary user from opening it.
             write_file(p, "ABCDE");
             ::chmod(p.c_str(), 0);
         },
         "cannot be opened: permission denied"},
        // A directory opens; its first read fails.
        {"a directory", [](const std::string& p) { ::mkdir(p.c_str(), 0755); }, "is a directory, not a volume file"},
    };
    for (const Case& c : cases) {
        // Root without setpriv cannot give up root, so the permission case could not fail as
        // expected; the whole test is skipped.
        if (::getuid() == 0 && ::access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "no way to give up root here";
        // f needs volume 2 after the end of volume 1; g starts on it.
        Kit kit;
        ::chmod(kit.dir.path().c_str(), 0755);
        // f is 12 bytes on a 10-byte volume 1, so it needs 2 bytes from volume 2. g is placed at
        // disk 2, offset 2.
        kit.write(catalog({"0 0 12 12 1 0 0 f", "0 0 3 3 2 2 0 g"}));
        kit.volume(1, "0123456789");
        c.make(kit.dir / "VOL2.DAT");
        // The kit directory was opened to mode 0755 just before, so the dropped user can still
        // enter it and read the catalog.
        RunResult r = run(as_nobody({KITTOOL_BIN, "verify", kit.dir.path()}), "");
        // f fails on its last 2 bytes: 12 - 10. g fails on the same volume, so there are 2 faults
        // of 2 files.
        EXPECT_EQ(r.out, "Kit: Test kit 1.0 (" + kit.dir.path() + ")\n" +
                             failed("/base/f", "after 10 of 12 bytes stored: VOL1.DAT ends 2 bytes before the file "
                                               "does and VOL2.DAT (disk 2) " + c.reason) +
                             failed("/base/g", "VOL2.DAT (disk 2) " + c.reason) + kSizesOnly + at_fault(2, 2))
            << c.name;
        EXPECT_EQ(r.status, 1) << c.name;
    }
}

// A file whose bytes, read the installer's way, run past where the catalog starts another file.
// This happens through a short volume or through places that overlap.
TEST(Verify, FilesReadPastTheNextFilesStart) {
    struct Case {
        const char* name;
        std::vector<std::string> files;    // file lines, named a, b, ...
        std::vector<std::string> volumes;  // from 1, as they are now
        // One result per file in catalog order. An empty string expects OK; otherwise it is the
        // exact reason.
        std::vector<std::string> results;  // per file: "" for OK, else the reason
    };
    // In the first case b reads 2 bytes from volume 1 and all 4 of the cut volume 2, then 2 from
    // volume 3. Uncut, those 2 bytes would be offsets 4 to 5 of volume 2, which end just before c
    // at offset 6.
    const Case cases[] = {
        // Volumes of 10 bytes, the second cut to 4: b runs on into volume 3,
        // and c, placed past the cut, reads all it has from volume 3.
        {"a middle volume cut short",
         {"0 0 8 8 1 0 0 a", "0 0 8 8 1 8 0 b", "0 0 10 10 2 6 0 c", "0 0 4 4 3 6 0 d"},
         {"AAAAAAAABB", "BBBB", "CCCCCCDDDD"},
         {"",
          "VOL2.DAT (4 bytes) is 6 bytes shorter than the files that start on it need: the last 2 bytes of this file were "
          "read at or past the start of /base/c (disk 2, offset 6)",
          "VOL2.DAT (4 bytes) is 6 bytes shorter than the catalog implies: the last 4 bytes of this file were "
          "read at or past the start of /base/d (disk 3, offset 6)",
          ""}},
        // The empty file names no bytes: b is the next start after a.
        {"the first volume cut short, an empty file at the next start",
         {"0 0 10 10 1 0 0 a", "0 0 0 0 2 2 0 b", "0 0 3 3 2 2 0 c"},
         {"AAAAAA", "AAccc"},
         {"VOL1.DAT (6 bytes) is 2 bytes shorter than the catalog implies: the last 2 bytes of this file were "
          "read at or past the start of /base/c (disk 2, offset 2)",
          "", ""}},
        // No volume is short: the catalog places a over b's start.
        {"places that overlap on one volume", {"0 0 6 6 1 0 0 a", "0 0 4 4 1 4 0 b"}, {"abcdefgh"},
         {"its place overlaps /base/b (disk 1, offset 4): the last 2 bytes of this file are read from there on", ""}},
    };
    for (const Case& c : cases) {
        Kit kit;
        kit.write(catalog(c.files));
        kit.volumes(c.volumes);
        RunResult r = kit.kittool("verify");
        std::string expected = "Kit: Test kit 1.0 (" + kit.dir.path() + ")\n";
        std::size_t faults = 0;
        for (std::size_t i = 0; i < c.files.size(); ++i) {
            // Files are named a, b, c, ... in line order; 'a' + i builds each single-letter name.
            const std::string name = "/base/" + std::string(1, static_cast<char>('a' + i));
            expected += c.results[i].empty() ? ok(name) : failed(name, c.results[i]);
            faults += c.results[i].empty() ? 0 : 1;
        }
        // The summary counts only the entries with a reason.
        expected += kSizesOnly + at_fault(faults, c.files.size());
        EXPECT_EQ(r.out, expected) << c.name;
        // Every case has at least one fault, so status is always 1.
        EXPECT_EQ(r.status, 1) << c.name;
    }
}

TEST(Verify, GoesOnAfterAFaultAndCountsThem) {
    Kit kit;
    // Package sizes are written by hand here: base's 9 matches a, b and d at 3 bytes each. extra's
    // 7 does not match c's 4, which draws a note.
    kit.write(catalog_header() + "2\nbase /base 1 9\nextra /extra 0 7\n" +
              "0 0 3 3 2 0 0 a\n"   // volume 2 missing
              "0 0 3 3 1 0 0 b\n"   // sound: volume 1 is opened afresh
              "1 0 4 3 1 3 0 c\n"   // size mismatch
              "0 0 3 3 1 3 0 d\n");
    // Volume 1 holds b at offset 0 and d at offset 3. c's 3 stored bytes there fall short of the 4
    // the catalog gives.
    kit.volume(1, "abcdef");
    RunResult r = kit.kittool("verify");
    // The fault on a does not stop the run. Every file is checked, and the package note comes
    // after the file lines.
    EXPECT_EQ(r.out, "Kit: Test kit 1.0 (" + kit.dir.path() + ")\n" +
                         failed("/base/a", "VOL2.DAT (disk 2) is missing") + ok("/base/b") +
                         failed("/extra/c", "size mismatch: 3 bytes stored, the catalog gives 4 bytes") +
                         ok("/base/d") +
                         "    note: package extra is given as 7 bytes, its files hold 4 bytes\n" + kSizesOnly +
                         at_fault(2, 4));
    EXPECT_EQ(r.status, 1);
    // --quiet keeps the failures, the sizes-only note and the summary. It drops the OK lines and
    // the package size note.
    RunResult quiet = kit.kittool("verify", {"--quiet"});
    EXPECT_EQ(quiet.out, "Kit: Test kit 1.0 (" + kit.dir.path() + ")\n" +
                             failed("/base/a", "VOL2.DAT (disk 2) is missing") +
                             failed("/extra/c", "size mismatch: 3 bytes stored, the catalog gives 4 bytes") +
                             kSizesOnly + at_fault(2, 4));
    EXPECT_EQ(quiet.status, 1);
}

}  // namespace

namespace {

// The kit's code page 850 texts come out in UTF-8, as list shows them: the
// kit line, the file names and the notes that name a package.
TEST(Verify, ShowsTheKitsTextsInUtf8) {
    // The kit name, the package name and path, and the file name all use code page bytes, each
    // expected back as the UTF-8 shown.
    Kit kit;
    KitHeader h;
    h.kit = "Kit fran\x87" "ais";
    // The package is given as 9 bytes but its only file is 3, so verify adds a note that names the
    // package.
    kit.write(catalog_header(h) + "1\ndonn\x82" "es /d\x82p\x93t 1 9\n0 0 3 3 1 0 0 caf\x82\n");
    kit.volume(1, "abc");
    RunResult r = kit.kittool("verify");
    // The note is not a fault: the run still reports no errors and exits 0.
    EXPECT_EQ(r.out, "Kit: Kit fran\u00e7ais (" + kit.dir.path() + ")\n" + ok("/d\u00e9p\u00f4t/caf\u00e9") +
                         "    note: package donn\u00e9es is given as 9 bytes, its files hold 3 bytes\n" + kSizesOnly +
                         no_errors(1));
    EXPECT_EQ(r.status, 0);
}

}  // namespace

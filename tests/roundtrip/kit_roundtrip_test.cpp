// A kit made by the kit tool is read back by the installer's own catalog
// reader, and installed by the real installer into byte-identical files.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "kit/catalog.h"
#include "tests/support/run.h"
#include "tests/support/tempdir.h"

using namespace testing_support;

namespace {

// Keeps the low byte of each Mersenne Twister draw, so a fixed seed always gives the same bytes.
// Bytes like these barely compress, and the catalog test expects noise.bin to be stored
// uncompressed at its full 70000 bytes.
std::string noise(std::size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(gen());
    return s;
}

std::string prose(std::size_t n) {
    std::string s;
    // Numbered CRLF lines are appended until there are at least n bytes, then resize trims to
    // exactly n. The repeating text compresses, which the catalog test relies on for text.dat.
    for (int i = 0; s.size() < n; ++i) s += "line " + std::to_string(i % 97) + " of the installed text\r\n";
    s.resize(n);
    return s;
}

struct Sources {
    TempDir dir;
    Sources() {
        ::mkdir((dir / "src").c_str(), 0755);
        // mkdir does not create parents, so each folder follows its parent in this list.
        for (const char* d : {"src/base", "src/base/data", "src/base/data/deep", "src/extra"})
            ::mkdir((dir / d).c_str(), 0755);
        files = {
            {"src/base/README", prose(3000)},
            {"src/base/data/noise.bin", noise(70000, 1)},
            {"src/base/data/deep/text.dat", prose(90000)},
            {"src/base/empty", ""},
            {"src/extra/x.dat", noise(5000, 2)},
        };
        for (const auto& [name, bytes] : files) write_file(dir / name, bytes);
        // Package base goes to /base and is selected; extra goes to /opt/extra and is not.
        write_file(dir / "kit.txt",
                   "type DEMO TYPE\nlicensee Someone\nkit Round trip kit\nprefix RT\n"
                   "package base /base yes\ntree src/base\n"
                   "package extra /opt/extra no\ntree src/extra\n");
    }
    std::vector<std::pair<std::string, std::string>> files;
};

TEST(KitRoundTrip, CatalogReadsBackWithTheInstallersReader) {
    Sources s;
    // A 20000-byte volume size spreads the stored bytes over several volumes, which the disk and
    // offset loop below checks.
    RunResult built = run({KITTOOL_BIN, "build", "-o", s.dir / "kit", "--volume-size", "20000", s.dir / "kit.txt"}, "");
    ASSERT_EQ(built.status, 0) << built.err;

    Catalog catalog;
    catalog.catalog_name = s.dir / "kit/CATALOG.DAT";
    ASSERT_TRUE(open_catalog(catalog));
    parse_catalog_header(catalog);
    // Starting at true, the check below passes only if the package table parse wrote false.
    bool at_capacity = true;
    ASSERT_FALSE(parse_package_table(catalog, at_capacity).has_value());
    ASSERT_FALSE(parse_file_table(catalog).has_value());
    EXPECT_FALSE(at_capacity);

    // Header fields are padded with spaces to fixed widths: 9 + 11 = 20 for type, 7 + 33 = 40 for
    // licensee, 14 + 26 = 40 for kit.
    EXPECT_EQ(catalog.header.type, "DEMO TYPE           ");
    EXPECT_EQ(catalog.header.licensee, "Someone" + std::string(33, ' '));
    EXPECT_EQ(catalog.header.kit, "Round trip kit" + std::string(26, ' '));
    EXPECT_EQ(catalog.header.volume_prefix, "RT");
    ASSERT_EQ(catalog.package_count, 2);
    EXPECT_EQ(catalog.packages[0].name, "base");
    EXPECT_EQ(catalog.packages[0].path, "/base/");
    EXPECT_EQ(catalog.packages[0].selected, 1);
    // Sums the base files' sizes: 3000 + 70000 + 90000 + 0 for the empty file = 163000.
    EXPECT_EQ(catalog.packages[0].size, 3000 + 70000 + 90000);
    EXPECT_EQ(catalog.packages[1].path, "/opt/extra/");
    EXPECT_EQ(catalog.packages[1].selected, 0);
    ASSERT_EQ(catalog.file_count, 5);
    // Sorted tree walk: README, data/deep/text.dat, data/noise.bin, empty.
    EXPECT_EQ(catalog.files[0].name, "README");
    EXPECT_EQ(catalog.files[1].name, "data/deep/text.dat");
    EXPECT_NE(catalog.files[1].compressed, 0);
    EXPECT_LT(catalog.files[1].stored_size, catalog.files[1].output_size);
    EXPECT_EQ(catalog.files[2].name, "data/noise.bin");
    EXPECT_EQ(catalog.files[2].compressed, 0);
    EXPECT_EQ(catalog.files[2].stored_size, 70000);
    EXPECT_EQ(catalog.files[4].package, 1);
    // The stored bytes follow each other over the volumes.
    std::int64_t position = 0;
    for (const FileRecord& f : catalog.files) {
        // Position is the running sum of earlier stored sizes. For example, a position of 45000
        // gives disk 1 + 45000 / 20000 = 3 and offset 45000 % 20000 = 5000.
        EXPECT_EQ(f.disk, 1 + position / 20000) << f.name;
        EXPECT_EQ(f.offset, position % 20000) << f.name;
        position += f.stored_size;
    }
}

TEST(KitRoundTrip, InstallsByteIdenticalFiles) {
    Sources s;
    RunResult built = run({KITTOOL_BIN, "build", "-o", s.dir / "kit", "--volume-size", "20000", s.dir / "kit.txt"}, "");
    ASSERT_EQ(built.status, 0) << built.err;
    ::mkdir((s.dir / "dest").c_str(), 0755);
    RunOptions o;
    o.cwd = s.dir / "kit";
    // English; base: yes, default path; extra: yes, default path; no change; no prompting.
    RunResult r = run({INSTALL_BIN, s.dir / "dest"}, "e" "y\n" "y\n" "n" "n", o);
    ASSERT_EQ(r.status, 0) << r.out;
    // Every volume is in the working folder, so the installer never asks for a disk.
    EXPECT_EQ(r.out.find("Please put disk"), std::string::npos);
    for (const auto& [name, bytes] : s.files) {
        std::string installed = name;
        installed.replace(0, 4, "");  // drop "src/"
        // "src/base/README" becomes "dest/base/README"; "src/extra/x.dat" becomes
        // "dest/opt/extra/x.dat".
        installed = installed.rfind("base/", 0) == 0 ? "dest/" + installed : "dest/opt/" + installed;
        EXPECT_EQ(read_file(s.dir / installed), bytes) << installed;
        // Every installed file must have all of its write bits (0222) cleared.
        EXPECT_EQ(mode_of(s.dir / installed) & 0222, 0u) << installed;
    }
}

}  // namespace

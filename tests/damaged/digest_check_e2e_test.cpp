// The installer's check against the kit's SHA256.SUM on files of several
// megabytes, whose stored bytes are copied inside the kernel across volume
// ends while a second thread reads them back: a byte flipped anywhere is
// found, and a file that cannot be read back is never installed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/data.h"
#include "tests/support/run.h"
#include "tests/support/tempdir.h"

using namespace testing_support;

namespace {

constexpr long kVolumeSize = 1 << 20;

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

const std::string kWriteFailed = "could not be successfully written";

// A kit of a stored file over four volumes and a compressed one after it,
// with its SHA256.SUM, and an older version of both files at their names.
struct BigKit {
    TempDir dir;
    std::string kit = dir / "kit";
    std::string dest = dir / "dest";
    std::string big = random_bytes(3 * kVolumeSize + 7, 11);
    std::string text = text_like(2 * kVolumeSize);

    BigKit() {
        for (const char* d : {"src", "dest", "dest/base"}) ::mkdir((dir / d).c_str(), 0755);
        write_file(dir / "src/big.bin", big);
        write_file(dir / "src/text.txt", text);
        write_file(dir / "kit.txt", "type DEMO\nlicensee Someone\nkit Big kit\nprefix VOL\npackage base /base yes\n"
                                    "file src/big.bin\nfile src/text.txt\n");
        const RunResult r = run({KITTOOL_BIN, "build", "--no-sync", "-o", kit, "--volume-size",
                                 std::to_string(kVolumeSize), dir / "kit.txt"},
                                "");
        EXPECT_EQ(r.status, 0) << r.err;
        write_file(dest + "/base/big.bin", "old");
        write_file(dest + "/base/text.txt", "old");
    }

    // Where the stored file starts (volume 1) and how many bytes it has
    // stored, from the catalog.
    long big_offset() const {
        const std::string catalog = read_file(kit + "/CATALOG.DAT");
        std::smatch m;
        EXPECT_TRUE(std::regex_search(catalog, m, std::regex("0 0 [0-9]+ [0-9]+ 1 ([0-9]+) 0 big\\.bin")))
            << catalog;
        return m.empty() ? 0 : std::stol(m[1]);
    }
    // Flips a bit of the stored file's byte `at`, in whichever volume holds it.
    void flip(long at) const {
        long place = big_offset() + at;
        int disk = 1;
        while (place >= kVolumeSize) {
            place -= kVolumeSize;
            ++disk;
        }
        const std::string volume = kit + "/VOL" + std::to_string(disk) + ".DAT";
        std::string bytes = read_file(volume);
        bytes[static_cast<std::size_t>(place)] ^= 0x10;
        write_file(volume, bytes);
    }

    RunResult install(RunOptions o = {}) const {
        o.cwd = kit;
        return run({INSTALL_BIN, dest}, "e\n\n\nn", o);
    }
    std::string installed(const std::string& name) const { return read_file(dest + "/base/" + name); }
    bool has_leftovers() const {
        for (const std::string& name : list_tree(dest))
            if (contains(name, ".velk-tmp-") || contains(name, ".velk-old-")) return true;
        return false;
    }
};

TEST(DigestCheck, AByteFlippedAnywhereInABigStoredFileIsRefused) {
    struct Case {
        const char* name;
        long at;  // -1: nothing flipped
    };
    constexpr long kLast = 3 * kVolumeSize + 6;
    const Case cases[] = {
        {"intact", -1},
        {"its first byte", 0},
        {"in its second volume", kVolumeSize + 12345},
        {"the last byte of a volume", kVolumeSize - 1},
        {"its last byte", kLast},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BigKit k;
        if (c.at >= 0) k.flip(c.at);
        const RunResult r = k.install();
        EXPECT_EQ(k.installed("text.txt"), k.text) << "the next file is installed all the same";
        EXPECT_FALSE(k.has_leftovers());
        if (c.at < 0) {
            EXPECT_EQ(r.status, 0) << r.out;
            EXPECT_EQ(k.installed("big.bin"), k.big);
        } else {
            EXPECT_EQ(r.status, 1) << r.out;
            EXPECT_TRUE(contains(r.out, "'" + k.dest + "/base/big.bin' " + kWriteFailed)) << r.out;
            EXPECT_EQ(k.installed("big.bin"), "old");
        }
    }
}

// Every read back failing in turn, on the second thread or on the first:
// the run ends at once, the file that could not be checked stays the old
// one, and a screen is told why.
TEST(DigestCheck, AFileThatCannotBeReadBackIsNeverInstalled) {
    BigKit k;
    const std::string report = k.dir / "report";
    int positions = 0;
    for (int at = 1;; ++at) {
        SCOPED_TRACE("read back number " + std::to_string(at));
        ASSERT_LT(at, 100) << "the fault never stops firing";
        ::unlink(report.c_str());
        RunOptions o;
        o.env["LD_PRELOAD"] = FAULT_SHIM;
        const char* asan = std::getenv("ASAN_OPTIONS");
        o.env["ASAN_OPTIONS"] = std::string(asan != nullptr ? asan : "") + ":verify_asan_link_order=0";
        o.env["VELK_FAULT_OP"] = "pread";
        o.env["VELK_FAULT_AT"] = std::to_string(at);
        o.env["VELK_FAULT_REPORT"] = report;
        o.stdout_is_tty = at == 1;
        const RunResult r = k.install(o);
        if (!exists(report)) {
            // Fewer reads back than that: every one has failed in turn.
            EXPECT_EQ(r.status, 0) << r.out;
            EXPECT_EQ(k.installed("big.bin"), k.big);
            EXPECT_EQ(k.installed("text.txt"), k.text);
            break;
        }
        ++positions;
        EXPECT_EQ(r.status, 255) << r.out;
        EXPECT_TRUE(contains(r.out, kWriteFailed)) << r.out;
        if (o.stdout_is_tty) {
            EXPECT_TRUE(contains(r.out, "cannot be read back to be checked")) << r.out;
        }
        EXPECT_FALSE(k.has_leftovers());
        // The stored file first, then the compressed one.
        const bool big_done = k.installed("big.bin") == k.big;
        EXPECT_TRUE(big_done || k.installed("big.bin") == "old");
        EXPECT_EQ(k.installed("text.txt"), "old");
        // Put the old version back for the next run.
        if (big_done) {
            ::unlink((k.dest + "/base/big.bin").c_str());
            write_file(k.dest + "/base/big.bin", "old");
        }
    }
    // Both files are read back in more than one piece.
    EXPECT_GT(positions, 4);
}

}  // namespace

// The SHA256.SUM of a kit checks what the real installer installed from it
// with the default paths, through sha256sum itself.
#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>

#include "tests/support/kit.h"
#include "tests/support/run.h"
#include "tests/support/tempdir.h"

using namespace testing_support;

namespace {

TEST(ChecksumInstall, Sha256sumPassesOnTheInstalledDemoKit) {
    TempDir dir;
    ASSERT_EQ(make_demo_kit(dir / "kit"), "");
    ::mkdir((dir / "dest").c_str(), 0755);
    RunOptions o;
    o.cwd = dir / "kit";
    // English; velk and volk as by default, with their paths; samples too,
    // at its default path; no change; no prompting.
    const RunResult installed = run({INSTALL_BIN, dir / "dest"}, "e" "\n\n" "\n\n" "y\n" "n" "n", o);
    ASSERT_EQ(installed.status, 0) << installed.out;

    RunOptions in_dest;
    in_dest.cwd = dir / "dest";
    const RunResult checked = run({"/usr/bin/sha256sum", "-c", dir / "kit/SHA256.SUM"}, "", in_dest);
    EXPECT_EQ(checked.out,
              "velk/README.TXT: OK\n"
              "velk/VELK.CFG: OK\n"
              "velk/data/TABLE1.DAT: OK\n"
              "volk/ARCHIVE.GZ: OK\n"
              "volk/EMPTY.LOG: OK\n"
              "volk/TABLE2.DAT: OK\n"
              "velk/samples/SAMPLE.DAT: OK\n");
    EXPECT_EQ(checked.err, "");
    EXPECT_EQ(checked.status, 0);
}

}  // namespace

// The file-system layer under chkpath and the install pass, on a real
// temporary tree, and the one conversion of a kit's paths into system names.

#include "kit/codepage.h"
#include "kit/fs.h"
#include "kit/safe_write.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/tempdir.h"

namespace {

using testing_support::exists;
using testing_support::is_directory;
using testing_support::list_tree;
using testing_support::mode_of;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::UmaskGuard;
using testing_support::write_file;

using Tree = std::vector<std::string>;

// A kit path becomes its system name once, where it enters a program.
TEST(FsTest, AKitPathBecomesItsSystemNameOnce) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"c:\\base\\x.dat", "c:/base/x.dat"},
        {"c:\\base/data\\", "c:/base/data/"},
        {"\\\\", "//"},
        {"plain/name", "plain/name"},
        {"", ""},
        {"c:\\caf\x82\\\x81" "ber.txt", "c:/caf\u00e9/\u00fcber.txt"},
        {"/\x9a\xe1", "/\u00dc\u00df"},
    };
    for (const auto& [given, wanted] : cases) EXPECT_EQ(kit_path_to_system(given), wanted) << given;
}

// The layer hands the system every name exactly as given: a "\" in a
// system name is a character of that name, so the name that is examined is
// the very name that is written, and nothing else is touched.
TEST(FsTest, SystemNamesReachTheSystemAsGiven) {
    TempDir tmp;
    ASSERT_EQ(::mkdir((tmp / "x").c_str(), 0755), 0);
    write_file(tmp / "x/y", "the user's");
    const std::string dir = tmp / "x\\z";
    const std::string file = tmp / "x\\y";
    EXPECT_EQ(fsys::status_of(dir), fsys::NameStatus::absent);
    ASSERT_TRUE(fsys::make_directory(dir));
    EXPECT_EQ(fsys::status_of(dir), fsys::NameStatus::directory);
    EXPECT_EQ(fsys::entry_status_of(file), fsys::NameStatus::absent);
    EXPECT_TRUE(fsys::probe_create(file));
    {
        fsys::PendingFile out;
        ASSERT_TRUE(out.create(file));
        EXPECT_EQ(out.write_through("x", 1), 1);
        ASSERT_TRUE(out.finish());
        ASSERT_TRUE(out.commit());
    }
    EXPECT_EQ(read_file(tmp / "x\\y"), "x");
    EXPECT_EQ(read_file(tmp / "x/y"), "the user's");
    EXPECT_EQ(list_tree(tmp.path()), (std::vector<std::string>{"x", "x/y", "x\\y", "x\\z"}));

    // Input files are opened by their own names.
    write_file(tmp / "raw\x82", "r");
    fsys::InputFile in;
    EXPECT_TRUE(in.open(tmp / "raw\x82"));
}

TEST(FsTest, StatusOfANameWithAndWithoutFollowingLinks) {
    TempDir tmp;
    ASSERT_EQ(::mkdir((tmp / "dir").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((tmp / "dir/sub").c_str(), 0755), 0);
    write_file(tmp / "file", "x");
    ASSERT_EQ(::symlink("dir", (tmp / "link").c_str()), 0);
    ASSERT_EQ(::symlink("nowhere", (tmp / "dangling").c_str()), 0);

    using fsys::NameStatus;
    struct Case {
        std::string name;
        NameStatus followed;  // status_of
        NameStatus itself;    // entry_status_of
        int followed_error;   // the reason status_of gives
        int itself_error;     // the reason entry_status_of gives
    };
    const std::vector<Case> cases = {
        {tmp / "none", NameStatus::absent, NameStatus::absent, ENOENT, ENOENT},
        {tmp / "dir", NameStatus::directory, NameStatus::directory, 0, 0},
        {tmp / "dir/", NameStatus::directory, NameStatus::directory, 0, 0},
        {tmp / "dir/sub", NameStatus::directory, NameStatus::directory, 0, 0},
        {tmp.path() + "\\dir", NameStatus::absent, NameStatus::absent, ENOENT, ENOENT},  // a name with a "\\" in it
        {tmp / "file", NameStatus::other, NameStatus::other, 0, 0},
        {tmp / "file/", NameStatus::absent, NameStatus::absent, ENOTDIR, ENOTDIR},  // a file cannot be walked into
        {tmp / "file/below", NameStatus::absent, NameStatus::absent, ENOTDIR, ENOTDIR},
        {tmp / "link", NameStatus::directory, NameStatus::other, 0, 0},  // the link is followed, or not
        {tmp / "dangling", NameStatus::absent, NameStatus::other, ENOENT, 0},
        {"/dev/null", NameStatus::other, NameStatus::other, 0, 0},
        {"", NameStatus::absent, NameStatus::absent, ENOENT, ENOENT},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fsys::status_of(c.name), c.followed) << c.name;
        EXPECT_EQ(fsys::entry_status_of(c.name), c.itself) << c.name;
        int error = -1;
        EXPECT_EQ(fsys::status_of(c.name, error), c.followed) << c.name;
        EXPECT_EQ(error, c.followed_error) << c.name;
        EXPECT_EQ(fsys::entry_status_of(c.name, error), c.itself) << c.name;
        EXPECT_EQ(error, c.itself_error) << c.name;
    }
}

// What the checks of a run ask of a name before it is read or written.
TEST(FsTest, WhatANameLeadsTo) {
    TempDir tmp;
    write_file(tmp / "file", "12345");
    ASSERT_EQ(::mkfifo((tmp / "fifo").c_str(), 0644), 0);
    ASSERT_EQ(::symlink("fifo", (tmp / "to-fifo").c_str()), 0);
    ASSERT_EQ(::mkdir((tmp / "dir").c_str(), 0755), 0);
    struct Case {
        std::string name;
        bool regular;
        bool fifo;
        std::optional<std::int64_t> size;  // none: the file system's own (a directory's)
    };
    const std::vector<Case> cases = {
        {tmp / "file", true, false, 5},
        {tmp / "fifo", false, true, 0},
        {tmp / "to-fifo", false, true, 0},  // links are followed
        {tmp / "dir", false, false, std::nullopt},
        {tmp / "none", false, false, -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fsys::is_regular_file(c.name), c.regular) << c.name;
        EXPECT_EQ(fsys::is_fifo(c.name), c.fifo) << c.name;
        if (c.size) {
            EXPECT_EQ(fsys::file_size(c.name), *c.size) << c.name;
        }
        EXPECT_EQ(fsys::device_of(c.name).has_value(), c.size != -1) << c.name;
    }
    EXPECT_EQ(fsys::device_of(tmp / "file"), fsys::device_of(tmp.path()));
    EXPECT_TRUE(fsys::may_access(tmp / "file", F_OK));
    EXPECT_FALSE(fsys::may_access(tmp / "none", F_OK));
    EXPECT_EQ(errno, ENOENT);
    const std::optional<fsys::FileSystemSpace> space = fsys::space_of(tmp.path());
    ASSERT_TRUE(space.has_value());
    EXPECT_GT(space->block, 0);
    EXPECT_GE(space->free, 0);
    EXPECT_FALSE(fsys::space_of(tmp / "none").has_value());
}

TEST(FsTest, MakeDirectoryUsesTheDefaultPermissions) {
    TempDir tmp;
    UmaskGuard mask(027);
    EXPECT_TRUE(fsys::make_directory(tmp / "a"));
    EXPECT_EQ(mode_of(tmp / "a"), 0750u);
    EXPECT_TRUE(fsys::make_directory(tmp / "a/b"));
    EXPECT_TRUE(is_directory(tmp / "a/b"));
    EXPECT_TRUE(fsys::make_directory(tmp / "a/c/"));

    EXPECT_FALSE(fsys::make_directory(tmp / "a"));            // exists
    EXPECT_FALSE(fsys::make_directory(tmp / "missing/d"));    // no parent
    EXPECT_EQ(list_tree(tmp.path()), (Tree{"a", "a/b", "a/c"}));
}

TEST(FsTest, ResolveCaseFindsTheOneTwinOfAName) {
    TempDir tmp;
    ASSERT_EQ(::mkdir((tmp / "sub").c_str(), 0755), 0);
    write_file(tmp / "sub/DISK1.DAT", "1");
    write_file(tmp / "sub/Disk2.dat", "2");
    write_file(tmp / "sub/DISK2.DAT", "2");
    write_file(tmp / "sub/exact.dat", "e");
    write_file(tmp / "sub/EXACT.DAT", "E");

    const std::vector<std::pair<std::string, std::string>> cases = {
        {tmp / "sub/disk1.dat", tmp / "sub/DISK1.DAT"},
        {tmp / "sub/exact.dat", tmp / "sub/exact.dat"},      // the name itself first
        {tmp / "sub/disk2.dat", tmp / "sub/disk2.dat"},      // two twins: no guess
        {tmp / "sub/disk3.dat", tmp / "sub/disk3.dat"},      // none
        {tmp / "SUB/disk1.dat", tmp / "SUB/disk1.dat"},      // only the last part is matched
    };
    for (const auto& [given, wanted] : cases) EXPECT_EQ(fsys::resolve_case(given), wanted) << given;
}

TEST(FsTest, InputFileReadsSeeksAndCloses) {
    TempDir tmp;
    write_file(tmp / "VOL1.DAT", "0123456789");

    fsys::InputFile in;
    EXPECT_FALSE(in.open(tmp / "none"));
    ASSERT_TRUE(in.open(tmp / "vol1.dat"));   // its case-insensitive twin
    char buffer[16] = {};
    EXPECT_EQ(in.read(buffer, 4), 4);
    EXPECT_EQ(std::string(buffer, 4), "0123");
    ASSERT_TRUE(in.seek(7));
    EXPECT_EQ(in.read(buffer, sizeof buffer), 3);
    EXPECT_EQ(std::string(buffer, 3), "789");
    EXPECT_EQ(in.read(buffer, sizeof buffer), 0);   // the end
    ASSERT_TRUE(in.seek(100));
    EXPECT_EQ(in.read(buffer, sizeof buffer), 0);

    // Moving hands the descriptor over; the one moved into is closed first.
    fsys::InputFile other;
    ASSERT_TRUE(other.open(tmp / "VOL1.DAT"));
    const int fd = other.fd();
    in = std::move(other);
    EXPECT_EQ(in.fd(), fd);
    EXPECT_FALSE(other.is_open());
    EXPECT_TRUE(in.close());
    EXPECT_FALSE(in.is_open());
    EXPECT_EQ(in.read(buffer, 1), -1);
    EXPECT_TRUE(in.close());   // closing twice is harmless
}

}  // namespace

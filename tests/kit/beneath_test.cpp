// Names below a root reached without following a link, and the documents
// that must be regular files, on a real temporary tree.

#include "kit/beneath.h"
#include "kit/fs.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/tempdir.h"

namespace {

using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

// root/ holds: app/sub/f (a plain tree), swapped -> outside (a link made
// since), mine -> outside (a link the user made, known), moved -> outside
// (known, but with another target then), afile (a file where a folder is
// looked for). outside/ holds f too.
struct Tree {
    TempDir dir;
    std::string root = dir / "root";
    std::string outside = dir / "outside";
    Tree() {
        for (const std::string& d : {root, root + "/app", root + "/app/sub", outside}) ::mkdir(d.c_str(), 0755);
        write_file(root + "/app/sub/f", "inside");
        write_file(outside + "/f", "outside");
        write_file(root + "/afile", "x");
        for (const char* name : {"swapped", "mine", "moved"})
            EXPECT_EQ(::symlink(outside.c_str(), (root + "/" + name).c_str()), 0);
    }
    std::vector<fsys::KnownLink> known() const { return {{"mine", outside}, {"moved", dir / "elsewhere"}}; }
};

TEST(Beneath, AWalkFollowsOnlyTheLinksItKnows) {
    Tree t;
    fsys::Beneath tree(t.known());
    ASSERT_TRUE(tree.open(t.root));
    struct Case {
        std::string relative;
        int error;       // 0: reached
        std::string at;  // the part at fault
        std::string bytes;
    };
    const std::vector<Case> cases = {
        {"app/sub/f", 0, "", "inside"},
        {"mine/f", 0, "", "outside"},  // the user's own link
        {"swapped/f", ELOOP, "swapped", ""},
        {"moved/f", EXDEV, "moved", ""},
        {"afile/f", ENOTDIR, "afile", ""},
        {"app/none/f", ENOENT, "app/none", ""},
        {"app/../../outside/f", EINVAL, "app/../../outside/f", ""},
        {"/etc/passwd", EINVAL, "/etc/passwd", ""},
        {"app//sub/f", EINVAL, "app//sub/f", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.relative);
        fsys::BeneathFault fault;
        const std::optional<fsys::BeneathPlace> place = tree.place(c.relative, fault);
        ASSERT_EQ(place.has_value(), c.error == 0);
        EXPECT_EQ(fault.error, c.error);
        EXPECT_EQ(fault.at, c.at);
        if (!place) continue;
        fsys::InputFile in;
        ASSERT_TRUE(in.open_document_at(place->folder.get(), place->name));
        char buffer[16];
        const long n = in.read(buffer, sizeof buffer);
        EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(n > 0 ? n : 0)), c.bytes);
    }
    // A link at the name itself is never followed either.
    fsys::BeneathFault fault;
    const std::optional<fsys::BeneathPlace> link = tree.place("swapped", fault);
    ASSERT_TRUE(link.has_value());
    fsys::InputFile in;
    EXPECT_FALSE(in.open_document_at(link->folder.get(), link->name));
}

TEST(Beneath, WhatAnInstallRecordsAndWhatRemovesAFolder) {
    Tree t;
    EXPECT_EQ(fsys::links_on_the_way(t.root, "mine/f"), (std::vector<fsys::KnownLink>{{"mine", t.outside}}));
    EXPECT_EQ(fsys::links_on_the_way(t.root, "app/sub/f"), std::vector<fsys::KnownLink>{});
    // The name itself is the file's, not a folder on its way.
    EXPECT_EQ(fsys::links_on_the_way(t.root, "swapped"), std::vector<fsys::KnownLink>{});

    fsys::Beneath tree(t.known());
    ASSERT_TRUE(tree.open(t.root));
    fsys::BeneathFault fault;
    EXPECT_TRUE(tree.remove_folder_if_empty("app/sub", fault));  // holds f: stays
    EXPECT_TRUE(testing_support::is_directory(t.root + "/app/sub"));
    EXPECT_FALSE(tree.remove_folder_if_empty("swapped/x", fault));
    EXPECT_EQ(fault.error, ELOOP);
    ::mkdir((t.outside + "/empty").c_str(), 0755);
    EXPECT_FALSE(tree.remove_folder_if_empty("swapped/empty", fault));
    EXPECT_TRUE(testing_support::is_directory(t.outside + "/empty"));
    ::unlink((t.root + "/app/sub/f").c_str());
    EXPECT_TRUE(tree.remove_folder_if_empty("app/sub", fault));
    EXPECT_FALSE(testing_support::exists(t.root + "/app/sub"));
}

TEST(Documents, OnlyARegularFileIsOpened) {
    TempDir tmp;
    write_file(tmp / "file", "text");
    ASSERT_EQ(::mkfifo((tmp / "fifo").c_str(), 0644), 0);
    ASSERT_EQ(::mkdir((tmp / "dir").c_str(), 0755), 0);
    ASSERT_EQ(::symlink("/dev/zero", (tmp / "device").c_str()), 0);
    ASSERT_EQ(::symlink("file", (tmp / "link").c_str()), 0);
    struct Case {
        std::string name;
        int by_name;  // open_document: 0 opened, else errno
        int exactly;  // open_document_exactly
    };
    const std::vector<Case> cases = {
        {"file", 0, 0},
        {"FILE", 0, ENOENT},  // the case twin only by name
        {"fifo", ENODEV, ENODEV},
        {"dir", EISDIR, EISDIR},
        {"device", ENODEV, ELOOP},
        {"link", 0, ELOOP},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fsys::InputFile in;
        errno = 0;
        EXPECT_EQ(in.open_document(tmp / c.name), c.by_name == 0);
        if (c.by_name != 0) {
            EXPECT_EQ(errno, c.by_name);
        }
        errno = 0;
        EXPECT_EQ(in.open_document_exactly(tmp / c.name), c.exactly == 0);
        if (c.exactly != 0) {
            EXPECT_EQ(errno, c.exactly);
        }
    }
    EXPECT_EQ(fsys::document_refusal(ENODEV), "not a regular file");
}

}  // namespace

// The pieces of the content and extent checks on their own: manifest paths
// and lines, and where each file's bytes may run.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kittool/checksums.h"
#include "kit/extents.h"
#include "tests/support/data.h"
#include "tests/support/run.h"
#include "tests/support/tempdir.h"

using namespace kittool;

namespace {

TEST(Checksums, InstalledPath) {
    struct Case {
        std::string package_path, name, path;
    };
    const Case cases[] = {
        {"/velk", "README.TXT", "velk/README.TXT"},
        {"/velk/", "README.TXT", "velk/README.TXT"},  // as the catalog reader keeps it
        {"/velk/samples", "data/A.DAT", "velk/samples/data/A.DAT"},
        {"\\velk\\base\\", "sub\\A.DAT", "velk/base/sub/A.DAT"},
        {"//velk", "A", "velk/A"},
        {"/", "A", "A"},
        {"", "A", "A"},
        {"/fran\x87" "ais", "caf\x82", "fran\xC3\xA7" "ais/caf\xC3\xA9"},
    };
    for (const Case& c : cases) EXPECT_EQ(installed_path(c.package_path, c.name), c.path) << c.package_path << c.name;
}

TEST(Checksums, ReadsWhatSha256sumReads) {
    const std::string a(64, 'a');
    const std::string upper(64, 'A');
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::pair<std::size_t, std::string>> entries;  // line, path; every digest is a's
        std::vector<std::size_t> malformed;
    };
    const Case cases[] = {
        {"text mode", a + "  x/y\n", {{1, "x/y"}}, {}},
        {"binary mode, no final line end", a + " *x\n" + a + "  y", {{1, "x"}, {2, "y"}}, {}},
        {"upper-case hex", upper + "  x\n", {{1, "x"}}, {}},
        {"CR LF", a + "  x\r\n" + a + "  y\r\n", {{1, "x"}, {2, "y"}}, {}},
        {"a comment", "# made by hand\n" + a + "  x\n", {{2, "x"}}, {}},
        {"a path with blanks", a + "  a b \n", {{1, "a b "}}, {}},
        {"escaped", "\\" + a + "  a\\\\b\\nc\n", {{1, "a\\b\nc"}}, {}},
        {"malformed lines",
         "\n" + a.substr(1) + "  x\n" + a + " x\n" + a + "  \n" + std::string(63, 'a') + "g  x\n" + a + "\tx\n" +
             "\\" + a + "  a\\qb\n" + a + "  ok\n",
         {{8, "ok"}}, {1, 2, 3, 4, 5, 6, 7}},
    };
    for (const Case& c : cases) {
        const ChecksumManifest m = parse_checksums(c.text);
        ASSERT_EQ(m.entries.size(), c.entries.size()) << c.name;
        for (std::size_t i = 0; i < c.entries.size(); ++i) {
            EXPECT_EQ(m.entries[i].line, c.entries[i].first) << c.name;
            EXPECT_EQ(m.entries[i].path, c.entries[i].second) << c.name;
            EXPECT_EQ(m.entries[i].digest, a) << c.name;
        }
        EXPECT_EQ(m.malformed, c.malformed) << c.name;
    }
}

TEST(Checksums, EachLineIsTakenOnceInOrder) {
    const std::string a(64, 'a'), b(64, 'b'), c(64, 'c');
    const ChecksumManifest m = parse_checksums(a + "  x\n" + b + "  y\n" + c + "  x\n" + a + "  z\n");
    ChecksumIndex index(m.entries);
    const ChecksumLine* first = index.take("x");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->digest, a);
    const ChecksumLine* second = index.take("x");
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->line, 3u);
    EXPECT_EQ(index.take("x"), nullptr);
    EXPECT_EQ(index.take("w"), nullptr);
    const std::vector<const ChecksumLine*> left = index.untaken();
    ASSERT_EQ(left.size(), 2u);
    EXPECT_EQ(left[0]->path, "y");
    EXPECT_EQ(left[1]->path, "z");
}

FileRecord at(std::int32_t disk, std::int32_t offset, std::int32_t size) {
    FileRecord f;
    f.disk = disk;
    f.offset = offset;
    f.stored_size = size;
    f.output_size = size;
    return f;
}

TEST(Extents, NextInStorageOrder) {
    // Catalog order is not storage order; empty files and impossible places
    // bound nothing; twins share their next.
    const std::vector<FileRecord> files = {
        at(2, 0, 5),   // 0
        at(1, 10, 3),  // 1
        at(1, 0, 10),  // 2
        at(1, 0, 10),  // 3: twin of 2
        at(1, 5, 0),   // 4: empty, inside 2's place
        at(0, 0, 4),   // 5: no volume holds it
        at(3, 7, 2),   // 6: the last
    };
    const std::vector<std::optional<std::size_t>> next = next_in_storage_order(files);
    const std::vector<std::optional<std::size_t>> expected = {6, 0, 1, 1, 1, 2, std::nullopt};
    EXPECT_EQ(next, expected);
}

TEST(Extents, BytesAtOrPast) {
    struct Case {
        VolumePlace chunk;
        std::size_t n;
        VolumePlace bound;
        std::int64_t past;
    };
    const Case cases[] = {
        {{1, 0}, 10, {1, 10}, 0},  // ends right before
        {{1, 0}, 10, {1, 8}, 2},
        {{1, 8}, 4, {1, 8}, 4},    // starts on it
        {{1, 20}, 4, {1, 8}, 4},
        {{2, 0}, 4, {1, 8}, 4},    // a later volume
        {{1, 0}, 4, {2, 0}, 0},    // an earlier one
        {{2, 0}, 0, {1, 0}, 0},    // nothing read
    };
    for (const Case& c : cases) {
        EXPECT_EQ(bytes_at_or_past(c.chunk, c.n, c.bound), c.past)
            << c.chunk.disk << ":" << c.chunk.offset << "+" << c.n << " vs " << c.bound.disk << ":" << c.bound.offset;
    }
}

// The least length of a volume by the files that start on it, and the
// sign that a needed volume lies past the kit's last.
TEST(Extents, LeastVolumeLength) {
    const std::vector<FileRecord> files = {
        at(1, 0, 8),    // ends in volume 1 at 8
        at(1, 8, 8),    // runs on into volume 2, where the next starts at 6: at least 10
        at(2, 6, 30),   // runs over volume 3 into 4: volume 2 holds at least its start
        at(4, 4, 2),
    };
    EXPECT_EQ(least_volume_length(files, 1), 10);
    EXPECT_EQ(least_volume_length(files, 2), 6);
    EXPECT_EQ(least_volume_length(files, 3), -1);
    EXPECT_EQ(least_volume_length(files, 4), 6);
    EXPECT_EQ(volume_count(files), 4);

    struct Case {
        std::int32_t disk, count;
        std::int64_t before, first;
        bool past;
    };
    const Case cases[] = {
        {5, 4, 900, 1000, true},    // the last counted volume is partly filled
        {5, 4, 1000, 1000, false},  // it is full: a fifth may follow
        {4, 4, 900, 1000, false},   // within the count
        {2, 1, 500, 1000, false},   // volume 1 alone gives no sign
        {6, 4, 0, 1000, true},      // an empty volume past the count
        {5, 4, -1, 1000, false},    // sizes not known
    };
    for (const Case& c : cases)
        EXPECT_EQ(past_last_volume(c.disk, c.count, c.before, c.first), c.past) << c.disk << " " << c.before;
}

}  // namespace

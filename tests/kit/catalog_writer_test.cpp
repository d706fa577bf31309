// The catalog writer against the reader: what it writes reads back as the
// same catalog, with either line end, at the edges of every field.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <utility>
#include <vector>

#include "kit/catalog.h"
#include "kit/catalog_writer.h"
#include "tests/support/catalog_fixture.h"

namespace {

// The kit name holds byte 0x87, the code-page-850 ç, and the file name holds a backslash. The two
// package paths begin with different separators.
Catalog sample() {
    Catalog c;
    c.header = {.type = "TEST KIT", .licensee = "Test Licensee Ltd", .kit = "Kit fran\x87" "ais",
                .volume_prefix = "VOL", .number = 3};
    c.packages = {{.name = "base", .path = "/velk/base/", .size = 12288, .selected = 1},
                  {.name = "docs", .path = "\\doc/", .size = 0, .selected = 0}};
    c.files = {{.package = 0, .name = "a.txt", .compressed = 0, .output_size = 5, .stored_size = 5, .disk = 1,
                .offset = 0, .spare = 0},
               {.package = 1, .name = "sub\\b.dat", .compressed = 1, .output_size = 100, .stored_size = 60,
                .disk = 2, .offset = 1457600, .spare = 0}};
    return c;
}

// The reader gives the header texts back padded with blanks to their widths, so the expected
// values are built the same way.
std::string padded(const std::string& text, std::size_t width) { return text + std::string(width - text.size(), ' '); }

TEST(CatalogWriter, WhatItWritesReadsBackTheSame) {
    struct Case {
        const char* what;
        Catalog catalog;
    };
    std::vector<Case> cases;
    cases.push_back({"a small kit", sample()});
    {
        // Texts are filled exactly to their widths, and the numbers sit at both ends of the int32
        // range. A negative package size and a selected value of 2 check that the writer passes
        // these through rather than limiting them.
        Catalog c = sample();
        c.header.type = std::string(kTypeWidth, 'T');
        c.header.licensee = std::string(kLicenseeWidth, 'L');
        c.header.kit = std::string(kKitWidth, 'K');
        c.header.volume_prefix = std::string(kPrefixWidth, 'V');
        c.header.number = INT32_MIN;
        c.files[1].output_size = INT32_MAX;
        c.files[1].offset = INT32_MAX;
        c.files[1].disk = INT32_MAX;
        c.packages[0].size = -1536;
        c.packages[1].selected = 2;
        cases.push_back({"every header text at its width, numbers at their ends", std::move(c)});
    }
    {
        Catalog c = sample();
        c.packages[0].path = "//";  // the catalog's "/": the root
        // With no files left, the reader must give back an empty file list rather than fail.
        c.files.clear();
        cases.push_back({"a root path and no files", std::move(c)});
    }
    for (const Case& c : cases) {
        // Each catalog is formatted with both CR LF and LF line ends, and both must read back to
        // the same records.
        for (LineEnd line_end : {LineEnd::crlf, LineEnd::lf}) {
            SCOPED_TRACE(c.what);
            const catalog_fixture::Read r = catalog_fixture::read(format_catalog(c.catalog, line_end));
            ASSERT_FALSE(r.problem);
            const CatalogHeader& h = r.catalog.header;
            EXPECT_EQ(h.type, padded(c.catalog.header.type, kTypeWidth));
            EXPECT_EQ(h.licensee, padded(c.catalog.header.licensee, kLicenseeWidth));
            EXPECT_EQ(h.kit, padded(c.catalog.header.kit, kKitWidth));
            // Unlike the three texts above, the volume prefix comes back without padding.
            EXPECT_EQ(h.volume_prefix, c.catalog.header.volume_prefix);
            EXPECT_EQ(h.number, c.catalog.header.number);
            ASSERT_EQ(r.catalog.packages.size(), c.catalog.packages.size());
            for (std::size_t i = 0; i < c.catalog.packages.size(); ++i) {
                const PackageRecord& got = r.catalog.packages[i];
                const PackageRecord& want = c.catalog.packages[i];
                EXPECT_EQ(got.name, want.name);
                EXPECT_EQ(got.path, want.path);
                EXPECT_EQ(got.size, want.size);
                EXPECT_EQ(got.selected, want.selected);
            }
            ASSERT_EQ(r.catalog.files.size(), c.catalog.files.size());
            for (std::size_t i = 0; i < c.catalog.files.size(); ++i) {
                const FileRecord& got = r.catalog.files[i];
                const FileRecord& want = c.catalog.files[i];
                EXPECT_EQ(got.package, want.package);
                EXPECT_EQ(got.name, want.name);
                EXPECT_EQ(got.compressed, want.compressed);
                EXPECT_EQ(got.output_size, want.output_size);
                EXPECT_EQ(got.stored_size, want.stored_size);
                EXPECT_EQ(got.disk, want.disk);
                EXPECT_EQ(got.offset, want.offset);
                EXPECT_EQ(got.spare, want.spare);
            }
        }
    }
}

// The header's texts are cut at their widths, never run into the next line.
TEST(CatalogWriter, LongerHeaderTextsAreCutAtTheirWidths) {
    Catalog c = sample();
    // The type text is four characters over its width, to show the excess is cut rather than
    // carried into the next header field.
    c.header.type = std::string(kTypeWidth, 'T') + "MORE";
    const std::string text = format_catalog(c, LineEnd::lf);
    // The first line is exactly kTypeWidth T's followed by the line end. The licensee reading back
    // intact below confirms that "MORE" went nowhere.
    EXPECT_EQ(text.substr(0, kTypeWidth + 1), std::string(kTypeWidth, 'T') + "\n");
    const catalog_fixture::Read r = catalog_fixture::read(text);
    ASSERT_FALSE(r.problem);
    EXPECT_EQ(r.catalog.header.licensee, padded("Test Licensee Ltd", kLicenseeWidth));
}

}  // namespace

// Catalog texts for the reader's tests: the header and the package and file
// lines from the real catalog writer (LF line ends), to be put together
// with lines of the tests' own making that no writer would write, and a way
// to read a catalog text back through the real reader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "kit/catalog.h"

namespace catalog_fixture {

// `s` padded with blanks to `width`, then a line feed; a longer `s` is kept
// whole, as a hostile header may need.
std::string fixed_line(const std::string& s, std::size_t width);

struct Header {
    std::string type = "TEST KIT";
    std::string licensee = "Test Licensee Ltd";
    std::string kit = "Test kit 1.0";
    std::string volume_prefix = "VOL";
};

// The five header lines, line 3 holding "1".
std::string header(const Header& h = {});
// "name path selected size\n"
std::string package_line(const std::string& name, const std::string& path, std::int32_t selected = 1,
                         std::int32_t size = 1024);
// "package compressed output stored disk offset spare name\n": a stored file
// on volume 1.
std::string file_line(std::int32_t package, const std::string& name, std::int32_t size = 5, std::int32_t offset = 0);
// A whole catalog: header, count and `count` packages p0.. with paths /p0..,
// then `body` (file lines).
std::string catalog(int count, const std::string& body = {});

// What reading a catalog text through the three steps gave.
struct Read {
    Catalog catalog;
    std::optional<CatalogProblem> problem;  // the first problem met, if any
    int failed_step = 0;                    // 2: package table, 3: file table
    bool at_capacity = false;
};

// Writes `text` as CATALOG.DAT in a fresh directory and reads it.
Read read(const std::string& text);

}  // namespace catalog_fixture

#include "tests/support/catalog_fixture.h"

#include <gtest/gtest.h>

#include "kit/catalog_writer.h"

#include "tests/support/tempdir.h"

namespace catalog_fixture {

std::string fixed_line(const std::string& s, std::size_t width) {
    std::string line = s;
    if (line.size() < width) line.append(width - line.size(), ' ');
    return line + "\n";
}

std::string header(const Header& h) {
    CatalogHeader written;
    written.type = h.type;
    written.licensee = h.licensee;
    written.kit = h.kit;
    written.volume_prefix = h.volume_prefix;
    written.number = 1;
    return format_catalog_header(written, LineEnd::lf);
}

std::string package_line(const std::string& name, const std::string& path, std::int32_t selected, std::int32_t size) {
    return format_package_line({.name = name, .path = path + "/", .size = size, .selected = selected}, LineEnd::lf);
}

std::string file_line(std::int32_t package, const std::string& name, std::int32_t size, std::int32_t offset) {
    return format_file_line({.package = package,
                             .name = name,
                             .compressed = 0,
                             .output_size = size,
                             .stored_size = size,
                             .disk = 1,
                             .offset = offset,
                             .spare = 0},
                            LineEnd::lf);
}

std::string catalog(int count, const std::string& body) {
    std::string text = header() + std::to_string(count) + "\n";
    for (int i = 0; i < count; ++i) text += package_line("p" + std::to_string(i), "/p" + std::to_string(i));
    return text + body;
}

Read read(const std::string& text) {
    testing_support::TempDir dir;
    testing_support::write_file(dir / "CATALOG.DAT", text);
    Read r;
    r.catalog.catalog_name = dir / "CATALOG.DAT";
    EXPECT_TRUE(open_catalog(r.catalog));
    parse_catalog_header(r.catalog);
    r.problem = parse_package_table(r.catalog, r.at_capacity);
    if (r.problem) {
        r.failed_step = 2;
        return r;
    }
    r.problem = parse_file_table(r.catalog);
    if (r.problem) r.failed_step = 3;
    return r;
}

}  // namespace catalog_fixture

/*
 * Turns a Catalog back into CATALOG.DAT text: format_catalog joins the header lines, the package
 * count and one formatted line per package and per file, choosing CR LF or LF as the line end.
 * Each field is written so that the reader in kit/catalog.h takes it back as the same value.
 */
#include "kit/catalog_writer.h"

namespace {

// Cuts first, then pads. For example, "ABC" at width 5 gives "ABC  ", and a 25-character text at
// width 20 keeps only its first 20.
std::string padded(const std::string& text, std::size_t width) {
    std::string line = text.substr(0, width);
    line.resize(width, ' ');
    return line;
}

const char* end_of_line(LineEnd line_end) { return line_end == LineEnd::crlf ? "\r\n" : "\n"; }

}  // namespace

std::string format_catalog_header(const CatalogHeader& h, LineEnd line_end) {
    const std::string eol = end_of_line(line_end);
    // The reader takes exactly `width` characters of each header line and
    // drops the next one, so the padding is what keeps it in step.
    return padded(h.type, kTypeWidth) + eol + padded(h.licensee, kLicenseeWidth) + eol + std::to_string(h.number) +
           eol + padded(h.kit, kKitWidth) + eol + padded(h.volume_prefix, kPrefixWidth) + eol;
}

std::string format_package_line(const PackageRecord& p, LineEnd line_end) {
    std::string path = p.path;
    // Only one trailing "/" is dropped, the one the reader appends, so "APPS/" is written as
    // "APPS".
    if (!path.empty() && path.back() == '/') path.pop_back();
    return p.name + ' ' + path + ' ' + std::to_string(p.selected) + ' ' + std::to_string(p.size) +
           end_of_line(line_end);
}

std::string format_file_line(const FileRecord& f, LineEnd line_end) {
    return std::to_string(f.package) + ' ' + std::to_string(f.compressed) + ' ' + std::to_string(f.output_size) +
           ' ' + std::to_string(f.stored_size) + ' ' + std::to_string(f.disk) + ' ' + std::to_string(f.offset) +
           ' ' + std::to_string(f.spare) + ' ' + f.name + end_of_line(line_end);
}

std::string format_catalog(const Catalog& catalog, LineEnd line_end) {
    std::string out = format_catalog_header(catalog.header, line_end);
    // The count comes from the table's size, not from package_count. No file count is written,
    // because the reader takes file lines up to the end of the text.
    out += std::to_string(catalog.packages.size()) + end_of_line(line_end);
    for (const PackageRecord& p : catalog.packages) out += format_package_line(p, line_end);
    for (const FileRecord& f : catalog.files) out += format_file_line(f, line_end);
    return out;
}

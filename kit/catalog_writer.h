// Writes a Catalog as CATALOG.DAT text, the way the reader in kit/catalog.h
// takes it back: reading what this writes gives the same catalog.
#pragma once

#include <string>

#include "kit/catalog.h"

enum class LineEnd { crlf, lf };

// The four fixed-width header lines padded with blanks to their widths (a
// longer text is cut there) and the number line between them.
std::string format_catalog_header(const CatalogHeader& header, LineEnd line_end = LineEnd::crlf);
// "name path selected size": the path without the "/" the reader appends.
std::string format_package_line(const PackageRecord& package, LineEnd line_end = LineEnd::crlf);
// "package compressed output_size stored_size disk offset spare name".
std::string format_file_line(const FileRecord& file, LineEnd line_end = LineEnd::crlf);

// The whole catalog: the header, the package count, one line per package
// and one per file. The counts are the tables' sizes. Every field is
// written as it is: the kit tool checks the names, paths and texts of a kit
// against the catalog's limits where they enter, and tests write catalogs
// that break them on purpose.
std::string format_catalog(const Catalog& catalog, LineEnd line_end = LineEnd::crlf);

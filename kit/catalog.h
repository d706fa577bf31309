// The kit's catalog, CATALOG.DAT: its in-memory form and the reading of it
// (the writing is in kit/catalog_writer.h). Reading is pure here (no
// printing, no exits): each step reports a CatalogProblem, which the
// installer prints and dies on, and which the kit tool reports in its own
// way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kit/kit_names.h"


inline constexpr char kCatalogName[] = "CATALOG.DAT";

inline constexpr int kMaxPackages = 15;
inline constexpr int kMaxFiles = 500;
inline constexpr std::size_t kMaxPackageName = 20;
inline constexpr std::size_t kMaxPackagePath = 129;
inline constexpr std::size_t kMaxFileName = 127;
// Widths of the fixed-width header lines.
inline constexpr std::size_t kTypeWidth = 20;
inline constexpr std::size_t kLicenseeWidth = 40;
inline constexpr std::size_t kKitWidth = 40;
inline constexpr std::size_t kPrefixWidth = 20;
// Sizes, offsets, disks, the package size and line 3 are signed 32-bit
// numbers in the catalog.
inline constexpr std::int64_t kMaxCatalogNumber = std::numeric_limits<std::int32_t>::max();

struct CatalogHeader {
    std::string type;           // line 1 as read, trailing blanks included
    std::string licensee;       // line 2 as read
    std::string kit;            // line 4 as read
    std::string volume_prefix;  // line 5 up to its first blank
    std::int32_t number = 0;    // line 3: read and not used
};

struct PackageRecord {
    std::string name;           // at most 20 characters
    std::string path;           // ends with "/" once loaded (the catalog's text and a "/")
    std::int32_t size = 0;      // bytes; shown in K
    std::int32_t selected = 0;  // non-zero: to be installed
};

struct FileRecord {
    std::int32_t package = 0;      // 0-based index into the package table
    std::string name;              // destination name, relative to the package path
    std::int32_t compressed = 0;   // non-zero: the stored bytes are an LZW stream
    std::int32_t output_size = 0;  // bytes of the installed file
    std::int32_t stored_size = 0;  // bytes in the volume files
    std::int32_t disk = 0;         // volume holding the first stored byte, from 1
    std::int32_t offset = 0;       // where the stored bytes begin in that volume
    std::int32_t spare = 0;        // read and not used
};

// What is wrong with a catalog. Each front end puts it into its own words;
// problems that name a file name the catalog (Catalog::catalog_name).
enum class CatalogError {
    unexpected_end,      // the text ends before the package count or a package line
    no_package_count,    // the package count is not a number
    too_many_packages,   // more than kMaxPackages (number, capacity)
    no_packages,         // a package count below 1
    bad_package_line,    // a package line with fewer than four readable fields, or a path leading out
    too_many_files,      // more than kMaxFiles file lines (number, capacity)
    bad_file_line,       // a file line with fewer than eight readable fields, or a name leading out or holding a control character
    bad_package_number,  // a file line's package index out of range (number)
    cannot_close,        // closing the catalog failed
    read_failed,         // a read of the catalog failed: never taken for its end
};

struct CatalogProblem {
    CatalogError code;
    std::int32_t number = 0;    // the count or package number the message shows
    std::int32_t capacity = 0;  // the capacity the message shows
    // A line refused for a name the name rule refuses: why, and the name.
    KitNameProblem name_problem = KitNameProblem::none;
    std::string name = {};
};

class CatalogText;  // the open catalog, read with DOS text conventions

struct Catalog {
    Catalog();
    ~Catalog();
    Catalog(Catalog&&) noexcept;
    Catalog& operator=(Catalog&&) noexcept;

    std::string catalog_name = kCatalogName;
    CatalogHeader header;
    std::vector<PackageRecord> packages;  // entries 0 .. package_count - 1
    std::int32_t package_count = 0;
    std::vector<FileRecord> files;        // entries 0 .. file_count - 1
    std::int32_t file_count = 0;
    std::unique_ptr<CatalogText> stream;  // open from the header to the file table
};

// Opens catalog.catalog_name (or its case-insensitive twin); false if it cannot.
bool open_catalog(Catalog& catalog);
// Gives the catalog its bytes, read from a disk image or an archive.
void open_catalog_text(Catalog& catalog, std::string text);
// The three reading steps, in this order, on the open stream.
void parse_catalog_header(Catalog& catalog);
// `at_capacity` is set when the count is exactly 15 (a warning, shown before
// the package lines are read, then loading goes on).
std::optional<CatalogProblem> parse_package_table(Catalog& catalog, bool& at_capacity);
// Reads the file lines to the end and closes the stream.
std::optional<CatalogProblem> parse_file_table(Catalog& catalog);

/*
 * Builds kit fixtures for tests in memory and then on disk. stored_kit turns the test's header,
 * packages and files into a Catalog: it resolves sum-of-files package sizes, packs each file's
 * bytes right after the previous file's, and records where each file starts. The catalog text
 * comes from the real formatter. write_kit lays the result out as CATALOG.DAT plus numbered volume
 * files. Every number that goes into the catalog passes through a 32-bit range check, so an
 * oversized value throws instead of wrapping.
 */
#include "tests/support/kit.h"

#include <stdexcept>

#include "kit/catalog_writer.h"

#include "tests/support/run.h"
#include "tests/support/tempdir.h"

namespace testing_support {

namespace {

// The catalog's numbers are 32-bit; a fixture that needs a larger one writes
// its line by hand.
std::int32_t catalog_number(std::int64_t value) {
    if (value < INT32_MIN || value > INT32_MAX)
        throw std::out_of_range(std::to_string(value) + " does not fit a catalog number");
    return static_cast<std::int32_t>(value);
}

CatalogHeader catalog_header_of(const KitHeader& h) {
    CatalogHeader header;
    header.type = h.type;
    header.licensee = h.licensee;
    header.kit = h.kit;
    header.volume_prefix = h.volume_prefix;
    // Fixed at 1 for every kit these helpers make.
    header.number = 1;
    return header;
}

}  // namespace

std::string catalog_header(const KitHeader& h) { return format_catalog_header(catalog_header_of(h), LineEnd::lf); }

StoredKit stored_kit(const KitHeader& header, const std::vector<KitPackage>& packages,
                     const std::vector<KitFile>& files, std::size_t volume_size) {
    Catalog catalog;
    catalog.header = catalog_header_of(header);
    for (std::size_t p = 0; p < packages.size(); ++p) {
        std::int64_t size = packages[p].size;
        // Sums the installed sizes (data, not stored bytes) of the files whose package index
        // equals p; for example, files of 3 and 5 bytes in package 0 give 8.
        if (size == kSumOfFiles) {
            size = 0;
            for (const KitFile& f : files)
                if (f.package == static_cast<int>(p)) size += static_cast<std::int64_t>(f.data.size());
        }
        catalog.packages.push_back({.name = packages[p].name,
                                    .path = packages[p].path + "/",
                                    .size = catalog_number(size),
                                    .selected = packages[p].selected});
    }
    StoredKit kit;
    kit.volumes.emplace_back();
    for (const KitFile& f : files) {
        // A full volume is closed before the file starts, so no file records an offset equal to
        // volume_size; with volume_size 4, a 4-byte first file fills volume 1 and the next file
        // starts at disk 2, offset 0.
        if (kit.volumes.back().size() == volume_size) kit.volumes.emplace_back();
        // Disks are numbered from 1: the count of volumes so far.
        const auto disk = static_cast<std::int64_t>(kit.volumes.size());
        const auto offset = static_cast<std::int64_t>(kit.volumes.back().size());
        const std::string& bytes = f.compressed ? f.stored : f.data;
        for (char c : bytes) {
            // A file may run on across volumes; only its starting disk and offset go into the
            // catalog.
            if (kit.volumes.back().size() == volume_size) kit.volumes.emplace_back();
            kit.volumes.back() += c;
        }
        catalog.files.push_back({.package = f.package,
                                 .name = f.name,
                                 .compressed = f.compressed,
                                 .output_size = catalog_number(static_cast<std::int64_t>(f.data.size())),
                                 .stored_size = catalog_number(static_cast<std::int64_t>(bytes.size())),
                                 .disk = catalog_number(disk),
                                 .offset = catalog_number(offset),
                                 .spare = 0});
    }
    kit.catalog = format_catalog(catalog, LineEnd::lf);
    return kit;
}

void write_kit(const std::string& dir, const StoredKit& kit, const std::string& volume_prefix) {
    // Volumes are named prefix + 1-based number + ".DAT", such as VOL1.DAT; this prefix is passed
    // separately from the header's, so callers keep the two equal.
    write_file(dir + "/CATALOG.DAT", kit.catalog);
    for (std::size_t i = 0; i < kit.volumes.size(); ++i)
        write_file(dir + "/" + volume_prefix + std::to_string(i + 1) + ".DAT", kit.volumes[i]);
}

std::string make_demo_kit(const std::string& dir) {
    const RunResult r = run({"/bin/bash", DEMO_MAKE_KIT, KITTOOL_BIN, dir}, "");
    // Status is -1 when the script was killed by a signal.
    return r.status == 0 ? std::string() : "demo/make-kit.sh failed (" + std::to_string(r.status) + "): " + r.err;
}

}  // namespace testing_support

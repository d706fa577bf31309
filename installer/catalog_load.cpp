#include "installer/catalog_load.h"

#include <cerrno>

#include "installer/catalog_messages.h"
#include "installer/fatal.h"
#include "installer/terminal_notes.h"
#include "kit/checksum_manifest.h"
#include "kit/extents.h"

namespace {

// Every catalog problem ends the run with its message, in the dialogue language.
[[noreturn]] void die(InstallState& st, const CatalogProblem& p) {
    const MsgKey key = message_key(p.code);
    switch (p.code) {
        case CatalogError::too_many_packages:
        case CatalogError::too_many_files:
            fatal(st.con, key, p.number, p.capacity);
        case CatalogError::bad_package_number:
            fatal(st.con, key, p.number);
        case CatalogError::no_package_count:
        case CatalogError::no_packages:
            fatal(st.con, key);
        default:
            // The others name the catalog.
            fatal(st.con, key, st.catalog.catalog_name.c_str());
    }
}

// The kit's SHA256.SUM, beside the catalog: every file is checked against
// it before it takes its name. One that is there and cannot be read ends
// the run: the kit would go in unchecked.
void read_manifest(InstallState& st) {
    const ChecksumFile sums = read_checksum_file(".");
    if (!sums.present) return;
    if (!sums.unreadable.empty())
        fatal_noted(st.con, kNoteCannotRead, kChecksumName, sums.unreadable, MSG_CANNOT_READ_VOLUME, kChecksumName);
    // The manifest lists the files by the kit's own package paths, whatever
    // paths the user has chosen since.
    ChecksumIndex index(sums.manifest.entries);
    for (const FileRecord& file : st.catalog.files) {
        const ChecksumLine* line =
            index.take(installed_path(st.kit_paths[static_cast<std::size_t>(file.package)], file.name));
        st.digests.push_back(line != nullptr ? line->digest : std::string());
    }
}

}  // namespace

void read_catalog_header(InstallState& st) {
    // A missing catalog is never fatal: the user may still put disk 1 in.
    // Without a terminal the script's keys run out, which ends the run.
    while (!open_catalog(st.catalog)) {
        // A catalog that is there and cannot be read is no disk to put in:
        // a directory, or a FIFO or a device, refused before any read.
        if (errno != ENOENT && errno != ENOTDIR) {
            const int error = errno;
            fatal_noted(st.con, kNoteCannotRead, st.catalog.catalog_name, st.con.reason(error), MSG_CANNOT_OPEN,
                        st.catalog.catalog_name.c_str());
        }
        st.con.say(MSG_CANNOT_OPEN, st.catalog.catalog_name.c_str());
        st.con.disk_request(1, st.catalog.catalog_name);
    }
    parse_catalog_header(st.catalog);
}

void read_package_table(InstallState& st) {
    bool at_capacity = false;
    std::optional<CatalogProblem> p = parse_package_table(st.catalog, at_capacity);
    // The warning stands before anything the package lines may bring.
    if (at_capacity) st.con.say(MSG_PACKAGES_AT_CAPACITY, kMaxPackages, kMaxPackages);
    if (p) die(st, *p);
    for (const PackageRecord& package : st.catalog.packages) st.kit_paths.push_back(package.path);
}

void read_file_table(InstallState& st) {
    std::optional<CatalogProblem> p = parse_file_table(st.catalog);
    if (p) die(st, *p);
    st.disk_requests.volume_count = volume_count(st.catalog.files);
    st.disk_requests.prefix = st.catalog.header.volume_prefix;
    read_manifest(st);
}

// The catalog reader on arbitrary bytes: whatever CATALOG.DAT holds, reading
// it ends with a loaded catalog that keeps every limit, or with one of the
// catalog's own problems, and never reads or writes out of bounds.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <sys/mman.h>
#include <unistd.h>

#include "fuzz/check.h"
#include "installer/catalog_messages.h"
#include "kit/catalog.h"
#include "kit/fs.h"

using fuzzcheck::expect;

namespace {

// The catalog lives in an anonymous memory file, opened by the reader
// through its /proc name like any other file; nothing touches the disk.
int catalog_fd() {
    // Made once and kept for every input, so the descriptor, and with it the /proc name the reader
    // opens, stays the same from run to run.
    static const int fd = ::memfd_create("CATALOG.DAT", 0);
    return fd;
}

void store(const std::uint8_t* data, std::size_t size) {
    int fd = catalog_fd();
    expect(fd >= 0, "no memory file");
    // Emptied first: a short input would otherwise leave the tail of a longer earlier one behind
    // it, and the reader would see both.
    expect(::ftruncate(fd, 0) == 0, "truncate failed");
    std::size_t done = 0;
    while (done < size) {
        // A write may take fewer bytes than asked, so the loop resumes at `done`. The explicit
        // offset means the descriptor's own position plays no part.
        ssize_t n = ::pwrite(fd, data + done, size - done, static_cast<off_t>(done));
        expect(n > 0, "write failed");
        done += static_cast<std::size_t>(n);
    }
}

// A name that starts at a separator or climbs above where it starts.
bool leaves_its_directory(std::string_view name) {
    // An empty name counts as leaving too, and so does one that starts at a separator.
    if (name.empty() || fsys::is_separator(name.front())) return true;
    int depth = 0;
    std::size_t start = 0;
    for (;;) {
        std::size_t end = start;
        while (end < name.size() && !fsys::is_separator(name[end])) ++end;
        std::string_view part = name.substr(start, end - start);
        // `depth` counts levels below the start. Empty parts (from doubled or trailing separators)
        // and "." leave it as it is. For "a/../../b" the depth runs 1, 0, -1, so the name leaves.
        if (part == "..") --depth;
        else if (!part.empty() && part != ".") ++depth;
        // Checked after every part, so a climb that comes back later still counts: "../a" is
        // caught at its first part.
        if (depth < 0) return true;
        if (end == name.size()) return false;
        start = end + 1;
    }
}

// The messages a malformed catalog may end in. Any other key means the reader blamed something
// other than the catalog.
bool is_catalog_problem(MsgKey key) {
    switch (key) {
        case MSG_UNEXPECTED_EOF:
        case MSG_NO_PACKAGE_COUNT:
        case MSG_TOO_MANY_PACKAGES:
        case MSG_NO_PACKAGES:
        case MSG_BAD_PACKAGE_LINE:
        case MSG_BAD_FILE_LINE:
        case MSG_TOO_MANY_FILES:
        case MSG_BAD_PACKAGE_NUMBER:
        case MSG_CANNOT_CLOSE:
        case MSG_CANNOT_READ_VOLUME:
            return true;
        default:
            return false;
    }
}

void check_problem(const CatalogProblem& p, const Catalog& catalog) {
    expect(is_catalog_problem(message_key(p.code)), "a problem that is not the catalog's");
    // Both languages are checked. A leftover %s or %d means a placeholder in the text was never
    // filled.
    for (Language language : {English, French}) {
        std::string text = describe(p, catalog, language);
        expect(!text.empty(), "a problem with no text");
        expect(text.find("%s") == std::string::npos && text.find("%d") == std::string::npos,
               "a problem's text left unformatted");
    }
}

void check_header(const CatalogHeader& h) {
    expect(h.type.size() <= kTypeWidth && h.licensee.size() <= kLicenseeWidth && h.kit.size() <= kKitWidth &&
               h.volume_prefix.size() <= kPrefixWidth,
           "a header field wider than its line");
    expect(h.volume_prefix.find(' ') == std::string::npos, "a blank in the volume prefix");
    for (const std::string* field : {&h.type, &h.licensee, &h.kit, &h.volume_prefix})
        expect(field->find('\0') == std::string::npos, "a NUL in a header field");
}

void check_packages(const Catalog& c) {
    expect(c.package_count >= 1 && c.package_count <= kMaxPackages, "package count out of range");
    expect(c.packages.size() == static_cast<std::size_t>(c.package_count), "package table and count disagree");
    for (const PackageRecord& p : c.packages) {
        expect(!p.name.empty() && p.name.size() <= kMaxPackageName, "package name out of bounds");
        // A path needs at least one character before its closing '/', which is why it may run one
        // past kMaxPackagePath.
        expect(p.path.size() >= 2 && p.path.size() <= kMaxPackagePath + 1 && p.path.back() == '/',
               "package path out of bounds");
    }
}

void check_files(const Catalog& c) {
    expect(c.file_count >= 0 && c.file_count <= kMaxFiles, "file count out of range");
    expect(c.files.size() == static_cast<std::size_t>(c.file_count), "file table and count disagree");
    // Once the file table has been read without a problem, the stream must have been closed.
    expect(!c.stream, "catalog left open");
    for (const FileRecord& f : c.files) {
        expect(f.package >= 0 && f.package < c.package_count, "file of no package");
        expect(!f.name.empty() && f.name.size() <= kMaxFileName, "file name out of bounds");
        expect(f.name.find('\0') == std::string::npos, "a NUL in a file name");
        expect(!leaves_its_directory(f.name), "a file name that leaves its package");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    store(data, size);
    Catalog catalog;
    // The reader gets a path, not a descriptor, and opens it as it would a file on disk.
    catalog.catalog_name = "/proc/self/fd/" + std::to_string(catalog_fd());
    expect(open_catalog(catalog), "the catalog does not open");
    // The header yields no problem of its own. Its fields must keep their widths whatever bytes
    // they came from.
    parse_catalog_header(catalog);
    check_header(catalog.header);

    bool at_capacity = false;
    // A problem ends the run, so the tables after it are never read or checked.
    if (std::optional<CatalogProblem> p = parse_package_table(catalog, at_capacity)) {
        check_problem(*p, catalog);
        return 0;
    }
    // The warning must be raised at exactly kMaxPackages packages, not only when the table goes
    // beyond it.
    expect(at_capacity == (catalog.package_count == kMaxPackages), "capacity warning wrong");
    check_packages(catalog);

    if (std::optional<CatalogProblem> p = parse_file_table(catalog)) {
        check_problem(*p, catalog);
        return 0;
    }
    // Reached only when both tables parsed, so every file's package index refers to a package
    // already checked.
    check_files(catalog);
    return 0;
}

// The kit's checksum manifest, SHA256.SUM beside the catalog: one line per
// file of the catalog, in catalog order, in the format of sha256sum (64
// lowercase hex digits, two blanks, the path), so that after an install
// with the default paths `cd DEST && sha256sum -c KIT/SHA256.SUM` checks
// every installed file. The kit tool writes it and checks kits against it;
// the installer checks every file it installs against it when a kit has one.
#pragma once

#include <cstddef>
#include <deque>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "kit/catalog.h"

// Hex digits of a SHA-256 digest.
inline constexpr std::size_t kSha256HexLength = 64;

inline constexpr char kChecksumName[] = "SHA256.SUM";

// Where the installer puts a file below the destination when its package
// keeps its default path: the package path without its leading separators,
// "/", the file name; every "\" as "/", the code page 850 bytes as UTF-8.
std::string installed_path(std::string_view package_path, std::string_view file_name);
// The same for a file of the catalog.
std::string installed_path(const Catalog& catalog, const FileRecord& file);

struct ChecksumLine {
    std::size_t line = 0;  // from 1
    std::string digest;    // 64 lowercase hex digits
    std::string path;
};

struct ChecksumManifest {
    std::vector<ChecksumLine> entries;
    std::vector<std::size_t> malformed;  // numbers of the lines that are not checksum lines
};

// What is said of a malformed line.
inline constexpr char kNotAChecksumLine[] = "not a checksum line (64 hex digits, two blanks, a path)";

// The lines of a manifest by path, each to be taken once: the k-th file of
// the catalog with a path is checked against the k-th line with that path.
class ChecksumIndex {
public:
    explicit ChecksumIndex(const std::vector<ChecksumLine>& entries);
    // The first line for `path` not yet taken, or nullptr.
    const ChecksumLine* take(const std::string& path);
    // The lines never taken, in manifest order.
    std::vector<const ChecksumLine*> untaken() const;

private:
    const std::vector<ChecksumLine>& entries_;
    std::map<std::string, std::deque<std::size_t>> waiting_;  // path: indexes into entries_, in order
};

// Reads a manifest as sha256sum -c does: "HEX  PATH" or "HEX *PATH", hex in
// either case, a line starting with "\" with "\\", "\n" and "\r" escaped
// in its path, "#" lines ignored, LF or CR LF line ends.
ChecksumManifest parse_checksums(std::string_view text);

// No manifest of a catalog's at most 500 files comes near this: a line holds
// a digest and a path of at most a few hundred bytes.
inline constexpr std::size_t kMaxManifestSize = 1 << 20;

// The kit's SHA256.SUM (its name in any case), if it has one.
struct ChecksumFile {
    bool present = false;
    std::string unreadable;  // why it cannot be read, when it cannot
    ChecksumManifest manifest;
};
// A manifest that is not a regular file (a directory, a device) is
// unreadable, with the reason; a FIFO is read as a stream.
ChecksumFile read_checksum_file(const std::string& kit_directory);

// The line of every file of the catalog, in catalog order, taken from
// `index` by the file's installed path; nullptr for a file it does not list.
std::vector<const ChecksumLine*> lines_of_files(const Catalog& catalog, ChecksumIndex& index);

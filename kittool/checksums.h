// The kit's checksum manifest, SHA256.SUM beside the catalog: one line per
// file of the catalog, in catalog order, in the format of sha256sum (64
// lowercase hex digits, two blanks, the path), so that after an install
// with the default paths `cd DEST && sha256sum -c KIT/SHA256.SUM` checks
// every installed file. `kittool build` writes it; `kittool verify` checks
// the kit against it and `kittool extract` every file it installs. The
// installer never reads it.
#pragma once

#include <cstddef>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "kit/catalog.h"
#include "kittool/sha256.h"

namespace kittool {

inline constexpr char kChecksumName[] = "SHA256.SUM";

// Where the installer puts a file below the destination when its package
// keeps its default path: the package path without its leading separators,
// "/", the file name; every "\" as "/", the code page 850 bytes as UTF-8.
std::string installed_path(std::string_view package_path, std::string_view file_name);
// The same for a file of the catalog.
std::string installed_path(const Catalog& catalog, const FileRecord& file);

// The build's read buffer for source files, which keeps the SHA-256 of the
// file read through it. Each piece is hashed on a thread of the buffer's own
// while the build compresses or stores the same bytes, so the digest costs
// the build no time where a second core is free.
class SourceBuffer {
public:
    explicit SourceBuffer(std::size_t size);
    ~SourceBuffer();
    SourceBuffer(const SourceBuffer&) = delete;
    SourceBuffer& operator=(const SourceBuffer&) = delete;

    std::size_t size() const { return bytes_.size(); }
    // Where the next piece of the file is read to, once the last piece is
    // hashed.
    std::uint8_t* room();
    // The piece just read, for the build to use while it is hashed.
    const std::uint8_t* data() const { return bytes_.data(); }
    // A file starts: its digest starts afresh.
    void start();
    // `n` bytes of the file were read into room().
    void take(std::size_t n);
    // The digest of the file read since start().
    std::string digest();

private:
    // Waits until the thread is done with the piece it was given.
    void wait_idle(std::unique_lock<std::mutex>& lock);
    void hash_pieces();  // the thread

    std::vector<std::uint8_t> bytes_;
    Sha256 digest_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t piece_ = 0;  // bytes of bytes_ to hash
    bool busy_ = false;      // the thread has a piece
    bool stop_ = false;      // the buffer goes
    std::exception_ptr failed_;
    std::thread thread_;     // last: started once the rest is ready
};

// The manifest of a kit being built, line by line.
class ChecksumWriter {
public:
    void add(std::string_view package_path, std::string_view file_name, const std::string& digest);
    // Writes DIRECTORY/SHA256.SUM; false when it cannot, leaving no part of it.
    bool write(const std::string& directory) const;

private:
    std::string text_;
};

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
ChecksumFile read_checksum_file(const std::string& kit_directory);

// The line of every file of the catalog, in catalog order, taken from
// `index` by the file's installed path; nullptr for a file it does not list.
std::vector<const ChecksumLine*> lines_of_files(const Catalog& catalog, ChecksumIndex& index);

}  // namespace kittool

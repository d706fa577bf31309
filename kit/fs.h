// The file-system layer: the calls the installer and the kit tool make to
// the operating system's files (files they write go through the safe
// writes of kit/safe_write.h). Every name given here is a system name and
// is handed to the system exactly as given: a kit's names (code page 850,
// "\" between directories) are converted once, where they enter a program
// (kit_path_to_system in kit/codepage.h), so that a name that was examined
// is byte for byte the name that gets written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

#include "kit/bytesink.h"

namespace fsys {

// The longest path the installer handles (a 128-byte buffer and its terminator).
inline constexpr std::size_t kMaxPath = 127;

inline bool is_separator(char c) { return c == '/' || c == '\\'; }

enum class NameStatus { absent, directory, other };
// What the name leads to, links followed: a link to a directory is a
// directory, a dangling link is absent.
NameStatus status_of(std::string_view path);
// What stands at the name itself, a link not followed: any link is other.
NameStatus entry_status_of(std::string_view path);

// As status_of and entry_status_of, with the system's reason in `error`
// when the name cannot be looked at (ENOENT: nothing is there); 0 when it
// can.
NameStatus status_of(std::string_view path, int& error);
NameStatus entry_status_of(std::string_view path, int& error);
// The name leads to a regular file, links followed.
bool is_regular_file(std::string_view path);
// The size of what the name leads to; -1 when it cannot be looked at.
std::int64_t file_size(std::string_view path);
// The device that holds what the name leads to; none when it cannot be
// looked at.
std::optional<dev_t> device_of(std::string_view path);
// Whether the real user may use the name for `mode` (R_OK, W_OK, X_OK
// together, or F_OK), as access(2) says; errno tells why not.
bool may_access(std::string_view path, int mode);

// Room on the file system that holds a name.
struct FileSystemSpace {
    std::int64_t block = 0;  // the unit its files take room in
    std::int64_t free = 0;   // bytes free to a user without privileges
};
// None when the file system cannot be asked.
std::optional<FileSystemSpace> space_of(std::string_view path);

// The name leads to a FIFO, links followed: looked at without opening it,
// since opening one waits for its writer and closing it again would cut
// the writer off.
bool is_fifo(std::string_view path);

bool make_directory(std::string_view path);

// What stands at a name, a link not followed: what an installation's
// record keeps of each file to see later whether it may have changed.
struct EntryStat {
    bool exists = false;
    bool regular = false;       // a plain file, not a link, a directory or a device
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t mtime_ns = 0;  // since the epoch
    std::int64_t ctime_ns = 0;
    unsigned mode = 0;          // the permission bits
    int error = 0;              // errno when it could not be looked at; ENOENT when nothing stands there
};
EntryStat stat_entry(std::string_view path);
// The same for the name `name` in the directory open as `dir`.
EntryStat stat_entry_at(int dir, const std::string& name);

// `path` as an absolute name: the longest part of it that exists with its
// links resolved, and the rest as written, "." and ".." taken lexically.
std::string absolute_name(std::string_view path);

// The names in the directory `path` ("." and ".." left out), in no order.
// False (errno) when it cannot be read.
bool list_directory(std::string_view path, std::vector<std::string>& names);

// Kits copied from DOS disks often carry their names in another case. The
// name itself when it exists; otherwise the one entry of its directory whose
// name matches it without regard to case; otherwise the name unchanged.
std::string resolve_case(std::string_view name);

// Writes `size` bytes to the descriptor `fd`, again after an interrupted or
// short write; false (errno tells why) when a write fails or writes
// nothing. `done` is the bytes written either way.
bool write_all(int fd, const std::uint8_t* data, std::size_t size, std::size_t& done);

// Copies up to `n` bytes from the descriptor `in` to the descriptor `out`
// inside the kernel: from `*offset` (which moves on) when `offset` is given,
// else from `in`'s own position. The bytes copied, fewer when `in` ends or
// a write fails part way; -1 when nothing could be copied (errno tells why:
// EXDEV, EINVAL or EOPNOTSUPP when the system cannot copy between the two).
std::int64_t copy_in_kernel(int in, std::int64_t* offset, int out, std::int64_t n);

// A file open for reading, closed when the object goes.
class InputFile {
public:
    InputFile() = default;
    ~InputFile() { close(); }
    InputFile(InputFile&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    InputFile& operator=(InputFile&& other) noexcept;
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    // Opens the name, or its case-insensitive twin.
    bool open(std::string_view name);
    // Opens exactly the name, never a twin, and never through a link.
    bool open_exactly(std::string_view name);
    // A document read whole (a kit's catalog or manifest, a receipt), by
    // the name or its twin (open_document) or exactly (never through a
    // link): only a regular file. It is opened without waiting and looked
    // at before any read, so that a FIFO (which would wait for a writer
    // forever) or a device is refused at once: false with errno EISDIR
    // for a directory, ENODEV for anything else that is no regular file.
    bool open_document(std::string_view name);
    bool open_document_exactly(std::string_view name);
    // The same for the name `name` in the directory open as `dir`, never
    // through a link.
    bool open_document_at(int dir, const std::string& name);
    bool is_open() const { return fd_ >= 0; }
    // Bytes read (0 at the end), or -1 when the read fails.
    long read(void* buffer, std::size_t size);
    bool seek(std::int64_t offset);
    // False when closing fails.
    bool close();
    int fd() const { return fd_; }

private:
    bool keep_if_regular();
    int fd_ = -1;
};

// A refusal of open_document in words: "not a regular file" for ENODEV,
// else the system's text.
std::string document_refusal(int error);

// Flushes the file system that holds `path` to the disk. False (errno) when
// it cannot.
bool sync_file_system(const std::string& path);
// Flushes the entries of the directory `dir` (names made, renamed or
// removed in it) to the disk. False (errno) when it cannot.
bool sync_directory(const std::string& dir);

}  // namespace fsys

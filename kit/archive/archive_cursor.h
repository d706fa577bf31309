// Reading an archive through libarchive, front to back: the handle on the
// formats a kit comes packed in, and the one read position that every file
// of an archive shares.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

struct archive;

struct ArchiveFree {
    void operator()(archive* a) const;
};
using ArchiveHandle = std::unique_ptr<archive, ArchiveFree>;

// The bytes libarchive is asked for at a time.
inline constexpr std::size_t kArchiveBlock = 65536;

// The archive `path`, open for reading; nullptr when libarchive cannot
// open it at all.
ArchiveHandle open_archive(const std::string& path);

// The same, reading the file in small steps: libarchive unpacks at each
// step about as much as the bytes it has at hand allow, so a look at the
// first bytes of each member (the index of an archive of disk images)
// unpacks little more than those bytes.
ArchiveHandle open_archive_in_steps(const std::string& path);

// libarchive's words for the last failure of `a`.
std::string archive_error_of(archive* a);

// A read position in an archive: it moves forward, and goes back only by
// reading the archive again from its start.
class ArchiveCursor {
public:
    explicit ArchiveCursor(std::string path) : path_(std::move(path)) {}

    // Makes the next read return the bytes of `member` (from 0, counting
    // every header) from `offset` on. False (errno EIO, the reason in
    // error()) when that cannot be reached.
    bool go_to(long member, std::int64_t offset);
    bool at(long member, std::int64_t offset) const { return a_ && member_ == member && at_ == offset; }
    // Bytes of the current member: the number read, 0 at its end, -1 when
    // the read fails (errno EIO, the reason in error()).
    long read(std::uint8_t* buffer, std::size_t n);
    // The next block of the current member where libarchive holds it
    // (valid until the next call), its length and where in the member it
    // starts: past the end of the last where the member has a hole, which
    // reads as zeros (a block may be empty, to mark a hole at the end).
    // 1 for a block, 0 at the member's end, -1 when the read fails (errno
    // EIO, the reason in error()). Not to be mixed with read() in a member.
    int read_in_place(const std::uint8_t*& bytes, std::size_t& n, std::int64_t& offset);

    const std::string& error() const { return error_; }

private:
    bool failed();

    std::string path_;
    ArchiveHandle a_;
    long member_ = -1;      // the member whose header was read last
    std::int64_t at_ = 0;   // bytes of its data read
    std::string error_;
    std::array<std::uint8_t, kArchiveBlock> scratch_{};
};

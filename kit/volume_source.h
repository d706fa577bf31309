// Where the kit tool finds volume files besides plain folders: each source
// (a folder, a FAT disk image, an archive) hands out the files it holds by
// name, compared without regard to case as DOS names are, and each such file
// is read through one small stream. The installer never takes this road: it
// reads its volumes from folders through the volume set's own files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// One file of a source, open for reading.
class VolumeStream {
public:
    virtual ~VolumeStream() = default;
    // One read of at most `wanted` bytes: the bytes read, 0 at the end, -1
    // when the read fails (errno tells why).
    virtual long read(std::uint8_t* buffer, std::size_t wanted) = 0;
    // Moves the read position; a position past the end makes the next read
    // return nothing. False when the position cannot be reached.
    virtual bool seek(std::int64_t offset) = 0;
    // The file's size in bytes, -1 when it cannot be known without reading it.
    virtual std::int64_t size() const = 0;
    // The descriptor of a plain file, so its bytes may be copied inside the
    // kernel; -1 for a file inside an image or an archive.
    virtual int fd() const { return -1; }
    // Copies up to `n` bytes from the read position to the descriptor `out`
    // without a reader's buffer between: inside the kernel for a file that
    // lies in a plain file of its own or in runs of one (a raw image's
    // clusters), straight from memory for an image held there. The bytes
    // copied, fewer when the file ends or a write fails part way; -1 when
    // these bytes cannot be copied so at all (errno tells why), and they
    // must be read.
    virtual std::int64_t copy_to(int out, std::int64_t n);
    // Words for the last failed read where errno alone says too little (an
    // archive's own reason: a bad checksum, a damaged stream); "" otherwise.
    virtual std::string failure() const { return {}; }
};

// A file that a source holds.
struct SourceFile {
    std::unique_ptr<VolumeStream> stream;  // nullptr when there is no such file, or it cannot be opened
    int error = 0;                         // why not: ENOENT when there is none
    std::string where;                     // where it was found, for messages ("disks/DISK2.IMG:VOL2.DAT")
    std::string image_form;                // the form of the disk image it is in ("raw", "TeleDisk"); "" when in none
};

class VolumeSource {
public:
    virtual ~VolumeSource() = default;
    // The `nth` file (from 0) this source holds by the name `name`, in the
    // source's own order: a folder's own file first, then the files of its
    // images; an image's root folder first, then its subfolders; an archive
    // in the order of its members. Names are compared without regard to case.
    virtual SourceFile open(std::string_view name, int nth) = 0;
    // The source as it was given.
    virtual const std::string& label() const = 0;
};

using VolumeSources = std::vector<std::unique_ptr<VolumeSource>>;

// The file name at the end of a path ("/" or "\" separated).
std::string_view base_name(std::string_view path);
// Two names equal without regard to case (ASCII letters).
bool same_name(std::string_view a, std::string_view b);

// The volume files of a kit, read by the install rules: one volume open at a
// time, a file's stored bytes reached by seeking, and where a read returns
// nothing the bytes go on at byte 0 of the volume with the next number.
// Volumes are never measured in advance; their ends are known only by such
// reads. What happens when a volume cannot be opened is the caller's: the
// installer asks for the disk, the kit tool reports the reason.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kit/fs.h"
#include "kit/volume_source.h"

// "%s%d.DAT": a volume file's name, from the catalog's volume prefix and the
// disk number.
std::string volume_name(const std::string& prefix, std::int32_t disk);

// Why the open file `fd` cannot be a volume: 0 for a regular file or a FIFO
// (read as a stream), EISDIR for a directory, ENODEV for a device or
// anything else.
int volume_file_error(int fd);

// Asked each time a volume cannot be opened.
class VolumeOpener {
public:
    virtual ~VolumeOpener() = default;
    // Attempt `attempt` (counted from 1) to open volume `disk`, named `name`,
    // has failed with the system's error `error`. True: try again; false:
    // give up, and the read that needed the volume fails.
    virtual bool open_failed(std::int32_t disk, const std::string& name, int attempt, int error) = 0;
};

class VolumeSet {
public:
    // Volume files are looked for in each of `directories` in turn ("" is the
    // current directory), by the name or its twin in another case.
    VolumeSet(std::string prefix, std::vector<std::string> directories, VolumeOpener& opener);
    // Volume files are looked for in each of `sources` in turn (folders,
    // disk images, archives), which must outlive the set.
    VolumeSet(std::string prefix, VolumeSources& sources, VolumeOpener& opener);

    // Makes `disk` the open volume, unless it is already: the open one is
    // closed first. False when the opener gave up.
    bool open(std::int32_t disk);
    // The volume after the open one; false when the opener gave up or no
    // number can follow.
    bool open_next();
    // Seeks the open volume; the outcome does not matter to the install
    // rules (an offset past the end makes the next read return nothing).
    void seek(std::int64_t offset);
    // One read of at most `wanted` bytes from the open volume: the bytes
    // read, 0 at its end, -1 when the read fails (errno tells why).
    long read(std::uint8_t* buffer, std::size_t wanted);
    void close();
    // Bytes of the open volume from the read position to its end, when it is
    // a regular file; -1 when that cannot be known.
    std::int64_t available() const;
    // Copies up to `n` bytes from the read position to the descriptor `out`
    // without the pass's buffer: inside the kernel, or straight from an
    // image held in memory. The bytes copied (fewer when a write failed or
    // the volume ended early), or -1 when these bytes cannot be copied so at
    // all. errno tells why.
    std::int64_t copy_to(int out, std::int64_t n);
    // Closes the open volume and names the volumes anew.
    void set_prefix(std::string prefix);

    std::int32_t current_disk() const { return current_disk_; }
    // Where the next read from the open volume starts.
    std::int64_t position() const { return position_; }
    const std::string& prefix() const { return prefix_; }
    // The open volume's descriptor, -1 when none is open or it lies inside
    // an image or an archive.
    int fd() const { return stream_ ? stream_->fd() : file_.fd(); }
    // The open volume's size, -1 when it cannot be known.
    std::int64_t volume_size() const;
    // The size of volume `disk` where it would be opened, without changing
    // the open volume; -1 when it is not there or is no regular file.
    std::int64_t size_of(std::int32_t disk);
    // Where the open volume was found, when it came from a source.
    const std::string& where() const { return where_; }
    // The system's error of the last failed open or read.
    int last_error() const { return last_error_; }
    // The source's own words for the last failed read, "" when errno says
    // it all (see VolumeStream::failure).
    const std::string& last_failure() const { return last_failure_; }

private:
    std::string prefix_;
    std::vector<std::string> directories_;
    VolumeOpener& opener_;
    std::int32_t current_disk_ = 0;  // 0: none open
    std::int64_t position_ = 0;
    fsys::InputFile file_;
    VolumeSources* sources_ = nullptr;      // when the volumes come from sources
    std::unique_ptr<VolumeStream> stream_;  // the open volume of a source
    std::string where_;
    int last_error_ = 0;
    std::string last_failure_;
    bool unreachable_ = false;  // a stream was asked for bytes already gone by

    bool open_from_sources(const std::string& name, int& first_error);
    long read_raw(std::uint8_t* buffer, std::size_t wanted);
};

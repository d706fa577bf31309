// Lays the stored bytes of a kit's files back to back into volume files of a
// fixed size, named as the volume set names them (kit/volume_set.h), with
// disks from 1; a file's bytes go on at byte 0 of the next volume where one
// is full, the very step the volume set takes when it reads them.
#pragma once

#include <cstdint>
#include <exception>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "kit/bytesink.h"

// A 1.44 MB diskette.
inline constexpr std::int64_t kDefaultVolumeSize = 1457664;

// A volume file that could not be created or written. Thrown by the writer,
// and so out of a compressor writing into a VolumeSink, for the front end to
// put into words.
class VolumeWriteError : public std::exception {
public:
    enum class Kind { cannot_create, cannot_write };
    VolumeWriteError(Kind kind, std::string path) : kind_(kind), path_(std::move(path)) {}
    Kind kind() const { return kind_; }
    const std::string& path() const { return path_; }
    const char* what() const noexcept override { return "a volume file cannot be written"; }

private:
    Kind kind_;
    std::string path_;
};

struct VolumePosition {
    int disk = 1;
    std::int64_t offset = 0;
};

class VolumeWriter {
public:
    // Volume 1 may be given less room than the others (`first_volume_size`,
    // 0: the same), for the files that go on disk 1 beside it.
    VolumeWriter(std::string directory, std::string prefix, std::int64_t volume_size,
                 std::int64_t first_volume_size = 0);

    // Where the next file begins. A file with bytes never begins at the very
    // end of a full volume; an empty one stays where the last bytes ended, so
    // it never names a volume that does not exist. Only whether it has bytes
    // matters, so a compressed file can be placed before its size is known.
    VolumePosition start_file(bool has_bytes);
    // Appends stored bytes, opening further volumes as they fill; throws
    // VolumeWriteError when a volume cannot be written.
    void write(const std::uint8_t* data, std::size_t n);
    // Closes the last volume; volume 1 exists even for a kit without bytes.
    void finish();
    // Removes every volume file written, after a failed build.
    void discard();

    int volumes() const { return disk_; }

private:
    void open_next();
    std::int64_t room_of_current() const;  // the size of the volume open now

    std::string directory_;
    std::string prefix_;
    std::int64_t volume_size_;
    std::int64_t first_volume_size_;
    int disk_ = 0;                 // the volume open now, 0 before the first
    std::int64_t used_ = 0;        // bytes in it
    std::ofstream file_;
    std::vector<std::string> written_;
};

namespace volume_sink_detail {
// Held in a base class so the buffer exists before ByteSink is given it.
struct Storage {
    static constexpr std::size_t kBufferSize = 256 * 1024;
    std::vector<std::uint8_t> buffer = std::vector<std::uint8_t>(kBufferSize);
};
}  // namespace volume_sink_detail

// Streams a compressor's output straight into the volumes, counting it for the
// file's catalog line; nothing of the file is held whole. A volume that cannot
// be written throws VolumeWriteError out of the compressor's call.
class VolumeSink : private volume_sink_detail::Storage, public ByteSink {
public:
    explicit VolumeSink(VolumeWriter& volumes) : Storage(), ByteSink(buffer.data(), buffer.size()), volumes_(volumes) {}

    bool flush() override {
        volumes_.write(data(), pending());
        count_ += static_cast<std::int64_t>(pending());
        reset();
        return true;
    }
    // Bytes written so far, all of them handed to the volumes.
    std::int64_t count() {
        flush();
        return count_;
    }

private:
    VolumeWriter& volumes_;
    std::int64_t count_ = 0;
};

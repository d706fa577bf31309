// One file of a kit from its stored bytes to its output: position in the
// volume set, read the stored bytes in chunks across volume ends, copy them
// or expand them, and count what was written. Every front end (the
// installer's dialogue, the kit tool's verify and extract) runs files
// through here and only says what the events mean to its user.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "kit/bytesink.h"
#include "kit/catalog.h"
#include "kit/lzw.h"
#include "kit/volume_set.h"

// Stored bytes pass through one buffer of this size, a chunk at a time.
inline constexpr std::size_t kCopyChunk = 16384;

// Where one file's bytes go.
class FileOutput {
public:
    virtual ~FileOutput() = default;
    // Expanded bytes of a compressed file.
    virtual ByteSink& stream() = 0;
    // A chunk of a stored file: the bytes written, or -1 when nothing could be.
    virtual long write(const std::uint8_t* data, std::size_t n) = 0;
    // The descriptor a stored file is written to, when the pass may copy
    // into it inside the kernel (at its current offset); -1 when not.
    virtual int descriptor() { return -1; }
};

// The moments of the pass a front end may show.
class PassObserver {
public:
    virtual ~PassObserver() = default;
    // The pass over `file` begins: nothing has been opened or read yet.
    virtual void started(const FileRecord& file) { (void)file; }
    // The file's volume is open and its bytes are about to be read; again
    // after a volume change inside the file.
    virtual void status() {}
    // Before each read of a chunk.
    virtual void reading() {}
    // A chunk of `n` bytes was read from `disk` at `offset` (n may be 0 after
    // a volume change onto an empty volume) and is about to be handed on.
    virtual void writing(std::int32_t disk, std::int64_t offset, std::size_t n) {
        (void)disk;
        (void)offset;
        (void)n;
    }
    // Volume `disk` ended after `size` bytes inside the file.
    virtual void volume_ended(std::int32_t disk, std::int64_t size) {
        (void)disk;
        (void)size;
    }
};

enum class PassError {
    none,
    bad_place,           // the file lies before volume 1 or before the start of a volume
    volume_unavailable,  // a volume the file needs could not be opened (the opener gave up)
    no_next_volume,      // a volume ended inside the file and no disk number can follow it
    read_failed,         // a read of the open volume failed
    chain_limit,         // the compressed stream needs more links than the expander allows
    over_limit,          // the compressed stream expands past the catalog's size
    size_mismatch,       // the bytes written differ from the catalog's output size
};

struct PassResult {
    PassError error = PassError::none;
    std::int64_t bytes_read = 0;     // stored bytes read
    std::int64_t bytes_written = 0;  // bytes handed to the output (the expander's count for a compressed file)
    std::int32_t disk = 0;           // the volume the error concerns
};

// A file placed before volume 1 or before a volume's start names no bytes.
bool file_place_valid(const FileRecord& file);

// The pass that reads files: the one buffer every chunk of stored bytes
// passes through, and the expander of compressed files. A front end keeps
// one for its run and runs every file through it.
class FilePass {
public:
    explicit FilePass(std::size_t window_size = kLzwWindowSize) : expander_(window_size) {}

    // Runs `file` through the pass into `out`. The size comparison with the
    // catalog's output size is part of it; whether the output itself was
    // written and closed without error is the output's to say.
    PassResult extract_file(VolumeSet& volumes, const FileRecord& file, FileOutput& out, PassObserver& observer);

private:
    bool copy_in_kernel(VolumeSet& volumes, FileOutput& out, std::int64_t m, PassObserver& observer, PassResult& r);

    std::array<std::uint8_t, kCopyChunk> buffer_;  // a chunk of stored bytes, read and handed on
    LzwExpander expander_;                         // kept from file to file, as the format has it
};

// Follows `file`'s stored bytes over the volumes as extract_file reads them,
// without reading them: the part each volume holds is measured and stepped
// over, and the pass's own step takes the file on to the next volume. So a
// front end that must not start what it cannot finish opens every volume a
// file needs, and learns where its bytes run out, before any is read. The
// observer sees started, status and volume_ended as in the pass; bytes_read
// counts the bytes stepped over. A volume that is not a regular file (a
// pipe) cannot be measured: the walk ends there, without seeking or reading
// it, as if it held the rest, and bytes_read stays short of the stored size.
PassResult walk_file(VolumeSet& volumes, const FileRecord& file, PassObserver& observer);

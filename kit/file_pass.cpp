#include "kit/file_pass.h"

#include <algorithm>
#include <array>
#include <limits>

#include "kit/lzw.h"

namespace {

// The one buffer every chunk of stored bytes passes through.
std::array<std::uint8_t, kCopyChunk> copy_buffer;

PassResult stop(PassResult r, PassError error, std::int32_t disk) {
    r.error = error;
    r.disk = disk;
    return r;
}

}  // namespace

bool file_place_valid(const FileRecord& file) { return file.disk >= 1 && file.offset >= 0; }

PassResult extract_file(VolumeSet& volumes, const FileRecord& file, FileOutput& out, PassObserver& observer) {
    PassResult r;
    observer.started(file);
    if (!file_place_valid(file)) return stop(r, PassError::bad_place, file.disk);
    const bool compressed = file.compressed != 0;
    // The bomb guard: the expander never writes more than the catalog
    // promises, so a hostile stream cannot fill the disk.
    if (compressed) lzexpbfi(file.output_size);

    // The file's volume is opened even when nothing is to be read from it.
    if (file.disk != volumes.current_disk() && !volumes.open(file.disk))
        return stop(r, PassError::volume_unavailable, file.disk);
    observer.status();
    volumes.seek(file.offset);

    while (r.bytes_read < file.stored_size) {
        observer.reading();
        const std::size_t wanted =
            static_cast<std::size_t>(std::min<std::int64_t>(file.stored_size - r.bytes_read, kCopyChunk));
        std::int64_t at = volumes.position();
        long n = volumes.read(copy_buffer.data(), wanted);
        if (n == 0) {
            // The volume ended inside the file: it goes on at byte 0 of the
            // next, whose read is taken as it comes, 0 included.
            const std::int32_t ended = volumes.current_disk();
            observer.volume_ended(ended, at);
            if (!volumes.open_next()) {
                const bool last = ended == std::numeric_limits<std::int32_t>::max();
                return stop(r, last ? PassError::no_next_volume : PassError::volume_unavailable,
                            last ? ended : ended + 1);
            }
            observer.status();
            observer.reading();
            at = 0;
            n = volumes.read(copy_buffer.data(), wanted);
        }
        if (n < 0) return stop(r, PassError::read_failed, volumes.current_disk());
        r.bytes_read += n;
        observer.writing(volumes.current_disk(), at, static_cast<std::size_t>(n));
        if (compressed) {
            const LzwStatus status = lzexpbf(out.stream(), copy_buffer.data(), static_cast<std::size_t>(n));
            r.bytes_written = status.bytes_out;
            if (status.error == LzwError::chain_limit) return stop(r, PassError::chain_limit, 0);
            if (status.error == LzwError::over_limit) return stop(r, PassError::over_limit, 0);
        } else {
            const long w = out.write(copy_buffer.data(), static_cast<std::size_t>(n));
            if (w > 0) r.bytes_written += w;
        }
    }
    if (r.bytes_written != file.output_size) return stop(r, PassError::size_mismatch, 0);
    return r;
}

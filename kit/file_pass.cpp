#include "kit/file_pass.h"

#include <algorithm>
#include <array>
#include <limits>

#include "kit/lzw.h"

namespace {

PassResult stop(PassResult r, PassError error, std::int32_t disk) {
    r.error = error;
    r.disk = disk;
    return r;
}

// The file's start: its volume open (even when nothing is to be read from
// it) and its offset sought. A walk seeks only a volume it can measure: on
// a stream, getting there means reading. False, with the error in `r`, when
// it cannot be.
bool enter(VolumeSet& volumes, const FileRecord& file, PassObserver& observer, PassResult& r, bool walking = false) {
    observer.started(file);
    if (!file_place_valid(file)) {
        r = stop(r, PassError::bad_place, file.disk);
        return false;
    }
    if (file.disk != volumes.current_disk() && !volumes.open(file.disk)) {
        r = stop(r, PassError::volume_unavailable, file.disk);
        return false;
    }
    observer.status();
    if (!walking || volumes.volume_size() >= 0) volumes.seek(file.offset);
    return true;
}

// The open volume ended at `at`, inside the file: the file goes on at byte 0
// of the volume with the next number. False, with the error in `r`, when
// that volume cannot be opened or no number can follow.
bool go_on(VolumeSet& volumes, std::int64_t at, PassObserver& observer, PassResult& r) {
    const std::int32_t ended = volumes.current_disk();
    observer.volume_ended(ended, at);
    if (!volumes.open_next()) {
        const bool last = ended == std::numeric_limits<std::int32_t>::max();
        r = stop(r, last ? PassError::no_next_volume : PassError::volume_unavailable, last ? ended : ended + 1);
        return false;
    }
    observer.status();
    return true;
}

}  // namespace

// Stored bytes that lie in the open volume move inside the kernel (or
// straight from an image held in memory), a span of whole chunks at a time,
// and the observer still sees every chunk the read loop would have made:
// the same labels, the same counts. `m` bytes are at hand in the volume.
// False when the kernel copy is not to be used again for this file (the
// system refuses it, or a write failed part way: the slow loop then meets
// the failure exactly as it would have).
bool FilePass::copy_in_kernel(VolumeSet& volumes, FileOutput& out, std::int64_t m, PassObserver& observer,
                              PassResult& r) {
    constexpr std::int64_t kChunk = static_cast<std::int64_t>(kCopyChunk);
    constexpr std::int64_t kSpan = 64 * kChunk;
    std::int64_t done = 0;
    while (done < m) {
        const std::int64_t at = volumes.position();
        const std::int64_t span = std::min(m - done, kSpan);
        const std::int64_t copied = volumes.copy_to(out.descriptor(), span);
        const std::int64_t whole = copied <= 0 ? 0 : (copied == span ? span : copied - copied % kChunk);
        for (std::int64_t c = 0; c < whole; c += kChunk) {
            const std::int64_t n = std::min(kChunk, whole - c);
            observer.reading();
            r.bytes_read += n;
            observer.writing(volumes.current_disk(), at + c, static_cast<std::size_t>(n));
            r.bytes_written += n;
        }
        done += whole;
        if (copied == span) continue;
        if (copied <= 0) return false;
        // The copy stopped inside a chunk: the chunk is finished by one read
        // of the rest, as the read loop would have read it whole, and the
        // rest of the file goes through the read loop.
        const std::int64_t partial = copied - whole;
        const std::int64_t chunk = std::min(kChunk, m - done);
        observer.reading();
        long n = volumes.read(buffer_.data(), static_cast<std::size_t>(chunk - partial));
        if (n < 0) n = 0;
        r.bytes_read += partial + n;
        observer.writing(volumes.current_disk(), at + whole, static_cast<std::size_t>(partial + n));
        r.bytes_written += partial;
        const long w = n > 0 ? out.write(buffer_.data(), static_cast<std::size_t>(n)) : 0;
        if (w > 0) r.bytes_written += w;
        return false;
    }
    return true;
}

bool file_place_valid(const FileRecord& file) { return file.disk >= 1 && file.offset >= 0; }

PassResult FilePass::extract_file(VolumeSet& volumes, const FileRecord& file, FileOutput& out, PassObserver& observer) {
    PassResult r;
    if (!enter(volumes, file, observer, r)) return r;
    const bool compressed = file.compressed != 0;
    // The bomb guard: the expander never writes more than the catalog
    // promises, so a hostile stream cannot fill the disk.
    if (compressed) expander_.lzexpbfi(file.output_size);

    bool in_kernel = !compressed && out.descriptor() >= 0;
    while (r.bytes_read < file.stored_size) {
        if (in_kernel) {
            const std::int64_t m = std::min(file.stored_size - r.bytes_read, volumes.available());
            if (m > 0) {
                in_kernel = copy_in_kernel(volumes, out, m, observer, r);
                continue;
            }
            if (m < 0) in_kernel = false;
        }
        observer.reading();
        const std::size_t wanted =
            static_cast<std::size_t>(std::min<std::int64_t>(file.stored_size - r.bytes_read, kCopyChunk));
        std::int64_t at = volumes.position();
        long n = volumes.read(buffer_.data(), wanted);
        if (n == 0) {
            // The next volume's read is taken as it comes, 0 included.
            if (!go_on(volumes, at, observer, r)) return r;
            observer.reading();
            at = 0;
            n = volumes.read(buffer_.data(), wanted);
        }
        if (n < 0) return stop(r, PassError::read_failed, volumes.current_disk());
        r.bytes_read += n;
        observer.writing(volumes.current_disk(), at, static_cast<std::size_t>(n));
        if (compressed) {
            const LzwStatus status = expander_.lzexpbf(out.stream(), buffer_.data(), static_cast<std::size_t>(n));
            r.bytes_written = status.bytes_out;
            if (status.error == LzwError::chain_limit) return stop(r, PassError::chain_limit, 0);
            if (status.error == LzwError::over_limit) return stop(r, PassError::over_limit, 0);
        } else {
            const long w = out.write(buffer_.data(), static_cast<std::size_t>(n));
            if (w > 0) r.bytes_written += w;
        }
    }
    if (r.bytes_written != file.output_size) return stop(r, PassError::size_mismatch, 0);
    return r;
}

PassResult walk_file(VolumeSet& volumes, const FileRecord& file, PassObserver& observer) {
    PassResult r;
    if (!enter(volumes, file, observer, r, true)) return r;
    while (r.bytes_read < file.stored_size) {
        const std::int64_t held = volumes.available();
        // A volume that cannot be measured (a pipe) is taken to hold the
        // rest: only reading it will tell, and it is not read here.
        if (held < 0) break;
        if (held > 0) {
            const std::int64_t step = std::min(file.stored_size - r.bytes_read, held);
            volumes.seek(volumes.position() + step);
            r.bytes_read += step;
            continue;
        }
        if (!go_on(volumes, volumes.position(), observer, r)) return r;
    }
    return r;
}

/*
 * Reads a numbered series of volumes named "PREFIX<disk>.DAT", with one volume open at a time. A
 * volume comes either as a stream from VolumeSources or as a file looked up in a list of
 * directories. open tries the sources first, then each directory in turn, and on failure asks the
 * VolumeOpener whether to try again. position_ follows the offset within the open volume, so that
 * seek can skip forward on a stream that cannot seek, and available() and copy_to() rely on it.
 * last_error_ keeps the errno of the latest failure.
 */
#include "kit/volume_set.h"

#include <algorithm>
#include <cerrno>
#include <limits>
#include <utility>

#include <sys/stat.h>
#include <unistd.h>

// Gives 0 for a regular file or a pipe, EISDIR for a directory, ENODEV for anything else, or
// fstat's own errno.
int volume_file_error(int fd) {
    struct stat st;
    if (::fstat(fd, &st) != 0) return errno;
    if (S_ISREG(st.st_mode) || S_ISFIFO(st.st_mode)) return 0;
    return S_ISDIR(st.st_mode) ? EISDIR : ENODEV;
}

// The prefix "DISK" and disk 3 give "DISK3.DAT".
std::string volume_name(const std::string& prefix, std::int32_t disk) {
    return prefix + std::to_string(disk) + ".DAT";
}

VolumeSet::VolumeSet(std::string prefix, std::vector<std::string> directories, VolumeOpener& opener)
    : prefix_(std::move(prefix)), directories_(std::move(directories)), opener_(opener) {
    // An empty directory means the bare name is opened, relative to the working directory.
    if (directories_.empty()) directories_.emplace_back();
}

// directories_ stays empty here, so open and size_of search only the sources.
VolumeSet::VolumeSet(std::string prefix, VolumeSources& sources, VolumeOpener& opener)
    : prefix_(std::move(prefix)), opener_(opener), sources_(&sources) {}

bool VolumeSet::open_from_sources(const std::string& name, int& first_error) {
    for (const auto& source : *sources_) {
        SourceFile found = source->open(name, 0);
        if (found.stream) {
            stream_ = std::move(found.stream);
            where_ = std::move(found.where);
            return true;
        }
        if (first_error == 0) first_error = found.error;
    }
    return false;
}

bool VolumeSet::open(std::int32_t disk) {
    // The disk already open is kept as it is, and its position is not reset.
    if (disk == current_disk_ && (file_.is_open() || stream_)) return true;
    close();
    const std::string name = volume_name(prefix_, disk);
    // The loop goes on only while open_failed returns true; attempt counts 1, 2, and so on for the
    // opener.
    for (int attempt = 1;; ++attempt) {
        // The first directory (or source) that holds the volume wins; the
        // error kept is the first one's, where the volume belongs.
        int first_error = 0;
        if (sources_ != nullptr && open_from_sources(name, first_error)) {
            current_disk_ = disk;
            position_ = 0;
            return true;
        }
        for (const std::string& directory : directories_) {
            if (file_.open(directory.empty() ? name : directory + "/" + name)) {
                // Only a file or a stream holds a volume's bytes; anything
                // else there is refused at once, with why.
                const int refused = volume_file_error(file_.fd());
                if (refused == 0) {
                    current_disk_ = disk;
                    position_ = 0;
                    return true;
                }
                file_.close();
                // Setting errno lets the line below record the refusal as the first error.
                errno = refused;
            }
            if (first_error == 0) first_error = errno;
        }
        last_error_ = first_error;
        if (!opener_.open_failed(disk, name, attempt, first_error)) return false;
    }
}

bool VolumeSet::open_next() {
    // Stops before current_disk_ + 1 would overflow a signed 32-bit value.
    if (current_disk_ == std::numeric_limits<std::int32_t>::max()) {
        last_error_ = ENOENT;
        return false;
    }
    return open(current_disk_ + 1);
}

long VolumeSet::read_raw(std::uint8_t* buffer, std::size_t wanted) {
    return stream_ ? stream_->read(buffer, wanted) : file_.read(buffer, wanted);
}

void VolumeSet::seek(std::int64_t offset) {
    if (stream_ ? stream_->seek(offset) : file_.seek(offset)) {
        position_ = offset;
        return;
    }
    // A stream (a volume piped in) is read as cat reads it: bytes before
    // the offset are read and dropped; what has gone by cannot come back,
    // and the next read then fails.
    std::uint8_t skipped[4096];
    // For a stream at position 0 and seek(10000), the reads ask for 4096, 4096, then 1808 bytes.
    // An early end or error returns with position_ short of the offset.
    while (position_ < offset) {
        const long n = read_raw(skipped, static_cast<std::size_t>(std::min<std::int64_t>(offset - position_, sizeof skipped)));
        if (n <= 0) return;
        position_ += n;
    }
    // The target lies behind what has been read, so every read fails with ESPIPE until close()
    // clears the flag.
    if (position_ > offset) unreachable_ = true;
}

long VolumeSet::read(std::uint8_t* buffer, std::size_t wanted) {
    if (unreachable_) {
        last_error_ = ESPIPE;
        errno = ESPIPE;
        return -1;
    }
    const long n = read_raw(buffer, wanted);
    if (n < 0) {
        last_error_ = errno;
        last_failure_ = stream_ ? stream_->failure() : std::string();
        // errno is set back to the saved error after the stream's failure() call.
        errno = last_error_;
    } else {
        position_ += n;
    }
    return n;
}

void VolumeSet::close() {
    file_.close();
    stream_.reset();
    where_.clear();
    unreachable_ = false;
    current_disk_ = 0;
    position_ = 0;
}

void VolumeSet::set_prefix(std::string prefix) {
    close();
    prefix_ = std::move(prefix);
}

// -1 when the size cannot be known, as for a file that is not regular.
std::int64_t VolumeSet::volume_size() const {
    if (stream_) return stream_->size();
    struct stat st;
    if (!file_.is_open() || ::fstat(file_.fd(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    return st.st_size;
}

// Looks the volume up without disturbing the one that is open. The first stream or the first
// directory whose file opens decides; a non-regular file there gives -1 without searching on.
std::int64_t VolumeSet::size_of(std::int32_t disk) {
    const std::string name = volume_name(prefix_, disk);
    if (sources_ != nullptr) {
        for (const auto& source : *sources_) {
            const SourceFile found = source->open(name, 0);
            if (found.stream) return found.stream->size();
        }
    }
    for (const std::string& directory : directories_) {
        fsys::InputFile file;
        if (!file.open(directory.empty() ? name : directory + "/" + name)) continue;
        struct stat st;
        if (::fstat(file.fd(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
        return st.st_size;
    }
    return -1;
}

std::int64_t VolumeSet::available() const {
    const std::int64_t size = volume_size();
    if (size < 0) return -1;
    // With a size of 1000 and position_ at 1200, the result is 0, never negative.
    return size > position_ ? size - position_ : 0;
}

std::int64_t VolumeSet::copy_to(int out, std::int64_t n) {
    const std::int64_t done = stream_ ? stream_->copy_to(out, n) : fsys::copy_in_kernel(file_.fd(), nullptr, out, n);
    if (done < 0) {
        last_error_ = errno;
        return -1;
    }
    // Advancing position_ by the bytes copied keeps later seeks and available() in step.
    position_ += done;
    return done;
}

/*
 * Writes volumes strictly in order: each open_next closes and checks the previous volume before
 * creating the next, and written_ keeps every path so discard can remove them after a failure.
 */
#include "kit/volume_writer.h"

#include <cstdio>

#include "kit/volume_set.h"

VolumeWriter::VolumeWriter(std::string directory, std::string prefix, std::int64_t volume_size,
                           std::int64_t first_volume_size)
    : directory_(std::move(directory)),
      prefix_(std::move(prefix)),
      volume_size_(volume_size),
      first_volume_size_(first_volume_size > 0 ? first_volume_size : volume_size) {}

std::int64_t VolumeWriter::room_of_current() const { return disk_ == 1 ? first_volume_size_ : volume_size_; }

void VolumeWriter::open_next() {
    if (file_.is_open()) {
        file_.close();
        if (!file_) throw VolumeWriteError(VolumeWriteError::Kind::cannot_write, written_.back());
    }
    ++disk_;
    used_ = 0;
    const std::string path = directory_ + "/" + volume_name(prefix_, disk_);
    file_.open(path, std::ios::binary | std::ios::trunc);
    if (!file_) throw VolumeWriteError(VolumeWriteError::Kind::cannot_create, path);
    written_.push_back(path);
}

VolumePosition VolumeWriter::start_file(bool has_bytes) {
    // At 1457664 used of 1457664, a file with bytes opens the next volume at offset 0; an empty
    // one keeps the full volume's end as its offset.
    if (disk_ == 0 || (has_bytes && used_ == room_of_current())) open_next();
    return {disk_, used_};
}

void VolumeWriter::write(const std::uint8_t* data, std::size_t n) {
    while (n > 0) {
        if (disk_ == 0 || used_ == room_of_current()) open_next();
        const std::int64_t room = room_of_current() - used_;
        // Takes only what fits, so one call can span volumes: 1000 bytes with 664 free write 664
        // here and 336 at byte 0 of the next.
        const std::size_t take = static_cast<std::int64_t>(n) < room ? n : static_cast<std::size_t>(room);
        file_.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(take));
        if (!file_) throw VolumeWriteError(VolumeWriteError::Kind::cannot_write, written_.back());
        used_ += static_cast<std::int64_t>(take);
        data += take;
        n -= take;
    }
}

void VolumeWriter::finish() {
    if (disk_ == 0) open_next();
    file_.close();
    if (!file_) throw VolumeWriteError(VolumeWriteError::Kind::cannot_write, written_.back());
}

void VolumeWriter::discard() {
    if (file_.is_open()) file_.close();
    for (const std::string& path : written_) std::remove(path.c_str());
    written_.clear();
}

// Where each file's stored bytes may run: from its own start up to the start
// of the next file in storage order. The install rules read a file's bytes
// on from its start, across volume ends, whatever lies there; a volume
// shorter than the catalog implies therefore shows as a file whose bytes are
// read at or past the place where another file starts.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "kit/catalog.h"

// A byte's place in the volumes; places order as the bytes are stored.
struct VolumePlace {
    std::int32_t disk = 0;
    std::int64_t offset = 0;
    auto operator<=>(const VolumePlace&) const = default;
};

inline VolumePlace start_of(const FileRecord& file) { return {file.disk, file.offset}; }

// For every file of `files`, the index of the file whose start comes next
// after its own in storage order (by disk, then offset), or none for the
// last. Only files that hold stored bytes, at a place a volume can hold,
// bound others: an empty file ends nowhere, and twins (entries with one
// disk, offset and size, a deliberate saving) share their start.
std::vector<std::optional<std::size_t>> next_in_storage_order(const std::vector<FileRecord>& files);

// How many of the `n` bytes stored from `chunk` on lie at or past `bound`.
std::int64_t bytes_at_or_past(VolumePlace chunk, std::size_t n, VolumePlace bound);

// The kit's volume count as its catalog gives it: the highest disk on which
// a file starts. The last file may run on into volumes where no file
// starts, so the count alone does not close the kit.
std::int32_t volume_count(const std::vector<FileRecord>& files);

// True when volume `disk`, needed and not there, cannot be one of the kit's:
// it lies past the volume count, and the volume before it (`size_before`
// bytes) is shorter than volume 1 (`first_size`), so that one is the
// kit's last, partly filled, and it ends too early. No disk is asked for
// then; the volume before is short. A kit of one full volume gives no such
// sign. Sizes of -1 are not known.
bool past_last_volume(std::int32_t disk, std::int32_t count, std::int64_t size_before, std::int64_t first_size);

// The least length volume `disk` can have by the files that start on it: a
// file that lies in it ends in it, and one that runs on into the next
// volume leaves there no more than the room before the next file's start.
// -1 when no file with stored bytes starts on it. Gaps between files only
// make a volume longer, so a volume shorter than this is short.
std::int64_t least_volume_length(const std::vector<FileRecord>& files, std::int32_t disk);

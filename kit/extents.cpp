/*
 * Works out, from where each catalog file starts, how far its stored bytes may run and how long a
 * volume must be. Starts are ordered by disk, then offset, and next_in_storage_order names each
 * file's successor. least_volume_length builds on that successor list, bytes_at_or_past measures a
 * read against a bound, and volume_count with past_last_volume judge a missing volume.
 */
#include "kit/extents.h"

#include <algorithm>

#include "kit/file_pass.h"

std::vector<std::optional<std::size_t>> next_in_storage_order(const std::vector<FileRecord>& files) {
    std::vector<std::size_t> bounds;
    for (std::size_t i = 0; i < files.size(); ++i)
        if (files[i].stored_size > 0 && file_place_valid(files[i])) bounds.push_back(i);
    // Stable, so that of several files starting at one place the first in
    // the catalog is named.
    std::stable_sort(bounds.begin(), bounds.end(),
                     [&](std::size_t a, std::size_t b) { return start_of(files[a]) < start_of(files[b]); });

    std::vector<std::optional<std::size_t>> next(files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        const VolumePlace start = start_of(files[i]);
        // upper_bound takes the first bound starting strictly after this file, so a twin sharing
        // its start is passed over.
        const auto after = std::upper_bound(bounds.begin(), bounds.end(), start, [&](VolumePlace place, std::size_t b) {
            return place < start_of(files[b]);
        });
        if (after != bounds.end()) next[i] = *after;
    }
    return next;
}

std::int64_t bytes_at_or_past(VolumePlace chunk, std::size_t n, VolumePlace bound) {
    const auto size = static_cast<std::int64_t>(n);
    // On another disk the whole chunk lies on one side; on the same disk, offset 100 with 50 bytes
    // against a bound at 120 gives 30.
    if (chunk.disk != bound.disk) return chunk.disk > bound.disk ? size : 0;
    return std::clamp<std::int64_t>(chunk.offset + size - bound.offset, 0, size);
}

std::int32_t volume_count(const std::vector<FileRecord>& files) {
    std::int32_t count = 0;
    for (const FileRecord& f : files)
        if (file_place_valid(f)) count = std::max(count, f.disk);
    return count;
}

bool past_last_volume(std::int32_t disk, std::int32_t count, std::int64_t size_before, std::int64_t first_size) {
    // The volume before must be 2 or later: volume 1 compared with itself shows nothing.
    return disk > count && disk - 1 >= 2 && size_before >= 0 && first_size >= 0 && size_before < first_size;
}

std::int64_t least_volume_length(const std::vector<FileRecord>& files, std::int32_t disk) {
    const std::vector<std::optional<std::size_t>> next = next_in_storage_order(files);
    std::int64_t least = -1;
    for (std::size_t i = 0; i < files.size(); ++i) {
        const FileRecord& f = files[i];
        if (f.disk != disk || f.stored_size <= 0 || !file_place_valid(f)) continue;
        const std::int64_t end = std::int64_t{f.offset} + f.stored_size;
        std::int64_t here = end;
        if (next[i]) {
            const FileRecord& n = files[*next[i]];
            // For example, a file at 1000 with 5000 bytes whose successor starts at 3000 on the
            // next volume needs this volume to hold at least 3000.
            if (n.disk == disk + 1) here = end - n.offset;            // the rest fits before n on the next volume
            else if (n.disk > disk + 1) here = std::int64_t{f.offset};  // it may fill every volume between
        }
        least = std::max(least, here);
    }
    return least;
}

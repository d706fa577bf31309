/*
 * Measures the volumes a kit file's stored bytes pass through: each volume is opened through the
 * volume set once and its size kept by disk number, for cover's walk and the list of disks.
 */
#include "kit/volume_survey.h"

#include <limits>

#include <sys/stat.h>

#include "kit/file_pass.h"

// Only successful opens are remembered, so a failed volume is asked for again later; a volume
// without a descriptor of its own fails fstat and counts as unmeasured.
std::optional<std::int64_t> VolumeSurvey::size_of(std::int32_t disk) {
    auto known = sizes_.find(disk);
    if (known != sizes_.end()) return known->second;
    if (!volumes_.open(disk)) return std::nullopt;
    struct stat st;
    std::int64_t size = kUnmeasured;
    if (::fstat(volumes_.fd(), &st) == 0 && S_ISREG(st.st_mode)) size = static_cast<std::int64_t>(st.st_size);
    sizes_.emplace(disk, size);
    return size;
}

std::optional<VolumeGap> VolumeSurvey::cover(const FileRecord& file) {
    VolumeGap gap;
    if (!file_place_valid(file)) {
        gap.bad_place = true;
        gap.disk = file.disk;
        return gap;
    }
    // The pass opens the file's volume even when nothing is read from it.
    std::int32_t disk = file.disk;
    std::int64_t offset = file.offset;
    std::int64_t left = file.stored_size;
    for (;;) {
        const std::optional<std::int64_t> size = size_of(disk);
        if (!size) {
            gap.disk = disk;
            gap.error = volumes_.last_error();
            gap.after_disk = disk == file.disk ? 0 : disk - 1;
            return gap;
        }
        if (*size == kUnmeasured) return std::nullopt;
        // Example: 5000 bytes at offset 1457000 of a 1457664-byte volume take 664 here, leaving
        // 4336 for byte 0 of the next.
        left -= *size > offset ? *size - offset : 0;
        if (left <= 0) return std::nullopt;
        if (disk == std::numeric_limits<std::int32_t>::max()) {
            gap.disk = disk;
            gap.no_next = true;
            gap.after_disk = disk;
            return gap;
        }
        ++disk;
        offset = 0;
    }
}

std::vector<std::int32_t> VolumeSurvey::disks() const {
    std::vector<std::int32_t> found;
    for (const auto& [disk, size] : sizes_) found.push_back(disk);
    return found;
}

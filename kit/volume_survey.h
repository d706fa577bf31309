// Which volume files a set of kit files needs, found before any of their
// bytes are read: a front end that must not start what it cannot finish
// (the kit tool's extract) opens each needed volume once and learns where
// each file's stored bytes run out of their volume.
//
// The walk follows the pass's reading: a file starts at its offset in its
// disk and, where the volume ends, goes on at byte 0 of the next. Volume
// ends are taken from the sizes of regular files; a volume that is not a
// regular file (a pipe, a device) cannot be measured and is taken to hold
// whatever is asked of it, so the pass alone will tell.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "kit/catalog.h"
#include "kit/volume_set.h"

// Why a file's volumes cannot all be found.
struct VolumeGap {
    std::int32_t disk = 0;        // the volume that is missing (or, for no_next, the last one)
    int error = 0;                // the system's error of the failed open
    bool bad_place = false;       // the file lies before volume 1 or before a volume's start
    bool no_next = false;         // its bytes go on past a volume no number can follow
    std::int32_t after_disk = 0;  // the volume the bytes ran past, 0: the file's own volume is missing
};

class VolumeSurvey {
public:
    explicit VolumeSurvey(VolumeSet& volumes) : volumes_(volumes) {}

    // Walks `file` across the volumes; nothing when every volume it needs
    // was found. The volume set is left with the last volume opened.
    std::optional<VolumeGap> cover(const FileRecord& file);

    // Every volume found so far, by disk number.
    std::vector<std::int32_t> disks() const;

private:
    static constexpr std::int64_t kUnmeasured = -1;
    // The size of volume `disk`, opening it the first time; nothing when it
    // cannot be opened.
    std::optional<std::int64_t> size_of(std::int32_t disk);

    VolumeSet& volumes_;
    std::map<std::int32_t, std::int64_t> sizes_;  // found volumes, kUnmeasured when not a regular file
};

// The kit tool's words for what the per-file pass meets, shared by the
// commands that run files through it (verify, extract): a volume that cannot
// be opened is a fault of the kit, never a disk request, and every failure is
// named with the volume or stream at fault.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "kit/catalog.h"
#include "kit/extents.h"
#include "kit/file_pass.h"
#include "kit/volume_set.h"

namespace kittool {

// Why volume `disk`, named `name`, cannot serve, in words for the reasons a
// user meets: missing, permission denied, a directory.
std::string volume_reason(const std::string& name, std::int32_t disk, int error);

// Gives up on a volume that cannot be opened, keeping the reason.
class ReportingOpener : public VolumeOpener {
public:
    bool open_failed(std::int32_t disk, const std::string& name, int attempt, int error) override;
    std::string reason;  // volume_reason of the last volume that could not be opened
    int last_error = 0;  // the system's error of that volume
    // The kit's volume count by its catalog and volume 1's size: a volume
    // past the kit's last that is not there shows the one before to be
    // short, not missing (past_last_volume).
    std::int32_t volume_count = 0;
    std::int64_t first_volume_size = -1;  // volume 1's size, -1 when not known
};

// A volume a file's bytes went on from: where it ended, and its real size.
struct LeftVolume {
    std::int32_t disk = 0;
    std::int64_t at = 0;
    std::int64_t size = 0;
};

// Watches a file's pass for what the report of a failure needs: the volume
// the file left last, where it left it, and that volume's real size.
class VolumeEndWatch : public PassObserver {
public:
    explicit VolumeEndWatch(const VolumeSet& volumes) : volumes_(volumes) {}
    void volume_ended(std::int32_t disk, std::int64_t at) override;
    // Bytes the catalog places in the volume left that it does not hold: a
    // file placed past a volume's end finds that end at its own offset.
    std::int64_t gap() const { return left_at > left_size ? left_at - left_size : 0; }

    std::int32_t left_disk = 0;  // 0: none left
    std::int64_t left_at = 0;
    std::int64_t left_size = 0;
    std::vector<LeftVolume> left_all;  // every volume left, in order

protected:
    const VolumeSet& volumes_;
};

// Why `file` is at fault when `past` of its bytes were read at or past
// `next_start`, where the next file in storage order (`next_name`) starts,
// after it had left the volumes `left`. Where one volume ended early it is
// named with its shortfall, as is one the files that start on it show to be
// short; otherwise each volume the file spans could be the one, and those
// smaller than the kit's full volumes (by `size_of`, -1 when unknown) are
// pointed out. `files` is the whole catalog's file table.
std::string extent_fault(const FileRecord& file, VolumePlace next_start, const std::string& next_name,
                         std::int64_t past, std::int64_t gap, const std::vector<LeftVolume>& left,
                         const std::string& prefix, const std::vector<FileRecord>& files,
                         const std::function<std::int64_t(std::int32_t)>& size_of);


// The disks and volume files a file's stored bytes were read from.
std::string span_of(const FileRecord& file, const VolumeEndWatch& watch, const std::string& prefix);

// Why the pass failed on `file`: `opener` is the one the volume set asked,
// `watch` watched the pass. The result of walk_file is put in the same words
// (its bytes read are the bytes the volumes hold for the file).
std::string pass_problem(const PassResult& r, const FileRecord& file, const VolumeSet& volumes,
                         const ReportingOpener& opener, const VolumeEndWatch& watch);

}  // namespace kittool

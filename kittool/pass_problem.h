// The kit tool's words for what the per-file pass meets, shared by the
// commands that run files through it (verify, extract): a volume that cannot
// be opened is a fault of the kit, never a disk request, and every failure is
// named with the volume or stream at fault.
#pragma once

#include <cstdint>
#include <string>

#include "kit/catalog.h"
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

protected:
    const VolumeSet& volumes_;
};

// Why the pass failed on `file`: `opener` is the one the volume set asked,
// `watch` watched the pass. The result of walk_file is put in the same words
// (its bytes read are the bytes the volumes hold for the file).
std::string pass_problem(const PassResult& r, const FileRecord& file, const VolumeSet& volumes,
                         const ReportingOpener& opener, const VolumeEndWatch& watch);

}  // namespace kittool

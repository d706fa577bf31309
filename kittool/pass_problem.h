// The kit tool's words for what the per-file pass meets, shared by the
// commands that run files through it (verify, extract).
#pragma once

#include <cstdint>
#include <string>

#include "kit/catalog.h"
#include "kit/file_pass.h"
#include "kit/volume_set.h"

namespace kittool {

// A volume that cannot be opened is a fault of the kit: no disk is asked
// for. The reason is kept for the report.
class ReportingOpener : public VolumeOpener {
public:
    bool open_failed(std::int32_t disk, const std::string& name, int attempt, int error) override;
    std::string reason;  // "NAME (disk N) is missing", or why it cannot be opened
};

// Why the pass failed on `file`; `opener` is the one the volume set asked.
std::string pass_problem(const PassResult& r, const FileRecord& file, const VolumeSet& volumes,
                         const ReportingOpener& opener);

}  // namespace kittool

#include "kittool/pass_problem.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <sys/stat.h>

#include "kit/lzw.h"

namespace kittool {

namespace {
std::string bytes(std::int64_t n) { return std::to_string(n) + (n == 1 ? " byte" : " bytes"); }
}  // namespace

std::string volume_reason(const std::string& name, std::int32_t disk, int error) {
    const std::string volume = name + " (disk " + std::to_string(disk) + ")";
    switch (error) {
        case ENOENT: return volume + " is missing";
        case EACCES:
        case EPERM: return volume + " cannot be opened: permission denied";
        case EISDIR: return volume + " is a directory, not a volume file";
        default: return volume + " cannot be opened: " + std::strerror(error);
    }
}

bool ReportingOpener::open_failed(std::int32_t disk, const std::string& name, int, int error) {
    reason = volume_reason(name, disk, error);
    return false;
}

void VolumeEndWatch::volume_ended(std::int32_t disk, std::int64_t at) {
    left_disk = disk;
    left_at = at;
    // The pass knows only where the read that found the end started.
    const std::int64_t size = volumes_.volume_size();
    left_size = size >= 0 ? size : at;
}

std::string pass_problem(const PassResult& r, const FileRecord& file, const VolumeSet& volumes,
                         const ReportingOpener& opener, const VolumeEndWatch& watch) {
    auto name = [&](std::int32_t disk) { return volume_name(volumes.prefix(), disk); };
    const std::string after = "after " + std::to_string(r.bytes_read) + " of " + bytes(file.stored_size) + " stored: ";
    // A volume the file goes on to cannot serve: the one it left ends
    // before the file does, and that may be the fault as much as the next
    // one's absence.
    auto unusable = [&](const std::string& reason) {
        if (r.disk == file.disk) return reason;
        const std::int64_t gap = watch.left_disk == r.disk - 1 ? watch.gap() : 0;
        return after + name(r.disk - 1) + " ends " + bytes(file.stored_size - r.bytes_read + gap) +
               " before the file does and " + reason;
    };
    switch (r.error) {
        case PassError::none:
            return {};
        case PassError::bad_place:
            return "placed at disk " + std::to_string(file.disk) + ", offset " + std::to_string(file.offset) +
                   ", where no volume can hold it";
        case PassError::volume_unavailable:
            // The installer opens the file's volume even when nothing is to
            // be read from it, so a missing one would stop it there too.
            return unusable(opener.reason);
        case PassError::no_next_volume:
            return after + name(r.disk) + " ends and no disk can follow it";
        case PassError::read_failed:
            // A directory opens, and its first read fails.
            if (volumes.last_error() == EISDIR) return unusable(volume_reason(name(r.disk), r.disk, EISDIR));
            return after + "cannot read " + name(r.disk) + ": " + std::strerror(volumes.last_error());
        case PassError::chain_limit:
            return "corrupt compressed stream: a code needs more than " + std::to_string(kLzwMaxLinks) +
                   " links to expand (the installer stops with \"fatal error during code expansion\")";
        case PassError::over_limit:
            return "corrupt compressed stream: it expands past the " + bytes(file.output_size) + " the catalog gives";
        case PassError::size_mismatch: {
            const std::string got = file.compressed != 0
                                        ? "the stream expands to " + bytes(r.bytes_written)
                                        : bytes(std::max<std::int64_t>(file.stored_size, 0)) + " stored";
            return "size mismatch: " + got + ", the catalog gives " + bytes(file.output_size);
        }
    }
    return "the pass failed";
}

}  // namespace kittool

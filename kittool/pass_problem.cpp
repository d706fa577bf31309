#include "kittool/pass_problem.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "kit/lzw.h"

namespace kittool {

namespace {
std::string bytes(std::int64_t n) { return std::to_string(n) + (n == 1 ? " byte" : " bytes"); }
}  // namespace

bool ReportingOpener::open_failed(std::int32_t disk, const std::string& name, int, int error) {
    reason = name + " (disk " + std::to_string(disk) + ") " +
             (error == ENOENT ? std::string("is missing") : "cannot be opened: " + std::string(std::strerror(error)));
    return false;
}

std::string pass_problem(const PassResult& r, const FileRecord& file, const VolumeSet& volumes,
                         const ReportingOpener& opener) {
    const std::string after = "after " + std::to_string(r.bytes_read) + " of " + bytes(file.stored_size) + " stored: ";
    switch (r.error) {
        case PassError::none:
            return {};
        case PassError::bad_place:
            return "placed at disk " + std::to_string(file.disk) + ", offset " + std::to_string(file.offset) +
                   ", where no volume can hold it";
        case PassError::volume_unavailable:
            // The installer opens the file's volume even when nothing is to
            // be read from it, so a missing one would stop it there too.
            if (r.disk == file.disk) return opener.reason;
            return after + volume_name(volumes.prefix(), r.disk - 1) + " ends here and " + opener.reason;
        case PassError::no_next_volume:
            return after + volume_name(volumes.prefix(), r.disk) + " ends and no disk can follow it";
        case PassError::read_failed:
            return after + "cannot read " + volume_name(volumes.prefix(), r.disk) + ": " +
                   std::strerror(volumes.last_error());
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

/*
 * Turns the outcome of a read pass over a kit's volumes into one line of words for the user.
 * ReportingOpener and VolumeEndWatch are fed during the pass: the opener with why a volume would
 * not open, the watch with each volume the pass read to its end. pass_problem then reads both,
 * together with the PassResult, to say what went wrong with a file. extent_fault and span_of use
 * the volumes the pass left to name which volume is short, or which disks a file spans.
 */
#include "kittool/pass_problem.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <sys/stat.h>

#include "kit/lzw.h"

namespace kittool {

namespace {
// Gives "1 byte", and "N bytes" for every other value, negatives included.
std::string bytes(std::int64_t n) { return std::to_string(n) + (n == 1 ? " byte" : " bytes"); }
}  // namespace

// Maps the errno of a failed open to words; EACCES and EPERM read alike, and any other errno falls
// back to strerror.
std::string volume_reason(const std::string& name, std::int32_t disk, int error) {
    const std::string volume = name + " (disk " + std::to_string(disk) + ")";
    switch (error) {
        case ENOENT: return volume + " is missing";
        case EACCES:
        case EPERM: return volume + " cannot be opened: permission denied";
        case EISDIR: return volume + " is a directory, not a volume file";
        case ENODEV: return volume + " is not a regular file (a device?), not a volume file";
        default: return volume + " cannot be opened: " + std::strerror(error);
    }
}

// Keeps both the words and the errno: pass_problem prints the words and tests the errno against
// ENOENT. The third argument is not used.
bool ReportingOpener::open_failed(std::int32_t disk, const std::string& name, int, int error) {
    reason = volume_reason(name, disk, error);
    last_error = error;
    return false;
}

// Called each time the pass reads to a volume's end; the left_ fields describe the latest such
// volume, and left_all holds every one in order.
void VolumeEndWatch::volume_ended(std::int32_t disk, std::int64_t at) {
    left_disk = disk;
    left_at = at;
    // The pass knows only where the read that found the end started.
    const std::int64_t size = volumes_.volume_size();
    // When the volume's size is unknown (negative), the offset where the end was found stands in
    // for it.
    left_size = size >= 0 ? size : at;
    left_all.push_back({disk, at, left_size});
}

// Explains a file whose stored bytes ran past the start of the next file, which is past bytes too
// far, by picking the likeliest culprit.
std::string extent_fault(const FileRecord& file, VolumePlace next_start, const std::string& next_name,
                         std::int64_t past, std::int64_t gap, const std::vector<LeftVolume>& left,
                         const std::string& prefix, const std::vector<FileRecord>& files,
                         const std::function<std::int64_t(std::int32_t)>& size_of) {
    const std::string where = next_name + " (disk " + std::to_string(next_start.disk) + ", offset " +
                              std::to_string(next_start.offset) + ")";
    // If the file never left a volume, or its catalog extent reaches past the next file's start on
    // the same disk, the catalog places overlap. Otherwise a volume it crossed is short by past
    // plus gap.
    const bool overlap = left.empty() || (next_start.disk == file.disk &&
                                          std::int64_t{file.offset} + file.stored_size > next_start.offset);
    if (overlap)
        return "its place overlaps " + where + ": the last " + bytes(past) + " of this file are read from there on";
    const std::string read_past =
        ": the last " + bytes(past) + " of this file were read at or past the start of " + where;
    const std::string shortfall = bytes(past + gap) + " shorter than the catalog implies";
    // Only one volume was crossed, so that one is short.
    if (left.size() == 1) {
        return volume_name(prefix, left[0].disk) + " (" + bytes(left[0].size) + ") is " + shortfall + read_past;
    }
    // A volume the files that start on it show to be short.
    std::vector<std::pair<const LeftVolume*, std::int64_t>> short_ones;
    // least_volume_length gives what the files starting on a volume need; if exactly one volume
    // falls below that, it is named with its shortfall.
    for (const LeftVolume& v : left)
        if (const std::int64_t least = least_volume_length(files, v.disk); v.size < least)
            short_ones.emplace_back(&v, least - v.size);
    if (short_ones.size() == 1) {
        const LeftVolume& v = *short_ones[0].first;
        return volume_name(prefix, v.disk) + " (" + bytes(v.size) + ") is " + bytes(short_ones[0].second) +
               " shorter than the files that start on it need" + read_past;
    }
    const std::int32_t volume_count = ::volume_count(files);
    // A kit's volumes are full but its last: the largest size among them
    // is the full one, and a candidate smaller than that is the one to
    // look at first.
    std::int64_t full = -1;
    // The last disk is left out of the loop, being the one allowed to be short. For example, with
    // a full size of 1457664 and crossed volumes of 1457664 and 1200000 bytes, only the second is
    // smaller, so it is named first.
    for (std::int32_t d = 1; d < volume_count; ++d) full = std::max(full, size_of(d));
    for (const LeftVolume& v : left) full = std::max(full, v.size);
    std::string names, smaller;
    int odd = 0;
    for (const LeftVolume& v : left) {
        names += (names.empty() ? "" : ", ") + volume_name(prefix, v.disk);
        if (v.size < full) {
            smaller += (smaller.empty() ? "" : ", ") + volume_name(prefix, v.disk) + " (" + bytes(v.size) + ")";
            ++odd;
        }
    }
    std::string hint = "; their sizes do not tell which";
    // A hint is given only when some, but not all, of the crossed volumes are smaller than the
    // full size; all or none smaller tells nothing.
    if (odd > 0 && odd < static_cast<int>(left.size()))
        hint = "; look first at " + smaller + ", smaller than the kit's full volumes of " + bytes(full);
    return "one of " + names + " (this file spans them) is " + shortfall + hint + read_past;
}

// Names the disks a file spans, from its own disk to one past the highest disk it left, since
// leaving a disk means going on to the next. At most 16 names are listed.
std::string span_of(const FileRecord& file, const VolumeEndWatch& watch, const std::string& prefix) {
    std::int32_t last = file.disk;
    // A file on disk 2 that left disks 2 and 3 spans disks 2 to 4.
    for (const LeftVolume& v : watch.left_all) last = std::max(last, v.disk + 1);
    std::string names;
    for (std::int32_t d = file.disk; d <= last && d - file.disk < 16; ++d)
        names += (names.empty() ? "" : ", ") + volume_name(prefix, d);
    if (last == file.disk) return "stored on disk " + std::to_string(file.disk) + " in " + names;
    return "stored on disks " + std::to_string(file.disk) + " to " + std::to_string(last) + " in " + names;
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
        // The gap counts only when the watch's latest end was the volume just before the failing
        // one.
        const std::int64_t gap = watch.left_disk == r.disk - 1 ? watch.gap() : 0;
        const std::string ends =
            after + name(r.disk - 1) + " ends " + bytes(file.stored_size - r.bytes_read + gap) + " before the file does";
        // No disk past the kit's last is ever needed: the last is short.
        const std::int64_t size_before = watch.left_disk == r.disk - 1 ? watch.left_size : -1;
        if (opener.last_error == ENOENT &&
            past_last_volume(r.disk, opener.volume_count, size_before, opener.first_volume_size))
            return ends + ", and no volume of the kit can follow it: " + name(r.disk - 1) +
                   ", smaller than volume 1, is the kit's last, and it is short";
        return ends + " and " + reason;
    };
    // Each PassError gets its own wording; none gives an empty string.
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
            if (!volumes.last_failure().empty())
                return after + "cannot read " + name(r.disk) + " (" + volumes.where() + "): " + volumes.last_failure();
            return after + "cannot read " + name(r.disk) + ": " + std::strerror(volumes.last_error());
        case PassError::chain_limit:
            return "corrupt compressed stream: a code needs more than " + std::to_string(kLzwMaxLinks) +
                   " links to expand (the installer stops with \"fatal error during code expansion\")";
        case PassError::over_limit:
            return "corrupt compressed stream: it expands past the " + bytes(file.output_size) + " the catalog gives";
        case PassError::size_mismatch: {
            // For a file that is not compressed, its stored size is shown instead, never below 0.
            const std::string got = file.compressed != 0
                                        ? "the stream expands to " + bytes(r.bytes_written)
                                        : bytes(std::max<std::int64_t>(file.stored_size, 0)) + " stored";
            return "size mismatch: " + got + ", the catalog gives " + bytes(file.output_size);
        }
    }
    // Reached only when r.error holds a value that none of the cases above handle.
    return "the pass failed";
}

}  // namespace kittool

#include "installer/disk_requests.h"

#include <cerrno>

#include "kit/extents.h"
#include "kit/fs.h"
#include "kit/volume_set.h"

bool DiskRequests::open_failed(std::int32_t disk, const std::string& name, int attempt, int error) {
    // A disk is asked for only when its volume file is not there at all,
    // and never past the kit's last volume.
    if (error != ENOENT) return false;
    // The volume files' sizes beside the catalog; -1 when they are not there.
    if (attempt == 1 && past_last_volume(disk, volume_count, fsys::file_size(volume_name(prefix, disk - 1)),
                                         fsys::file_size(volume_name(prefix, 1)))) {
        past_kit = disk;
        return false;
    }
    // The first attempt is silent: a missing volume is only reported once
    // the user has been asked for its disk.
    if (attempt > 1) con_.say(MSG_CANNOT_OPEN_FOR_READING, name.c_str());
    con_.disk_request(disk, name);
    return true;
}

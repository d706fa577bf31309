// What a volume file that cannot be opened means to the installer.
#pragma once

#include <cstdint>
#include <string>

#include "installer/console.h"
#include "kit/volume_set.h"

// A volume that is not there: the user is asked for its disk, as often as
// it takes. A volume that is there and cannot serve (a directory, a device,
// no permission), and one past the kit's volume count, are never asked for:
// the read that needed it fails.
class DiskRequests : public VolumeOpener {
public:
    explicit DiskRequests(Console& con) : con_(con) {}
    bool open_failed(std::int32_t disk, const std::string& name, int attempt, int error) override;

    std::int32_t volume_count = 0;  // the kit's, by its catalog; 0 before the file table is read
    std::string prefix;             // the kit's volume prefix
    std::int32_t past_kit = 0;      // the last disk refused as past the kit's last volume

private:
    Console& con_;
};

// What `list`, `verify` and `extract` read a kit from: KITDIR and each
// --volumes, each a folder (which may hold disk images), a FAT12/FAT16 disk
// image or an archive. The catalog and SHA256.SUM come from KITDIR's
// source; the volumes from every source, in the order given.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kit/catalog.h"
#include "kit/volume_source.h"
#include "kittool/checksums.h"

namespace kittool {

// Opens `path` as a source. KITDIR (`is_kit`) that does not exist stays a
// folder, so that its catalog is reported missing as ever; a --volumes
// source that does not exist, cannot be read or is none of the three throws
// KitUsageError. An image or archive that cannot be used throws
// KitToolError naming it and saying why.
std::unique_ptr<VolumeSource> open_source(const std::string& path, bool is_kit);

// KITDIR's source first, then each of `volumes`.
VolumeSources open_sources(const std::string& kit, const std::vector<std::string>& volumes);

// The catalog of the kit: a folder's own CATALOG.DAT read as ever, else the
// first one KITDIR's source holds (in an image or an archive).
Catalog read_source_catalog(const std::string& kit, VolumeSource& source);
// SHA256.SUM likewise.
ChecksumFile read_source_checksums(const std::string& kit, VolumeSource& source);

// A folder that holds a disk image that cannot be used is refused (throws
// KitToolError naming the image and why), unless the image's file bears
// one of the kit's own names (CATALOG.DAT, SHA256.SUM, a volume's): a
// volume may well begin with the bytes of a disk image it carries.
void refuse_unusable_images(const VolumeSources& sources, const std::string& prefix);

// The kit as the commands that read one open it: its sources opened, the
// catalog read from KITDIR's source, and unusable disk images refused.
struct OpenedKit {
    VolumeSources sources;
    Catalog catalog;
};
OpenedKit open_kit(const std::string& kit, const std::vector<std::string>& volumes);

// Where each volume the catalog uses is found first, "" when nowhere: from
// disk 1 to the last one a file starts on, then on while more are found.
struct VolumeFound {
    std::int32_t disk = 0;
    std::string name;
    std::string where;
    std::string image_form;  // the form of the disk image it is in, "" when in none
};
std::vector<VolumeFound> locate_volumes(VolumeSources& sources, const std::string& prefix, const Catalog& catalog);

// Every volume found in more than one place with different bytes, in words:
// which one would be read is then a guess, and none is chosen.
std::vector<std::string> volume_conflicts(VolumeSources& sources, const std::string& prefix, const Catalog& catalog);

}  // namespace kittool

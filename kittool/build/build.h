// `kittool build`: makes a kit (CATALOG.DAT and its volume files) from a kit
// description.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kit/catalog.h"
#include "kit/catalog_writer.h"
#include "kit/volume_writer.h"
#include "kittool/build/description.h"

namespace kittool {

// A volume holds at least a sector, and the volumes of a kit are numbered
// with at most four digits.
inline constexpr std::int64_t kMinVolumeSize = 512;
inline constexpr std::int64_t kMaxVolumes = 9999;

enum class StoreMode { smaller, plain, compressed };

struct BuildOptions {
    std::string output_directory = ".";
    std::int64_t volume_size = kDefaultVolumeSize;
    StoreMode store = StoreMode::smaller;
    LineEnd line_end = LineEnd::crlf;
    bool include_hidden = false;  // "tree" takes names beginning with "."
    bool sync = true;  // false: --no-sync, for kits that may be thrown away
};

struct BuiltKit {
    Catalog catalog;               // as written to CATALOG.DAT
    int volumes = 0;               // volume files written, from 1
    std::size_t longest_path = 0;  // longest package path + "/" + file name
    bool replaced = false;         // a kit of the same prefix was in the output folder
    std::vector<std::string> removed;  // its files that the new kit does not have
};

// Checks the whole plan against what the installer takes and the output
// folder (empty, or holding a kit of the same prefix), then writes the
// volumes and the catalog beside it and puts them in the previous kit's
// place. Throws KitToolError, after removing what it had written; the
// previous kit stays as it was unless the new one is complete.
BuiltKit build_kit(const KitPlan& plan, const BuildOptions& options);

// The subcommand: arguments after "build"; returns the exit status.
int build_command(const std::vector<std::string>& args);

extern const char kBuildUsage[];

}  // namespace kittool

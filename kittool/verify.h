// `kittool verify`: reads every file's stored bytes from the volume files as
// the installer would, expands the compressed ones with the installer's own
// expander, and checks every size, without writing or asking for anything.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "kit/catalog.h"
#include <memory>

#include "kit/volume_set.h"

namespace kittool {

struct FileCheck {
    bool sound = true;
    std::string problem;  // why not, naming the volume or stream at fault
};

// Checks the files of one kit in turn, by the install pass itself: the open
// volume carries over from file to file, as in the installer, and a volume
// that cannot be opened is a fault, never a disk request.
class VolumeChecker {
public:
    VolumeChecker(const std::string& kit_directory, const std::string& volume_prefix);
    ~VolumeChecker();
    // `on_read` sees each chunk's size.
    FileCheck check(const FileRecord& file, const std::function<void(std::int64_t)>& on_read = {});

private:
    std::unique_ptr<VolumeOpener> opener_;
    std::unique_ptr<VolumeSet> volumes_;
};

// The subcommand: arguments after "verify"; returns the exit status.
int verify_command(const std::vector<std::string>& args);

extern const char kVerifyUsage[];

}  // namespace kittool

// `kittool verify`: reads every file's stored bytes from the volume files as
// the installer would, expands the compressed ones with the installer's own
// expander, checks every size, checks that no file's bytes run into where
// another file starts, and checks every file's content against the kit's
// SHA256.SUM when there is one, without writing or asking for anything.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "kit/catalog.h"
#include "kit/file_pass.h"
#include "kit/volume_set.h"
#include "kit/extents.h"
#include "kittool/pass_problem.h"

namespace kittool {

struct FileCheck {
    bool sound = true;
    std::string problem;  // why not, naming the volume or stream at fault
    std::string digest;   // SHA-256 of the installed bytes, when sound and asked for
};

// The file whose start comes next in storage order: the file checked must
// not be read at or past it.
struct NextFile {
    VolumePlace start;
    std::string name;  // as the report shows it
};

// Checks the files of one kit in turn, by the install pass itself: the open
// volume carries over from file to file, as in the installer, and a volume
// that cannot be opened is a fault, never a disk request.
class VolumeChecker {
public:
    // `sources` and `files` (the catalog's file table) outlive the checker.
    VolumeChecker(VolumeSources& sources, const std::string& volume_prefix, const std::vector<FileRecord>& files);
    // `hash`: work out the SHA-256 of the installed bytes too. `on_read`
    // sees each chunk's size.
    FileCheck check(const FileRecord& file, const std::optional<NextFile>& next, bool hash,
                    const std::function<void(std::int64_t)>& on_read = {});
    // True once a volume of the kit was looked for and not found.
    bool volume_not_found() const { return volume_not_found_; }

private:
    bool volume_not_found_ = false;
    const std::vector<FileRecord>& files_;
    ReportingOpener opener_;
    VolumeSet volumes_;  // after the opener it asks
    FilePass pass_;      // one buffer and one expander for every file, as in the installer
};

// The subcommand: arguments after "verify"; returns the exit status.
int verify_command(const std::vector<std::string>& args);

extern const char kVerifyUsage[];

}  // namespace kittool

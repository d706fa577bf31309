// The command line of `kittool extract`, and its usage text.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace kittool {

enum class OverwritePolicy {
    never,   // any destination file that exists stops the run before it writes
    always,  // existing files are replaced (with --update, a user's version kept beside)
    keep,    // existing files not the kit's stay as they are; the kit's are skipped
};

// A package asked for with -p: its name, and where to put it instead of the
// kit's default path.
struct PackageChoice {
    std::string name;
    std::optional<std::string> path;
};

struct ExtractOptions {
    bool help = false;
    std::string kit_directory;
    std::string destination;
    std::vector<PackageChoice> packages;          // -p, in the order given
    bool all = false;                             // -a
    OverwritePolicy overwrite = OverwritePolicy::never;
    bool dry_run = false;                         // -n
    bool lowercase = false;                       // names from the kit in lower case
    std::vector<std::string> volume_directories;  // --volumes, in the order given
    bool json = false;
    bool quiet = false;                           // -q
    bool wait = false;                            // --wait: for another run into DEST to end
    bool sync = true;                             // false: --no-sync, for trees that may be thrown away
    bool update = false;                          // --update: DEST made to hold exactly the selection
    std::string state_dir;                        // --state-dir: where the receipts live; "" the default
};

// False after a usage error has been printed on stderr.
bool parse_extract_arguments(const std::vector<std::string>& args, ExtractOptions& out);

extern const char kExtractUsage[];

}  // namespace kittool

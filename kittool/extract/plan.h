// What `kittool extract` is to do, worked out before anything is written:
// the packages chosen, the place of every file below the destination, and
// (once checked against the machine) what each file does there, the
// volumes, the space, and every reason the run cannot be carried out.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "kit/catalog.h"
#include "kittool/extract/options.h"

namespace kittool {

struct PlannedPackage {
    std::size_t index = 0;           // into the catalog's package table
    std::string name;                // as a file-system text (UTF-8)
    std::string path;                // below the destination, "/"-separated, "" for the destination itself
    bool moved = false;              // placed by -p NAME=PATH
};

enum class FileAction {
    create,   // nothing stands at its name
    replace,  // a file stands there and will be replaced
    blocked,  // a file stands there and the policy keeps it
    unchanged,  // --update: the file that stands there is the kit's already, and is not touched
    kept,     // --overwrite=keep: the file that stands there is not the kit's and stays; the kit's is skipped
};

struct PlannedFile {
    const FileRecord* record = nullptr;
    std::size_t index = 0;        // into the catalog's files
    std::size_t package = 0;      // into ExtractPlan::packages
    std::string relative;         // below the destination, "/"-separated, UTF-8
    std::string target;           // the destination joined with `relative`
    std::string digest;           // its SHA-256 by the kit's SHA256.SUM; "" when the kit has none
    FileAction action = FileAction::create;
    // --update, a kit without SHA256.SUM: the digest of the file that stands
    // there; if the kit's file turns out the same, it is left as it is.
    std::string standing_digest;
    bool may_replace = true;  // false: a file that turns out different stops the run
    bool keep_if_different = false;  // a file that turns out different stays, the kit's skipped (keep)
    // --update replacing a file changed here: where the user's version is
    // kept (a target beside this one), "" when nothing is kept.
    std::string kept_copy;
};

// A file of the user's that a run takes away or replaces, copied first.
struct KeptCopy {
    std::string of;  // the target whose bytes are kept
    std::string as;  // the copy's name, beside it
};

struct ExtractPlan {
    std::string destination;                  // as given
    std::vector<PlannedPackage> packages;     // in catalog order
    std::vector<PlannedFile> files;           // in catalog order
    std::vector<std::string> new_directories; // absent now, to be created, each after its parent
    std::vector<std::string> volumes;         // volume files the files need, by disk number
    std::int64_t bytes = 0;                   // the files' output sizes together
    std::int64_t space_needed = 0;            // bytes of DEST's file system the run takes
    std::int64_t space_free = -1;             // bytes free there; -1: not known
    std::vector<std::string> problems;        // why the run cannot be carried out, one line each
    // --update: files of the previous installation the new one no longer
    // has (targets), and directories it made that may then be empty
    // (deepest first).
    std::vector<std::string> removals;
    std::vector<std::string> emptied_directories;
    // Copies of the user's versions the run makes before it replaces or
    // removes them, and (keep) files the new release drops but that were
    // changed here, left where they are.
    std::vector<KeptCopy> kept_copies;
    std::vector<std::string> kept_removals;
};

// The packages the options choose, and where their files land. A package
// name the kit does not have, or a PATH that climbs above DEST, throws
// KitUsageError; a kit path that climbs above DEST throws KitToolError.
// Files that would land on one another are problems of the plan.
ExtractPlan make_plan(const Catalog& catalog, const ExtractOptions& options);

// Why the file that stands at `target`, not the kit's, stops a run that
// may not replace it.
std::string not_the_kits(const std::string& target);

// The name a user's version of `target` is kept under when a run replaces
// or removes it: TARGET.velk-mine, or with -2, -3 ... when that is taken,
// by something on the disk or by a name in `taken`.
std::string kept_copy_name(const std::string& target, const std::vector<std::string>& taken);

// With --update and neither -p nor -a: the packages of the receipt, each
// at its path there (as -p NAME=PATH; a path the kit gives anyway is not
// given). `recorded` holds (name, path) pairs; those the kit no longer has
// go to `dropped`.
std::vector<PackageChoice> kept_selection(const Catalog& catalog,
                                          const std::vector<std::pair<std::string, std::string>>& recorded,
                                          bool lowercase, std::vector<std::string>& dropped);

// For each package of the kit the plan does not choose, how many of its
// files stand below DEST at the places the kit gives them (name, count).
std::vector<std::pair<std::string, std::size_t>> unchosen_files_standing(const Catalog& catalog,
                                                                         const ExtractPlan& plan, bool lowercase);

// DEST and a "/"-separated path below it.
std::string below(const std::string& destination, const std::string& relative);

}  // namespace kittool

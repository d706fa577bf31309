// The plan of `kittool extract` held against the machine before anything is
// written: the volume files it needs, what stands at each destination name,
// and the room on DEST's file system. Every reason it cannot go ahead is
// added to the plan's problems; nothing is created or changed.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "kit/catalog.h"
#include "kit/volume_set.h"
#include "kittool/extract/options.h"
#include "kittool/extract/plan.h"
#include "kittool/pass_problem.h"

namespace kittool {

// Finds every volume the planned files need, by walking each file over the
// volumes without reading them, and holds where each file's bytes lie
// against where the catalog starts the next file: a volume that ends early
// is named before anything is written. A volume that is a pipe is neither
// opened nor read here (its bytes come once): the files on it are left to
// the run, and one note per such volume, naming them, is returned.
// `opener` is the one `volumes` asks; `folders` are the folders searched,
// for the messages.
std::vector<std::string> check_volumes(ExtractPlan& plan, const Catalog& catalog, VolumeSet& volumes,
                                       ReportingOpener& opener, const std::vector<std::string>& folders);

// Rules on each destination name by the overwrite policy, lists the
// directories to create, and finds directories that cannot be written.
// Files that stand in the way and `installed` says an earlier run of the
// kit put there are not named one by one: `update_hint` is said once.
void check_destination(ExtractPlan& plan, OverwritePolicy policy,
                       const std::function<bool(const std::string&)>& installed = nullptr,
                       const std::string& update_hint = "");

// Compares the space the files take with the free space of DEST's file system.
void check_space(ExtractPlan& plan);

}  // namespace kittool

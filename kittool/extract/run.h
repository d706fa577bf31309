// Carrying out a checked plan of `kittool extract`, all or nothing: every
// file is run through the install pass into a temporary file beside its
// final name and checked; only when all are complete are they put in place
// together. On any failure, and on SIGINT, SIGTERM, SIGHUP or SIGQUIT
// before that commit point, the destination is put back as it was; a signal
// after it is said to have come when every file was in place. The stop
// handlers are those of the claim on DEST, which the run holds from before
// it takes DEST to its end, with extract_stopped as their hook.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "kit/beneath.h"
#include "kit/catalog.h"
#include "kit/safe_write.h"
#include "kit/volume_set.h"
#include "kittool/extract/plan.h"
#include "kittool/pass_problem.h"

namespace kittool {

struct RunOutcome {
    bool done = false;
    std::string error;            // why not, naming the file or directory at fault
    bool restored = true;         // false: the destination could not be put back whole
    std::vector<std::string> left_behind;  // what a cleanup could not remove, and why
    std::int64_t files = 0;       // files put in place
    std::int64_t bytes = 0;       // their bytes
    std::int64_t removed = 0;     // files taken away (--update)
    std::vector<std::string> digests;  // by plan.files: the SHA-256 of each file as installed
    std::vector<bool> unchanged;       // by plan.files: found the same as the one that stood there
    std::vector<bool> kept;            // by plan.files: the one that stood there stays, the kit's skipped
    std::vector<KeptCopy> kept_copies; // the user's versions copied before they were replaced or removed
};

// The record of the installation, written as the last file of the run,
// once every other file is in place: `text` makes it from the digests of
// the files (by plan.files) and what was left unchanged.
struct ReceiptWrite {
    std::string state_dir;
    std::string path;
    std::function<std::string(const RunOutcome&)> text;
};

// Called after each chunk of stored bytes (its size) of the file at `target`.
using ChunkCallback = std::function<void(std::int64_t stored, const std::string& target)>;

// What a stop signal made of the run, said after the undo journal has run.
void extract_stopped(int sig) noexcept;

// `plan` must have no problems. Every file with a digest (from the kit's
// SHA256.SUM) is checked against it before anything is put in place.
// Files whose action is `unchanged` are not touched; plan.removals are
// taken away and plan.emptied_directories removed when empty, after the
// commit point. With `receipt`, the receipt is the run's last file. With
// `tree` (DEST as the installation reaches it), the removals and the
// emptied directories are reached from DEST's descriptor, never through a
// link put on their way.
RunOutcome carry_out(const ExtractPlan& plan, VolumeSet& volumes, const ReportingOpener& opener,
                     fsys::Durability durability, const ChunkCallback& on_chunk,
                     const ReceiptWrite* receipt = nullptr, const fsys::Beneath* tree = nullptr);

}  // namespace kittool

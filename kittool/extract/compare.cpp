/*
 * Settles, for a dry run, which files an update would replace: each is extracted into a digest and
 * compared with the digest of the file that stands.
 */
#include "kittool/extract/compare.h"

#include "kit/file_pass.h"
#include "kittool/hashing_output.h"

namespace kittool {

void compare_with_kit(ExtractPlan& plan, VolumeSet& volumes, const ReportingOpener& opener) {
    FilePass pass;  // one buffer and one expander for every file, as in the run
    for (PlannedFile& f : plan.files) {
        if (f.action != FileAction::replace || f.standing_digest.empty()) continue;
        HashingOutput out;
        VolumeEndWatch watch(volumes);
        const PassResult r = pass.extract_file(volumes, *f.record, out, watch);
        if (r.error != PassError::none) {
            plan.problems.push_back(f.target + ": " + pass_problem(r, *f.record, volumes, opener, watch) + " (" +
                                    span_of(*f.record, watch, volumes.prefix()) + ")");
            continue;
        }
        // Equal digests leave the file as it stands; a difference is a problem only when the file
        // may not be replaced.
        if (out.hex() == f.standing_digest) f.action = FileAction::unchanged;
        else if (!f.may_replace) plan.problems.push_back(not_the_kits(f.target));
    }
    volumes.close();
}

}  // namespace kittool

// The dry run of `kittool extract --update` with a kit that has no
// SHA256.SUM. A real run extracts each file that stands and leaves it where
// the kit's bytes turn out the same; the dry run extracts those files too,
// into a digest and never to the disk, so that its plan says what the run
// would do with each of them.
#pragma once

#include "kit/volume_set.h"
#include "kittool/extract/plan.h"
#include "kittool/pass_problem.h"

namespace kittool {

// After plan_update, in a plan with no problems: each file to be replaced
// on the strength of a comparison becomes `unchanged` when the kit's bytes
// are the ones that stand; one that differs and may not be replaced, or
// whose bytes cannot be read from the kit, is a problem of the plan, as it
// would stop the run.
void compare_with_kit(ExtractPlan& plan, VolumeSet& volumes, const ReportingOpener& opener);

}  // namespace kittool

// What `kittool extract` says: the plan of a dry run as a table, the plan
// or the result as JSON, and the summary line.
#pragma once

#include <cstdint>
#include <string>

#include "kit/catalog.h"
#include "kittool/extract/options.h"
#include "kittool/extract/plan.h"
#include "kittool/extract/run.h"

namespace kittool {

// How the run stands when the report is made.
enum class RunStatus {
    planned,    // a dry run that could be carried out
    refused,    // the plan has problems: nothing was written
    installed,  // every file is in place
    failed,     // writing began and failed: the destination was put back
};

// The dry run's table: one line per file, then the totals and the space.
std::string plan_table(const ExtractPlan& plan, const Catalog& catalog, const ExtractOptions& options);

// The plan, and the outcome when there is one, as a JSON object (UTF-8).
std::string plan_json(const ExtractPlan& plan, const Catalog& catalog, const ExtractOptions& options,
                      RunStatus status, const RunOutcome* outcome);

// The closing line of a run, and, when not every file could be checked
// against the kit's SHA256.SUM, a line that says so.
std::string summary_line(const ExtractPlan& plan, const RunOutcome& outcome);
struct FileCounts {
    std::int64_t created = 0;
    std::int64_t replaced = 0;
    std::int64_t removed = 0;
    std::int64_t unchanged = 0;
    std::int64_t kept = 0;  // left as the user has them, the kit's skipped
};
FileCounts counts_of(const ExtractPlan& plan, const RunOutcome& outcome);
// The closing line of --update: what it did, or that there was nothing to do.
std::string update_line(const ExtractPlan& plan, const RunOutcome& outcome);

// Where the user's version of a replaced file is kept, below DEST ("" when
// none is): after a run, only a copy that was made.
std::string kept_copy_of(const PlannedFile& f, const RunOutcome* outcome);

// True when every file of the plan is checked against the kit's SHA256.SUM.
bool content_checked(const ExtractPlan& plan);

}  // namespace kittool

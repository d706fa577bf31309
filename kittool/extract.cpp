/*
 * Runs `kittool extract`: parses the arguments, reads the kit's catalog, plan and optional sum
 * manifest, then holds the plan against the volumes, the destination and the free space. Any
 * problem found refuses the run before anything is written, printing the plan (JSON or, on a dry
 * run, a table) and each problem. A dry run with no problems prints the plan; otherwise carry_out
 * installs the files with a progress line. The status is 0 on success or help, 2 on a usage error
 * and 1 on any other failure.
 */
#include "kittool/extract.h"

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <optional>

#include <unistd.h>

#include "kit/safe_write.h"
#include "kit/volume_set.h"
#include "kittool/error.h"
#include "kittool/extract_checks.h"
#include "kittool/extract_options.h"
#include "kittool/extract_plan.h"
#include "kittool/extract_report.h"
#include "kittool/extract_run.h"
#include "kittool/kit_reader.h"
#include "kittool/pass_problem.h"
#include "kittool/progress.h"
#include "kittool/sha256_sums.h"

namespace kittool {

namespace {

void say_error(const std::string& message) {
    // Flushing stdout first keeps what was printed ahead of the error when both streams go to one
    // place.
    std::fflush(stdout);
    std::fputs(("kittool extract: " + message + "\n").c_str(), stderr);
}

void print(const std::string& text) {
    std::fputs(text.c_str(), stdout);
    std::fflush(stdout);
}

// Every file must be in the manifest when the kit has one: a file it does
// not list could not be checked.
void check_listed(ExtractPlan& plan, const SumManifest& sums) {
    // Each unlisted file adds a problem of its own and the loop goes on, so all of them are
    // reported at once.
    for (const PlannedFile& f : plan.files)
        if (!sums.find(f.kit_name, f.kit_name_count))
            plan.problems.push_back(f.target + ": the kit's " + kSumsName + " does not list " + f.kit_name);
}

}  // namespace

int extract_command(const std::vector<std::string>& args) {
    ExtractOptions options;
    if (!parse_extract_arguments(args, options)) return 2;
    if (options.help) {
        std::cout << kExtractUsage;
        return 0;
    }

    Catalog catalog;
    ExtractPlan plan;
    std::optional<SumManifest> sums;
    try {
        catalog = read_kit_catalog(options.kit_directory);
        plan = make_plan(catalog, options);
        sums = read_sum_manifest(options.kit_directory);
    } catch (const KitUsageError& e) {
        say_error(e.what());
        std::fputs("try 'kittool extract --help'\n", stderr);
        return 2;
    } catch (const KitToolError& e) {
        say_error(e.what());
        return 1;
    }
    if (sums) check_listed(plan, *sums);

    // The kit's own directory is searched first, then the volume directories in the order given.
    std::vector<std::string> folders = {options.kit_directory};
    folders.insert(folders.end(), options.volume_directories.begin(), options.volume_directories.end());
    ReportingOpener opener;
    VolumeSet volumes(catalog.header.volume_prefix, folders, opener);
    check_volumes(plan, catalog, volumes, folders);
    // What a killed run of this kit left beside its files goes first, so
    // that the names are judged as they really stand.
    if (!options.dry_run && plan.problems.empty())
        for (const PlannedFile& f : plan.files) fsys::remove_leftovers(f.target);
    check_destination(plan, options.overwrite);
    check_space(plan);

    if (!plan.problems.empty()) {
        if (options.json) print(plan_json(plan, catalog, options, RunStatus::refused, nullptr));
        else if (options.dry_run) print(plan_table(plan, catalog, options));
        for (const std::string& problem : plan.problems) say_error(problem);
        say_error("nothing was written");
        return 1;
    }
    if (options.dry_run) {
        print(options.json ? plan_json(plan, catalog, options, RunStatus::planned, nullptr)
                           : plan_table(plan, catalog, options));
        return 0;
    }

    std::int64_t total_stored = 0;
    // Negative stored sizes count as zero: sizes 100, -1 and 50 give a total of 150.
    for (const PlannedFile& f : plan.files) total_stored += std::max<std::int32_t>(f.record->stored_size, 0);
    // The progress line is drawn only when not quiet and stderr is a terminal.
    Progress progress(stderr, !options.quiet && ::isatty(STDERR_FILENO) != 0, total_stored);
    progress.set_label("extracting");
    const RunOutcome outcome =
        carry_out(plan, volumes, opener, sums ? &*sums : nullptr,
                  [&progress](std::int64_t stored, const std::string& target) { progress.advance(stored, target); });
    progress.clear();

    if (!outcome.done) {
        if (options.json) print(plan_json(plan, catalog, options, RunStatus::failed, &outcome));
        say_error(outcome.error);
        // restored says whether the destination was put back as it was found after the failure.
        say_error(outcome.restored ? "nothing was changed in " + plan.destination
                                   : plan.destination + " could not be put back whole");
        return 1;
    }
    if (options.json) {
        print(plan_json(plan, catalog, options, RunStatus::installed, &outcome));
    } else if (!options.quiet) {
        std::string lines;
        for (const PlannedFile& f : plan.files)
            lines += std::string(f.action == FileAction::replace ? "  replaced: " : "  created:  ") + f.relative + "\n";
        print(lines + summary_line(outcome, plan.destination));
    }
    return 0;
}

}  // namespace kittool

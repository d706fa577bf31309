#include "kittool/extract/extract.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>

#include <unistd.h>

#include "kit/fs.h"
#include "kit/run_journal.h"
#include "kit/run_lock.h"
#include "kit/safe_write.h"
#include "kit/volume_set.h"
#include "kittool/checksums.h"
#include "kittool/error.h"
#include "kittool/extract/checks.h"
#include "kittool/extract/options.h"
#include "kittool/extract/plan.h"
#include "kittool/extract/report.h"
#include "kittool/extract/run.h"
#include "kittool/kit_reader.h"
#include "kittool/kit_sources.h"
#include "kittool/pass_problem.h"
#include "kittool/progress.h"
#include "kittool/shown_text.h"

namespace kittool {

namespace {

void say_error(const std::string& message) {
    std::fflush(stdout);
    std::fputs(("kittool extract: " + message + "\n").c_str(), stderr);
}

void print(const std::string& text) {
    std::fputs(text.c_str(), stdout);
    std::fflush(stdout);
}

// With the kit's SHA256.SUM, every file is checked against it: the digest
// of each file is the line verify takes for it. A manifest that cannot be
// read or holds lines that are no checksum lines is trusted with none, and
// a file it does not list could not be checked.
void take_digests(ExtractPlan& plan, const Catalog& catalog, const ChecksumFile& sums) {
    const std::string name = kChecksumName;
    if (!sums.unreadable.empty()) {
        plan.problems.push_back(name + " cannot be read: " + sums.unreadable);
        return;
    }
    for (std::size_t line : sums.manifest.malformed)
        plan.problems.push_back(name + " line " + std::to_string(line) + ": " + kNotAChecksumLine);
    ChecksumIndex index(sums.manifest.entries);
    const std::vector<const ChecksumLine*> lines = lines_of_files(catalog, index);
    for (PlannedFile& f : plan.files) {
        if (lines[f.index] != nullptr) f.digest = lines[f.index]->digest;
        else
            plan.problems.push_back(f.target + ": the kit's " + name + " does not list " +
                                    installed_path(catalog, *f.record));
    }
}

// Takes DEST's lock (waiting for it with --wait), then undoes a run that
// was killed while it put its files in place. False, with the reasons among
// the plan's problems, when the run cannot go on.
bool take_destination(ExtractPlan& plan, const ExtractOptions& options, fsys::RunLock& lock) {
    const std::string& dest = plan.destination;
    fsys::RunLock::Result taken = lock.take(dest, false);
    if (taken == fsys::RunLock::Result::busy && options.wait) {
        if (!options.quiet) {
            say_error("waiting for the run into " + dest + " of process " + std::to_string(lock.holder()) +
                      " to end");
        }
        taken = lock.take(dest, true);
    }
    switch (taken) {
        case fsys::RunLock::Result::taken:
            break;
        case fsys::RunLock::Result::busy:
            plan.problems.push_back(dest + " is in use by another run (process " + std::to_string(lock.holder()) +
                                    "); try again when it has ended, or give --wait");
            return false;
        case fsys::RunLock::Result::failed:
            plan.problems.push_back("cannot take " + dest + " for this run: " + std::strerror(errno));
            return false;
    }
    const fsys::Recovery recovery = fsys::recover_interrupted_run(dest);
    if (!recovery.found) return true;
    if (!recovery.problems.empty()) {
        plan.problems.insert(plan.problems.end(), recovery.problems.begin(), recovery.problems.end());
        plan.problems.push_back("a run into " + dest + " was interrupted and could not be undone; its record " +
                                fsys::journal_path(dest) + " stays");
        return false;
    }
    say_error("undid a run into " + dest + " that was interrupted: " + std::to_string(recovery.put_back) +
              " files put back, " + std::to_string(recovery.removed) + " removed");
    return true;
}

}  // namespace

int extract_command(const std::vector<std::string>& args) {
    ExtractOptions options;
    if (!parse_extract_arguments(args, options)) return 2;
    if (options.help) {
        std::cout << kExtractUsage;
        return 0;
    }

    VolumeSources sources;
    Catalog catalog;
    ExtractPlan plan;
    try {
        sources = open_sources(options.kit_directory, options.volume_directories);
        catalog = read_source_catalog(options.kit_directory, *sources[0]);
        refuse_unusable_images(sources, catalog.header.volume_prefix);
        plan = make_plan(catalog, options);
    } catch (const KitUsageError& e) {
        say_error(e.what());
        std::fputs("try 'kittool extract --help'\n", stderr);
        return 2;
    } catch (const KitToolError& e) {
        say_error(e.what());
        return 1;
    }
    if (const ChecksumFile sums = read_source_checksums(options.kit_directory, *sources[0]); sums.present)
        take_digests(plan, catalog, sums);

    std::vector<std::string> folders;
    for (const auto& source : sources) folders.push_back(source->label());
    ReportingOpener opener;
    VolumeSet volumes(catalog.header.volume_prefix, sources, opener);
    for (std::string& conflict : volume_conflicts(sources, catalog.header.volume_prefix, catalog))
        plan.problems.push_back(std::move(conflict));
    for (const std::string& note : check_volumes(plan, catalog, volumes, opener, folders))
        if (!options.quiet) say_error(note);
    // A run that will write holds DEST from here to its end: nothing below
    // it is cleared, judged or written while another run may be at work.
    fsys::RunLock lock;
    // What a killed run of this kit left beside its files goes next, so
    // that the names are judged as they really stand. A run that cannot
    // take DEST is refused with every other problem the checks find.
    if (!options.dry_run && plan.problems.empty() && take_destination(plan, options, lock))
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
        // A plan made while a killed run's files may still stand.
        if (fsys::entry_status_of(fsys::journal_path(plan.destination)) != fsys::NameStatus::absent)
            say_error(plan.destination + " holds the record of a run that was interrupted: a run that writes undoes "
                                         "it first, and the plan may change");
        print(options.json ? plan_json(plan, catalog, options, RunStatus::planned, nullptr)
                           : plan_table(plan, catalog, options));
        return 0;
    }

    std::int64_t total_stored = 0;
    for (const PlannedFile& f : plan.files) total_stored += std::max<std::int32_t>(f.record->stored_size, 0);
    Progress progress(stderr, !options.quiet && ::isatty(STDERR_FILENO) != 0, total_stored);
    progress.set_label("extracting");
    const RunOutcome outcome =
        carry_out(plan, volumes, opener, options.sync ? fsys::Durability::synced : fsys::Durability::unsynced,
                  [&progress](std::int64_t stored, const std::string& target) { progress.advance(stored, target); });
    progress.clear();

    if (!outcome.done) {
        if (options.json) print(plan_json(plan, catalog, options, RunStatus::failed, &outcome));
        say_error(outcome.error);
        for (const std::string& left : outcome.left_behind) say_error("left behind: " + left);
        say_error(outcome.restored ? "nothing was changed in " + plan.destination
                                   : plan.destination + " could not be put back whole");
        return 1;
    }
    std::vector<std::string> left_behind = outcome.left_behind;
    if (!lock.release(true)) left_behind.push_back(lock.path() + ": " + std::strerror(errno));
    if (options.json) {
        print(plan_json(plan, catalog, options, RunStatus::installed, &outcome));
    } else if (!options.quiet) {
        std::string lines;
        for (const PlannedFile& f : plan.files)
            lines += std::string(f.action == FileAction::replace ? "  replaced: " : "  created:  ") + shown_text(f.relative) + "\n";
        print(lines + summary_line(plan, outcome));
    }
    // Every file is in place; a copy of an old file that could not be
    // removed is still named, and the run does not end as a clean one.
    for (const std::string& left : left_behind) say_error("cannot remove " + left);
    return left_behind.empty() ? 0 : 1;
}

}  // namespace kittool

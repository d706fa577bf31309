#include "kittool/extract/extract.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <optional>

#include <unistd.h>

#include "kit/fs.h"
#include "kit/run_journal.h"
#include "kit/destination_claim.h"
#include "kit/safe_write.h"
#include "kit/volume_set.h"
#include "kittool/checksums.h"
#include "kittool/destination.h"
#include "kittool/error.h"
#include "kittool/extract/checks.h"
#include "kittool/extract/compare.h"
#include "kittool/extract/options.h"
#include "kittool/extract/plan.h"
#include "kittool/extract/report.h"
#include "kittool/extract/run.h"
#include "kittool/extract/update.h"
#include "kittool/kit_reader.h"
#include "kittool/kit_sources.h"
#include "kittool/option_parser.h"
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

// An update without -p or -a keeps what is installed: the receipt's
// packages at the receipt's paths, not the kit's default selection.
void keep_selection(ExtractOptions& options, const Catalog& catalog, const Receipt& previous) {
    std::vector<std::pair<std::string, std::string>> recorded;
    for (const ReceiptPackage& p : previous.packages) recorded.emplace_back(p.name, p.path);
    std::vector<std::string> dropped;
    options.packages = kept_selection(catalog, recorded, options.lowercase, dropped);
    if (!options.quiet)
        for (const std::string& name : dropped)
            say_error("the package " + name + " installed in " + options.destination +
                      " is no longer in the kit: its files go");
}

}  // namespace

int extract_command(const std::vector<std::string>& args) {
    ExtractOptions options;
    if (!parse_extract_arguments(args, options)) return kUsageStatus;
    if (options.help) {
        std::cout << kExtractUsage;
        return 0;
    }

    OpenedKit kit;
    VolumeSources& sources = kit.sources;
    Catalog& catalog = kit.catalog;
    ExtractPlan plan;
    Installation installation;
    try {
        kit = open_kit(options.kit_directory, options.volume_directories);
        installation = find_installation(options, catalog, *sources[0], plan.problems);
        if (options.update && options.packages.empty() && !options.all && installation.previous)
            keep_selection(options, catalog, *installation.previous);
        std::vector<std::string> receipt_problems = std::move(plan.problems);
        plan = make_plan(catalog, options);
        plan.problems.insert(plan.problems.begin(), receipt_problems.begin(), receipt_problems.end());
    } catch (const KitUsageError& e) {
        report_usage_error("extract", e.what());
        return kUsageStatus;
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
    // Its stop handlers come with it: a stop from here on leaves DEST as
    // it was found, the lock and the folders made for it gone.
    std::optional<fsys::DestinationClaim> claim;
    if (!options.dry_run && plan.problems.empty()) claim.emplace(extract_stopped);
    // What a killed run of this kit left beside its files goes next, so
    // that the names are judged as they really stand. A run that cannot
    // take DEST is refused with every other problem the checks find, and
    // nothing is cleared through a folder that is now a link.
    bool taken = false;
    if (claim)
        taken = take_destination(plan.destination, "extract", options.wait, options.quiet, installation.state_dir,
                                 *claim, plan.problems);
    check_links(plan, installation);
    if (taken && plan.problems.empty()) {
        for (const PlannedFile& f : plan.files) fsys::remove_leftovers(f.target);
        // The receipt's too: a run killed while it wrote it leaves its
        // temporary file in the state directory.
        fsys::remove_leftovers(installation.receipt);
    }
    // --update judges each file that stands itself, once it is known.
    // A plain extract over this kit's own installation is most likely
    // meant as an update: that is said once, not per file in the way.
    std::function<bool(const std::string&)> installed_here;
    if (!options.update && installation.previous)
        installed_here = [&](const std::string& relative) { return installation.previous->file(relative) != nullptr; };
    const std::string update_hint =
        "an installation of this kit (" + catalog.header.volume_prefix + ") exists in " + plan.destination +
        " already: kittool extract --update moves it to this release, leaving the files that are the kit's as they are";
    check_destination(plan, options.update ? OverwritePolicy::always : options.overwrite, installed_here, update_hint);
    check_claims(plan, installation);
    if (options.update && plan.problems.empty()) plan_update(plan, installation, options.overwrite);
    // What the run would find out by extracting, the dry run finds out too:
    // its plan is to be the run's.
    if (options.update && options.dry_run && plan.problems.empty()) compare_with_kit(plan, volumes, opener);
    check_space(plan);

    if (!plan.problems.empty()) {
        if (options.json) print(plan_json(plan, catalog, options, RunStatus::refused, nullptr));
        else if (options.dry_run) print(plan_table(plan, catalog, options));
        for (const std::string& problem : plan.problems) say_error(problem);
        say_error("nothing was written");
        return 1;
    }
    // An update with no receipt to go by adopts what stands: it says so,
    // and names the packages whose files it leaves out of the receipt.
    const bool adopting = options.update && !installation.previous;
    if (adopting && !options.quiet)
        for (const auto& [name, count] : unchosen_files_standing(catalog, plan, options.lowercase))
            say_error(std::to_string(count) + (count == 1 ? " file" : " files") + " of the package " + name +
                      (count == 1 ? " stands in " : " stand in ") + plan.destination + ", which is not chosen: " +
                      (count == 1 ? "it is" : "they are") + " not recorded (-p " + name + " or -a " +
                      (options.dry_run ? "would adopt" : "adopts") + (count == 1 ? " it too)" : " them too)"));
    if (options.update && !options.dry_run && nothing_to_do(plan, installation)) {
        RunOutcome none;
        none.done = true;
        none.unchanged.assign(plan.files.size(), true);
        if (options.json) print(plan_json(plan, catalog, options, RunStatus::installed, &none));
        else if (!options.quiet) print(update_line(plan, none));
        return 0;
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
    for (const PlannedFile& f : plan.files)
        if (f.action != FileAction::unchanged) total_stored += std::max<std::int32_t>(f.record->stored_size, 0);
    const ReceiptWrite receipt{installation.state_dir, installation.receipt, [&](const RunOutcome& done) {
                                   return new_receipt(plan, catalog, options, installation, done);
                               }};
    Progress progress(stderr, !options.quiet && ::isatty(STDERR_FILENO) != 0, total_stored);
    progress.set_label("extracting");
    const fsys::Beneath tree = installation_tree(plan, installation);
    const RunOutcome outcome =
        carry_out(plan, volumes, opener, options.sync ? fsys::Durability::synced : fsys::Durability::unsynced,
                  [&progress](std::int64_t stored, const std::string& target) { progress.advance(stored, target); },
                  &receipt, &tree);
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
    if (!claim->lock().release(true)) left_behind.push_back(claim->lock().path() + ": " + std::strerror(errno));
    if (options.json) {
        print(plan_json(plan, catalog, options, RunStatus::installed, &outcome));
    } else if (!options.quiet) {
        std::string lines;
        const std::string dest_slash = plan.destination.ends_with("/") ? plan.destination : plan.destination + "/";
        auto relative = [&](const std::string& target) {
            return shown_text(target.starts_with(dest_slash) ? target.substr(dest_slash.size()) : target);
        };
        for (std::size_t i = 0; i < plan.files.size(); ++i) {
            const PlannedFile& f = plan.files[i];
            if (outcome.unchanged[i]) continue;
            if (outcome.kept[i]) {
                lines += "  kept:     " + shown_text(f.relative) + " (yours; the kit's version was skipped)\n";
                continue;
            }
            lines += std::string(f.action == FileAction::replace ? "  replaced: " : "  created:  ") + shown_text(f.relative);
            const std::string copy = kept_copy_of(f, &outcome);
            lines += (copy.empty() ? "" : " (your version kept as " + shown_text(copy) + ")") + std::string("\n");
        }
        for (const std::string& gone : plan.removals) {
            lines += "  removed:  " + relative(gone);
            for (const KeptCopy& copy : outcome.kept_copies)
                if (copy.of == gone) lines += " (your version kept as " + relative(copy.as) + ")";
            lines += "\n";
        }
        for (const std::string& left : plan.kept_removals)
            lines += "  kept:     " + relative(left) + " (yours; the kit no longer has it)\n";
        if (adopting) {
            const auto recorded = static_cast<std::size_t>(std::count(outcome.kept.begin(), outcome.kept.end(), false));
            lines += "Adopted " + plan.destination + ": a receipt now records the kit's " + std::to_string(recorded) +
                     (recorded == 1 ? " file" : " files") + " there (kittool installed, check and remove go by it).\n";
        }
        const bool adopted_only = adopting && [&] {
            const FileCounts c = counts_of(plan, outcome);
            return c.created + c.replaced + c.removed + c.kept == 0;
        }();
        if (!adopted_only) lines += options.update ? update_line(plan, outcome) : summary_line(plan, outcome);
        print(lines);
    }
    // Every file is in place; a copy of an old file that could not be
    // removed is still named, and the run does not end as a clean one.
    for (const std::string& left : left_behind) say_error("cannot remove " + left);
    return left_behind.empty() ? 0 : 1;
}

}  // namespace kittool

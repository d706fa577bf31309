/*
 * Turns an extract plan, and after a run its outcome, into what the user reads: a fixed-column
 * table for a dry run, a JSON object for either stage, and the closing lines. Each file's line
 * draws its size, disk and method from the catalog record the plan points to. The removal and kept
 * lines come from the plan's lists. When an outcome is given, its unchanged and kept flags
 * override the planned action. These flags are indexed like plan.files. counts_of folds the same
 * flags into the totals that plan_json and update_line both show. content_checked decides whether
 * the JSON says so and the summary warns.
 */
#include "kittool/extract/report.h"

#include <algorithm>

#include <cstdio>

#include "kit/checksum_manifest.h"
#include "kittool/extract/names.h"
#include "kittool/json_document.h"
#include "kittool/kit_reader.h"
#include "kittool/shown_text.h"

namespace kittool {

namespace {

// blocked is shown as "exists"; the return after the switch only covers a value outside the
// enumerators.
const char* action_word(FileAction action) {
    switch (action) {
        case FileAction::create: return "create";
        case FileAction::replace: return "replace";
        case FileAction::blocked: return "exists";
        case FileAction::unchanged: return "unchanged";
        case FileAction::kept: return "kept";
    }
    return "create";
}

// A value outside the enumerators reads as "refused".
const char* status_word(RunStatus status) {
    switch (status) {
        case RunStatus::planned: return "planned";
        case RunStatus::refused: return "refused";
        case RunStatus::installed: return "installed";
        case RunStatus::failed: return "failed";
    }
    return "refused";
}

// Any nonzero compressed field counts as compressed, whatever its value.
const char* method_word(const FileRecord& file) { return file.compressed != 0 ? "compressed" : "stored"; }

// Only exactly 1 takes the singular: plural(1, "file", "files") gives "1 file", plural(0, ...)
// gives "0 files".
std::string plural(std::int64_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

// Before a run (no outcome) a copy is named only for a file the plan replaces. After a run it is
// named only when the outcome lists a copy made of this target, so a copy skipped because the file
// was left unchanged or kept is not claimed.
std::string kept_copy_of(const PlannedFile& f, const RunOutcome* outcome) {
    if (f.kept_copy.empty()) return "";
    if (outcome != nullptr) {
        const auto& made = outcome->kept_copies;
        if (std::none_of(made.begin(), made.end(), [&](const KeptCopy& c) { return c.of == f.target; })) return "";
    } else if (f.action != FileAction::replace) {
        return "";
    }
    // Beside the file: its path below DEST with the copy's ending.
    return f.relative + f.kept_copy.substr(f.target.size());
}

std::string plan_table(const ExtractPlan& plan, const Catalog& catalog, const ExtractOptions& options) {
    std::string out = "Kit " + shown_kit_text(trimmed(catalog.header.kit)) + " (" + options.kit_directory +
                      ") into " + plan.destination + ":\n";
    // The fixed columns fit in the buffer; snprintf would cut a longer line rather than overrun
    // it. The path is appended after, so it is never cut.
    char line[96];
    for (const PlannedFile& f : plan.files) {
        // Action padded to 9, size right-aligned in 10, disk padded to 3, method to 10. Both
        // numbers are cast to long to match %ld.
        std::snprintf(line, sizeof line, "  %-9s %10ld  disk %-3ld  %-10s  ", action_word(f.action),
                      static_cast<long>(f.record->output_size), static_cast<long>(f.record->disk),
                      method_word(*f.record));
        out += line + shown_text(f.relative);
        if (const std::string copy = kept_copy_of(f, nullptr); !copy.empty())
            out += " (your version kept as " + shown_text(copy) + ")";
        out += "\n";
    }
    for (const std::string& gone : plan.removals) {
        out += "  remove  " + shown_text(gone);
        // A removed file may be listed with every copy the plan keeps of it; the plan's copies are
        // shown, since no run has happened.
        for (const KeptCopy& copy : plan.kept_copies)
            if (copy.of == gone) out += " (your version kept as " + shown_text(copy.as) + ")";
        out += "\n";
    }
    // Under keep, files the new release drops but that were changed here stay, and are listed as
    // kept.
    for (const std::string& left : plan.kept_removals) out += "  kept    " + shown_text(left) + "\n";
    out += plural(static_cast<std::int64_t>(plan.files.size()), "file", "files") + ", " +
           plural(plan.bytes, "byte", "bytes");
    if (!plan.new_directories.empty())
        out += ", " + plural(static_cast<std::int64_t>(plan.new_directories.size()), "new directory", "new directories");
    out += "; " + std::to_string(plan.space_needed) + " bytes needed on the file system of " + plan.destination;
    // space_free is -1 when unknown; then the free figure is left out.
    if (plan.space_free >= 0) out += ", " + std::to_string(plan.space_free) + " free";
    return out + ".\n";
}

std::string plan_json(const ExtractPlan& plan, const Catalog& catalog, const ExtractOptions& options,
                      RunStatus status, const RunOutcome* outcome) {
    Json packages = Json::array();
    for (const PlannedPackage& p : plan.packages)
        packages.push_back({{"name", p.name}, {"path", p.path}, {"moved", p.moved}});
    Json files = Json::array();
    // i indexes plan.files and the outcome's flag vectors alike. The bound checks let a shorter
    // vector read as false.
    for (std::size_t i = 0; i < plan.files.size(); ++i) {
        const PlannedFile& f = plan.files[i];
        // After a run, a file found the same as the one that stood there
        // was left as it was, whatever the plan expected.
        const bool left = outcome != nullptr && i < outcome->unchanged.size() && outcome->unchanged[i];
        const bool kept = outcome != nullptr && i < outcome->kept.size() && outcome->kept[i];
        // Found unchanged wins over kept; either wins over the planned action.
        const FileAction action = left ? FileAction::unchanged : kept ? FileAction::kept : f.action;
        Json file = {{"path", f.relative},
                     {"target", f.target},
                     {"package", plan.packages[f.package].name},
                     {"action", action_word(action)}};
        if (const std::string copy = kept_copy_of(f, outcome); !copy.empty()) file["kept_copy"] = copy;
        file["size"] = f.record->output_size;
        file["stored_size"] = f.record->stored_size;
        file["disk"] = f.record->disk;
        file["method"] = method_word(*f.record);
        files.push_back(std::move(file));
    }
    // Removals of files changed here: the copy kept of each, and (keep)
    // those left where they are.
    std::vector<std::string> removal_copies;
    // After a run only the copies actually made count, before it the planned ones. Only copies of
    // removed files go here; copies of replaced files appear as each file's kept_copy.
    for (const KeptCopy& copy : outcome != nullptr ? outcome->kept_copies : plan.kept_copies)
        if (std::find(plan.removals.begin(), plan.removals.end(), copy.of) != plan.removals.end())
            removal_copies.push_back(copy.as);
    Json out = {{"status", status_word(status)},
                {"dry_run", options.dry_run},
                {"kit", kit_name_to_utf8(trimmed(catalog.header.kit), false)},
                {"kit_directory", options.kit_directory},
                {"destination", plan.destination},
                {"overwrite", options.overwrite == OverwritePolicy::always ? "always"
                              : options.overwrite == OverwritePolicy::keep ? "keep"
                                                                            : "never"},
                {"packages", std::move(packages)},
                {"files", std::move(files)},
                {"directories", plan.new_directories},
                {"removals", plan.removals},
                {"removal_copies", removal_copies},
                {"kept_removals", plan.kept_removals},
                {"volumes", plan.volumes},
                {"bytes", plan.bytes},
                {"space_needed", plan.space_needed},
                {"space_free", plan.space_free >= 0 ? Json(plan.space_free) : Json()},
                {"content_checked", content_checked(plan)},
                {"problems", plan.problems}};
    if (outcome != nullptr) {
        const FileCounts c = counts_of(plan, *outcome);
        out["created"] = c.created;
        out["replaced"] = c.replaced;
        out["removed"] = c.removed;
        out["unchanged"] = c.unchanged;
        out["kept"] = c.kept;
        out["files_installed"] = outcome->files;
        out["bytes_installed"] = outcome->bytes;
        // An error and whether the destination was restored are given only for a run that did not
        // finish.
        if (!outcome->done) {
            out["error"] = outcome->error;
            out["restored"] = outcome->restored;
        }
    }
    // The lists one item a line, and the counts of a run on one line.
    return json_text(out, {.strings_apart = true, .run_on = {"replaced", "removed", "unchanged", "kept"}});
}

// Each file falls in exactly one bucket, checked in this order: unchanged by the outcome, kept by
// plan or outcome, created, and otherwise replaced.
FileCounts counts_of(const ExtractPlan& plan, const RunOutcome& outcome) {
    FileCounts c;
    for (std::size_t i = 0; i < plan.files.size(); ++i) {
        if (i < outcome.unchanged.size() && outcome.unchanged[i]) ++c.unchanged;
        else if (plan.files[i].action == FileAction::kept || (i < outcome.kept.size() && outcome.kept[i])) ++c.kept;
        else if (plan.files[i].action == FileAction::create) ++c.created;
        else ++c.replaced;
    }
    c.removed = outcome.removed;
    // Kept removals are files too: they join the kept count, not the removed one.
    c.kept += static_cast<std::int64_t>(plan.kept_removals.size());
    return c;
}

std::string update_line(const ExtractPlan& plan, const RunOutcome& outcome) {
    const FileCounts c = counts_of(plan, outcome);
    const std::string kept = c.kept > 0 ? ", " + std::to_string(c.kept) + " kept as they are" : "";
    // With nothing created, replaced or removed, the line says nothing was done. For example, 2
    // kept gives "Nothing written: DEST holds the kit's files, 2 kept as they are."
    if (c.created + c.replaced + c.removed == 0)
        return c.kept == 0 ? "Nothing to do: " + plan.destination + " holds the kit's files.\n"
                           : "Nothing written: " + plan.destination + " holds the kit's files" + kept + ".\n";
    return "Updated " + plan.destination + ": " + std::to_string(c.created) + " created, " +
           std::to_string(c.replaced) + " replaced, " + std::to_string(c.removed) + " removed, " +
           std::to_string(c.unchanged) + " unchanged" + kept + ".\n";
}

bool content_checked(const ExtractPlan& plan) {
    // A file without a digest was checked only by size. A plan with no files counts as checked,
    // since all_of is true on an empty range.
    return std::all_of(plan.files.begin(), plan.files.end(), [](const PlannedFile& f) { return !f.digest.empty(); });
}

std::string summary_line(const ExtractPlan& plan, const RunOutcome& outcome) {
    std::string line = "Installed " + plural(outcome.files, "file", "files") + ", " +
                       plural(outcome.bytes, "byte", "bytes") + ", in " + plan.destination + ".\n";
    // The warning appears when even one file lacks a digest.
    if (!content_checked(plan))
        line += "Contents could not be checked: the kit has no " + std::string(kChecksumName) +
                "; only sizes were checked.\n";
    return line;
}

}  // namespace kittool

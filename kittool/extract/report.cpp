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

const char* action_word(FileAction action) {
    switch (action) {
        case FileAction::create: return "create";
        case FileAction::replace: return "replace";
        case FileAction::blocked: return "exists";
        case FileAction::unchanged: return "unchanged";
    }
    return "create";
}

const char* status_word(RunStatus status) {
    switch (status) {
        case RunStatus::planned: return "planned";
        case RunStatus::refused: return "refused";
        case RunStatus::installed: return "installed";
        case RunStatus::failed: return "failed";
    }
    return "refused";
}

const char* method_word(const FileRecord& file) { return file.compressed != 0 ? "compressed" : "stored"; }

std::string plural(std::int64_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

std::string plan_table(const ExtractPlan& plan, const Catalog& catalog, const ExtractOptions& options) {
    std::string out = "Kit " + shown_kit_text(trimmed(catalog.header.kit)) + " (" + options.kit_directory +
                      ") into " + plan.destination + ":\n";
    char line[96];
    for (const PlannedFile& f : plan.files) {
        std::snprintf(line, sizeof line, "  %-9s %10ld  disk %-3ld  %-10s  ", action_word(f.action),
                      static_cast<long>(f.record->output_size), static_cast<long>(f.record->disk),
                      method_word(*f.record));
        out += line + shown_text(f.relative) + "\n";
    }
    for (const std::string& gone : plan.removals) out += "  remove  " + shown_text(gone) + "\n";
    out += plural(static_cast<std::int64_t>(plan.files.size()), "file", "files") + ", " +
           plural(plan.bytes, "byte", "bytes");
    if (!plan.new_directories.empty())
        out += ", " + plural(static_cast<std::int64_t>(plan.new_directories.size()), "new directory", "new directories");
    out += "; " + std::to_string(plan.space_needed) + " bytes needed on the file system of " + plan.destination;
    if (plan.space_free >= 0) out += ", " + std::to_string(plan.space_free) + " free";
    return out + ".\n";
}

std::string plan_json(const ExtractPlan& plan, const Catalog& catalog, const ExtractOptions& options,
                      RunStatus status, const RunOutcome* outcome) {
    Json packages = Json::array();
    for (const PlannedPackage& p : plan.packages)
        packages.push_back({{"name", p.name}, {"path", p.path}, {"moved", p.moved}});
    Json files = Json::array();
    for (std::size_t i = 0; i < plan.files.size(); ++i) {
        const PlannedFile& f = plan.files[i];
        // After a run, a file found the same as the one that stood there
        // was left as it was, whatever the plan expected.
        const bool left = outcome != nullptr && i < outcome->unchanged.size() && outcome->unchanged[i];
        files.push_back({{"path", f.relative},
                         {"target", f.target},
                         {"package", plan.packages[f.package].name},
                         {"action", action_word(left ? FileAction::unchanged : f.action)},
                         {"size", f.record->output_size},
                         {"stored_size", f.record->stored_size},
                         {"disk", f.record->disk},
                         {"method", method_word(*f.record)}});
    }
    Json out = {{"status", status_word(status)},
                {"dry_run", options.dry_run},
                {"kit", kit_name_to_utf8(trimmed(catalog.header.kit), false)},
                {"kit_directory", options.kit_directory},
                {"destination", plan.destination},
                {"overwrite", options.overwrite == OverwritePolicy::always ? "always" : "never"},
                {"packages", std::move(packages)},
                {"files", std::move(files)},
                {"directories", plan.new_directories},
                {"removals", plan.removals},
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
        out["files_installed"] = outcome->files;
        out["bytes_installed"] = outcome->bytes;
        if (!outcome->done) {
            out["error"] = outcome->error;
            out["restored"] = outcome->restored;
        }
    }
    // The lists one item a line, and the counts of a run on one line.
    return json_text(out, {.strings_apart = true, .run_on = {"replaced", "removed", "unchanged"}});
}

FileCounts counts_of(const ExtractPlan& plan, const RunOutcome& outcome) {
    FileCounts c;
    for (std::size_t i = 0; i < plan.files.size(); ++i) {
        if (i < outcome.unchanged.size() && outcome.unchanged[i]) ++c.unchanged;
        else if (plan.files[i].action == FileAction::create) ++c.created;
        else ++c.replaced;
    }
    c.removed = outcome.removed;
    return c;
}

std::string update_line(const ExtractPlan& plan, const RunOutcome& outcome) {
    const FileCounts c = counts_of(plan, outcome);
    if (c.created + c.replaced + c.removed == 0) return "Nothing to do: " + plan.destination + " holds the kit's files.\n";
    return "Updated " + plan.destination + ": " + std::to_string(c.created) + " created, " +
           std::to_string(c.replaced) + " replaced, " + std::to_string(c.removed) + " removed, " +
           std::to_string(c.unchanged) + " unchanged.\n";
}

bool content_checked(const ExtractPlan& plan) {
    return std::all_of(plan.files.begin(), plan.files.end(), [](const PlannedFile& f) { return !f.digest.empty(); });
}

std::string summary_line(const ExtractPlan& plan, const RunOutcome& outcome) {
    std::string line = "Installed " + plural(outcome.files, "file", "files") + ", " +
                       plural(outcome.bytes, "byte", "bytes") + ", in " + plan.destination + ".\n";
    if (!content_checked(plan))
        line += "Contents could not be checked: the kit has no " + std::string(kChecksumName) +
                "; only sizes were checked.\n";
    return line;
}

}  // namespace kittool

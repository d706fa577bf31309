#include "kittool/extract/plan.h"

#include <algorithm>
#include <map>
#include <optional>

#include <strings.h>

#include "kit/codepage.h"
#include "kit/fs.h"
#include "kit/kit_names.h"
#include "kittool/error.h"
#include "kittool/extract/names.h"
#include "kittool/kit_reader.h"

namespace kittool {

namespace {

// The catalog's packages named `name` (UTF-8, as typed, and as list and
// the completion show the kit's code page 850 names): exactly, or else
// without regard to case, as DOS names were written. A name with a
// character code page 850 lacks names no package.
std::vector<std::size_t> packages_named(const Catalog& catalog, const std::string& name) {
    std::vector<std::size_t> exact, folded;
    const std::optional<std::string> wanted = utf8_to_cp850(name);
    if (!wanted) return exact;
    const std::string wanted_folded = cp850_lowercase(*wanted);
    for (std::size_t i = 0; i < catalog.packages.size(); ++i) {
        if (catalog.packages[i].name == *wanted) exact.push_back(i);
        else if (cp850_lowercase(catalog.packages[i].name) == wanted_folded) folded.push_back(i);
    }
    return exact.empty() ? folded : exact;
}

std::string package_list(const Catalog& catalog) {
    std::string names;
    for (const PackageRecord& p : catalog.packages) names += (names.empty() ? "" : ", ") + cp850_to_utf8(p.name);
    return names;
}

// A name typed on the command line, as a message may show it: bytes that
// are not UTF-8 are read as code page 850, so the message is UTF-8 still.
std::string typed(const std::string& name) {
    return is_utf8(name) ? name : cp850_to_utf8(name);
}

// Which packages, each with the path given for it on the command line if any.
std::map<std::size_t, std::optional<std::string>> chosen_packages(const Catalog& catalog,
                                                                  const ExtractOptions& options) {
    std::map<std::size_t, std::optional<std::string>> chosen;
    for (const PackageChoice& choice : options.packages) {
        const std::vector<std::size_t> found = packages_named(catalog, choice.name);
        if (found.empty())
            throw KitUsageError("the kit has no package " + typed(choice.name) + " (its packages: " +
                                package_list(catalog) + ")");
        for (std::size_t index : found) {
            auto [at, fresh] = chosen.emplace(index, choice.path);
            if (!fresh && choice.path && at->second != choice.path) {
                if (at->second) throw KitUsageError("package " + typed(choice.name) + " is given two paths");
                at->second = choice.path;
            }
        }
    }
    const bool by_name = !options.packages.empty() && !options.all;
    for (std::size_t i = 0; i < catalog.packages.size(); ++i) {
        const bool wanted = options.all || (!by_name && catalog.packages[i].selected != 0);
        if (wanted) chosen.emplace(i, std::nullopt);
    }
    return chosen;
}

// The package's place below DEST as parts, UTF-8.
std::vector<std::string> package_parts(const PackageRecord& package, const std::optional<std::string>& given,
                                       bool lowercase) {
    if (given) {
        const KitNameProblem problem = kit_name_problem(*given, KitNameKind::typed_path);
        std::optional<std::vector<std::string>> parts = path_parts(*given);
        if (problem == KitNameProblem::climbs || !parts)
            throw KitUsageError("the path " + typed(*given) + " given for package " + cp850_to_utf8(package.name) +
                                " leads out of DEST");
        if (problem != KitNameProblem::none)
            throw KitUsageError("the path given for package " + cp850_to_utf8(package.name) + " " +
                                kit_name_problem_text(problem));
        return *parts;
    }
    // The reader refuses a kit whose package path climbs out; this stays
    // for a catalog read some other way.
    std::optional<std::vector<std::string>> parts = path_parts(package.path);
    if (!parts)
        throw KitToolError("package " + cp850_to_utf8(package.name) + ": its path " + cp850_to_utf8(catalog_path(package)) +
                           " leads out of the destination; the kit is refused");
    for (std::string& part : *parts) part = kit_name_to_utf8(part, lowercase);
    return *parts;
}

// Two files at one name, or a file where another needs a directory.
void find_collisions(ExtractPlan& plan) {
    std::map<std::string, const PlannedFile*> at;
    auto describe = [&](const PlannedFile& f) {
        return plan.packages[f.package].name + " " + cp850_to_utf8(f.record->name);
    };
    for (const PlannedFile& f : plan.files) {
        auto [it, fresh] = at.emplace(f.relative, &f);
        if (!fresh)
            plan.problems.push_back(f.target + ": two files of the selection land here (" + describe(*it->second) +
                                    " and " + describe(f) + ")");
    }
    for (const PlannedFile& f : plan.files) {
        for (std::size_t slash = f.relative.find('/'); slash != std::string::npos;
             slash = f.relative.find('/', slash + 1)) {
            auto it = at.find(f.relative.substr(0, slash));
            if (it != at.end())
                plan.problems.push_back(it->second->target + ": " + describe(*it->second) + " lands where " +
                                        describe(f) + " needs a directory");
        }
    }
}

}  // namespace

std::string not_the_kits(const std::string& target) {
    return target + " exists and is not the kit's (--overwrite=always replaces it and keeps yours beside it, " +
           "--overwrite=keep leaves it)";
}

std::string kept_copy_name(const std::string& target, const std::vector<std::string>& taken) {
    // Seen beside the file (no leading dot) and named after it whole, so it
    // sorts next to it; and no run's own temporary or kept-back name
    // (".NAME.velk-tmp-XXXXXX", ".NAME.velk-old-XXXXXX"), so no later run
    // takes it for a leftover of its own and clears it.
    const std::string base = target + ".velk-mine";
    for (int n = 1;; ++n) {
        const std::string name = n == 1 ? base : base + "-" + std::to_string(n);
        if (std::find(taken.begin(), taken.end(), name) != taken.end()) continue;
        if (fsys::entry_status_of(name) == fsys::NameStatus::absent) return name;
    }
}

std::vector<PackageChoice> kept_selection(const Catalog& catalog,
                                          const std::vector<std::pair<std::string, std::string>>& recorded,
                                          bool lowercase, std::vector<std::string>& dropped) {
    std::vector<PackageChoice> choices;
    for (const auto& [name, path] : recorded) {
        const std::vector<std::size_t> found = packages_named(catalog, name);
        if (found.empty()) {
            dropped.push_back(name);
            continue;
        }
        PackageChoice choice{name, path};
        // Where the kit puts it anyway, it is not a move of the user's.
        std::optional<std::vector<std::string>> parts = path_parts(catalog.packages[found[0]].path);
        if (parts) {
            for (std::string& part : *parts) part = kit_name_to_utf8(part, lowercase);
            if (join_parts(*parts) == path) choice.path.reset();
        }
        choices.push_back(std::move(choice));
    }
    return choices;
}

std::vector<std::pair<std::string, std::size_t>> unchosen_files_standing(const Catalog& catalog,
                                                                         const ExtractPlan& plan, bool lowercase) {
    std::vector<std::pair<std::string, std::size_t>> found;
    for (std::size_t index = 0; index < catalog.packages.size(); ++index) {
        if (std::any_of(plan.packages.begin(), plan.packages.end(),
                        [&](const PlannedPackage& p) { return p.index == index; }))
            continue;
        const PackageRecord& package = catalog.packages[index];
        std::optional<std::vector<std::string>> base = path_parts(package.path);
        if (!base) continue;
        for (std::string& part : *base) part = kit_name_to_utf8(part, lowercase);
        std::size_t standing = 0;
        for (const FileRecord& file : catalog.files) {
            if (file.package != static_cast<std::int32_t>(index)) continue;
            std::vector<std::string> parts = *base;
            for (std::string& part : path_parts(file.name).value_or(std::vector<std::string>{}))
                parts.push_back(kit_name_to_utf8(part, lowercase));
            if (fsys::stat_entry(below(plan.destination, join_parts(parts))).regular) ++standing;
        }
        if (standing > 0) found.emplace_back(kit_name_to_utf8(package.name, false), standing);
    }
    return found;
}

std::string below(const std::string& destination, const std::string& relative) {
    if (relative.empty()) return destination;
    if (!destination.empty() && destination.back() == '/') return destination + relative;
    return destination + "/" + relative;
}

ExtractPlan make_plan(const Catalog& catalog, const ExtractOptions& options) {
    ExtractPlan plan;
    plan.destination = options.destination;
    std::map<std::size_t, std::size_t> planned;  // catalog package -> plan package
    for (const auto& [index, given] : chosen_packages(catalog, options)) {
        const PackageRecord& record = catalog.packages[index];
        PlannedPackage p;
        p.index = index;
        p.name = kit_name_to_utf8(record.name, false);
        p.path = join_parts(package_parts(record, given, options.lowercase));
        p.moved = given.has_value();
        planned.emplace(index, plan.packages.size());
        plan.packages.push_back(std::move(p));
    }
    for (std::size_t index = 0; index < catalog.files.size(); ++index) {
        const FileRecord& file = catalog.files[index];
        auto package = planned.find(static_cast<std::size_t>(file.package));
        if (package == planned.end()) continue;
        const PlannedPackage& p = plan.packages[package->second];
        // The reader has refused names that climb out of their package.
        std::vector<std::string> parts = path_parts(file.name).value_or(std::vector<std::string>{});
        for (std::string& part : parts) part = kit_name_to_utf8(part, options.lowercase);
        PlannedFile f;
        f.record = &file;
        f.index = index;
        f.package = package->second;
        f.relative = p.path.empty() ? join_parts(parts) : p.path + "/" + join_parts(parts);
        if (parts.empty()) {
            plan.problems.push_back("package " + p.name + ": the file name '" + cp850_to_utf8(file.name) +
                                    "' names no file");
            continue;
        }
        f.target = below(plan.destination, f.relative);
        plan.bytes += std::max<std::int32_t>(file.output_size, 0);
        plan.files.push_back(std::move(f));
    }
    find_collisions(plan);
    return plan;
}

}  // namespace kittool

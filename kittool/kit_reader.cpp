#include "kittool/kit_reader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iostream>

#include "kittool/error.h"
#include "kittool/shown_text.h"

namespace kittool {

namespace {

// The problem in the kit tool's words (the installer's English ones where they read well, without
// the blank lines it frames them with on a console).
std::string describe_problem(const CatalogProblem& p, const Catalog& catalog) {
    const std::string name = "'" + catalog.catalog_name + "'";
    if (p.name_problem != KitNameProblem::none) {
        const bool package = p.code == CatalogError::bad_package_line;
        return std::string("Error: the kit is hostile: ") + (package ? "the package path '" : "the file name '") +
               shown_kit_text(p.name) + "' " + kit_name_problem_text(p.name_problem) +
               (package ? " of the destination" : " of its package directory") + " (in " + name + ").";
    }
    switch (p.code) {
        case CatalogError::unexpected_end: return "Error: Unexpected end of the file " + name + ".";
        case CatalogError::no_package_count: return "Error: No value assigned to number of packages.";
        case CatalogError::too_many_packages:
            return "Error: The number of packages (" + std::to_string(p.number) +
                   ") is greater than program capacity (" + std::to_string(p.capacity) + ").";
        case CatalogError::no_packages: return "Error: Surely the number of packages must be greater than zero.";
        case CatalogError::bad_package_line:
            return "Error: Trouble reading package name and/or source path from the file " + name + ".";
        case CatalogError::too_many_files:
            return "Error: The number of files (" + std::to_string(p.number) + ") is greater than program capacity (" +
                   std::to_string(p.capacity) + ").";
        case CatalogError::bad_file_line:
            return "Error: Trouble reading a file line (package number, sizes, place or name) from the file " + name + ".";
        case CatalogError::bad_package_number:
            return "Error: '" + std::to_string(p.number) + "' is an invalid package number.";
        case CatalogError::cannot_close: return "Error: Unable to properly close " + name + ".";
        case CatalogError::read_failed: return "Error: Unable to read the file " + name + ".";
    }
    return "Error: Unable to read the file " + name + ".";
}

}  // namespace

Catalog read_kit_catalog(const std::string& kit_directory) {
    Catalog catalog;
    catalog.catalog_name = kit_directory + "/" + kCatalogName;
    if (!open_catalog(catalog)) throw KitToolError("cannot open " + catalog.catalog_name + ": " + std::strerror(errno));
    return read_opened_catalog(std::move(catalog));
}

Catalog read_opened_catalog(Catalog catalog) {
    parse_catalog_header(catalog);
    bool at_capacity = false;
    if (auto problem = parse_package_table(catalog, at_capacity)) throw KitToolError(describe_problem(*problem, catalog));
    if (auto problem = parse_file_table(catalog)) throw KitToolError(describe_problem(*problem, catalog));
    return catalog;
}

std::string catalog_path(const PackageRecord& package) {
    std::string path = package.path;
    if (!path.empty() && path.back() == '/') path.pop_back();
    return path;
}

std::string trimmed(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size() && (text[begin] == '\n' || text[begin] == '\r')) ++begin;
    std::size_t end = text.size();
    while (end > begin && (text[end - 1] == ' ' || text[end - 1] == '\n' || text[end - 1] == '\r')) --end;
    return std::string(text.substr(begin, end - begin));
}

bool parse_kit_arguments(const std::string& command, const std::vector<std::string>& args,
                         const std::vector<std::string>& known_flags, KitArguments& out) {
    auto usage_error = [&](const std::string& why) {
        std::cerr << "kittool " << command << ": " << why << "\n"
                  << "try 'kittool " << command << " --help'\n";
        return false;
    };
    bool have_directory = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--volumes" || a.rfind("--volumes=", 0) == 0) {
            std::string value;
            if (a.size() > 9) value = a.substr(10);
            else if (i + 1 < args.size()) value = args[++i];
            else return usage_error("--volumes needs a value");
            if (value.empty()) return usage_error("--volumes needs a folder, a disk image or an archive");
            out.volumes.push_back(value);
        } else if (a == "-h" || a == "--help") {
            out.help = true;
            return true;  // the help is all that is asked for
        } else if (std::find(known_flags.begin(), known_flags.end(), a) != known_flags.end()) {
            out.flags.push_back(a);
        } else if (!a.empty() && a[0] == '-') {
            return usage_error("unknown option " + a);
        } else if (!have_directory) {
            out.directory = a;
            have_directory = true;
        } else {
            return usage_error("only one kit directory");
        }
    }
    return true;
}

}  // namespace kittool

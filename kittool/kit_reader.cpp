/*
 * Reads a kit's catalog with the installer's own catalog functions and turns any problem they
 * report into a KitToolError. The error carries the installer's wording. A catalog comes either
 * from a kit directory (read_kit_catalog) or from an already opened stream (read_opened_catalog).
 * Both paths parse the header, the package table and the file table, in that order. The file also
 * parses the command line shared by commands that read one kit, and provides two display helpers
 * for package paths and header fields.
 */
#include "kittool/kit_reader.h"

#include <cerrno>
#include <cstring>

#include "kit/fs.h"
#include "kittool/error.h"
#include "kittool/option_parser.h"
#include "kittool/shown_text.h"

namespace kittool {

namespace {

// The problem in the kit tool's words (the installer's English ones where they read well, without
// the blank lines it frames them with on a console).
std::string describe_problem(const CatalogProblem& p, const Catalog& catalog) {
    // Every message quotes the catalog's name, so the reader knows which copy was at fault.
    const std::string name = "'" + catalog.catalog_name + "'";
    // A bad name takes precedence over the error code. The problem's code only decides whether the
    // name is called a package path or a file name.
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
    // Reached for a code none of the cases above returns for.
    return "Error: Unable to read the file " + name + ".";
}

}  // namespace

Catalog read_kit_catalog(const std::string& kit_directory) {
    Catalog catalog;
    // Set before opening because open_catalog and every later message use it.
    catalog.catalog_name = kit_directory + "/" + kCatalogName;
    if (!open_catalog(catalog))
        throw KitToolError("cannot open " + catalog.catalog_name + ": " + fsys::document_refusal(errno));
    return read_opened_catalog(std::move(catalog));
}

Catalog read_opened_catalog(Catalog catalog) {
    // The three parsers consume the stream in order, so the header must be read before the package
    // table and the package table before the file table.
    parse_catalog_header(catalog);
    bool at_capacity = false;
    if (auto problem = parse_package_table(catalog, at_capacity)) throw KitToolError(describe_problem(*problem, catalog));
    if (auto problem = parse_file_table(catalog)) throw KitToolError(describe_problem(*problem, catalog));
    return catalog;
}

std::string catalog_path(const PackageRecord& package) {
    std::string path = package.path;
    // Drops exactly one trailing "/": "C:/APPS/" becomes "C:/APPS".
    if (!path.empty() && path.back() == '/') path.pop_back();
    return path;
}

std::string trimmed(std::string_view text) {
    // Only line ends are stripped in front; blanks, line ends and carriage returns are stripped
    // behind. "\r\nACME  \r\n" becomes "ACME".
    std::size_t begin = 0;
    while (begin < text.size() && (text[begin] == '\n' || text[begin] == '\r')) ++begin;
    std::size_t end = text.size();
    while (end > begin && (text[end - 1] == ' ' || text[end - 1] == '\n' || text[end - 1] == '\r')) --end;
    return std::string(text.substr(begin, end - begin));
}

bool parse_kit_arguments(const std::string& command, const std::vector<std::string>& args,
                         const std::vector<std::string>& known_flags, KitArguments& out) {
    // The known flags' codes are their places in known_flags, after the
    // options every such command has.
    enum : int { kVolumes = 256, kFirstFlag };
    // Letters come back from the parser as their own char codes. kVolumes (256) and kFirstFlag
    // (257) sit above every char value, so the two kinds of code never collide.
    std::string short_options = "h";
    std::vector<option> long_options = {
        {"volumes", required_argument, nullptr, kVolumes},
        {"help", no_argument, nullptr, 'h'},
    };
    // A flag starting with "--" becomes a long option with code kFirstFlag+i. Any other flag is
    // taken as "-x", and its second character joins short_options. The long options point into
    // known_flags' strings, which must stay alive while the parser runs.
    for (std::size_t i = 0; i < known_flags.size(); ++i) {
        const std::string& flag = known_flags[i];
        const int code = kFirstFlag + static_cast<int>(i);
        if (flag.rfind("--", 0) == 0) long_options.push_back({flag.c_str() + 2, no_argument, nullptr, code});
        else short_options += flag[1];
    }
    // The all-zero entry marks the end of the table for the parser.
    long_options.push_back({nullptr, 0, nullptr, 0});
    OptionParser parser(command, args, short_options, long_options.data());
    bool have_directory = false;
    for (int code; (code = parser.next()) != OptionParser::kEnd;) {
        const std::string& value = parser.value();
        // Checked only after value() has been fetched. It returns false with the error already
        // reported.
        if (code == OptionParser::kError) return false;
        if (code == 'h') {
            out.help = true;
            // Help ends parsing at once, so the arguments after it are not checked.
            return true;  // the help is all that is asked for
        }
        if (code == kVolumes) {
            if (value.empty()) {
                parser.usage_error("--volumes needs a folder, a disk image or an archive");
                return false;
            }
            out.volumes.push_back(value);
        } else if (code == OptionParser::kOperand) {
            if (have_directory) {
                parser.usage_error("only one kit directory");
                return false;
            }
            out.directory = value;
            have_directory = true;
        } else if (code >= kFirstFlag) {
            out.flags.push_back(known_flags[static_cast<std::size_t>(code - kFirstFlag)]);
        } else {
            // A letter of known_flags: getopt_long gives back the letter.
            out.flags.push_back(std::string("-") + static_cast<char>(code));
        }
    }
    return true;
}

}  // namespace kittool

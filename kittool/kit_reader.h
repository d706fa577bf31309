// Reading a kit back from its directory, with the installer's own catalog
// reader, so `list` and `verify` see exactly what the installer would see.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "kit/catalog.h"

namespace kittool {

// The whole catalog of the kit in `kit_directory` (its CATALOG.DAT, or a
// twin of that name in another case). A catalog the installer would stop on
// throws KitToolError with the installer's own message.
Catalog read_kit_catalog(const std::string& kit_directory);
// The same for a catalog whose stream is open already (its catalog_name
// says where it came from).
Catalog read_opened_catalog(Catalog catalog);

// The command line of a command that reads one kit: its flags (only those in
// `known_flags`), the sources given with --volumes, and at most one KITDIR,
// "." when none is given.
struct KitArguments {
    bool help = false;                // -h or --help
    std::vector<std::string> flags;   // the known flags given, in order
    std::vector<std::string> volumes; // --volumes SOURCE, in order
    std::string directory = ".";
};
// False after a usage error has been printed on stderr for `command`.
bool parse_kit_arguments(const std::string& command, const std::vector<std::string>& args,
                         const std::vector<std::string>& known_flags, KitArguments& out);

// A package path as the catalog wrote it: the reader appends one "/".
std::string catalog_path(const PackageRecord& package);
// A header field for display: trailing blanks and line ends removed.
std::string trimmed(std::string_view text);

}  // namespace kittool

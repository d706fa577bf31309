// A kit's SHA256.SUM as kittool extract reads it: one line per file of the
// catalog, in catalog order, in sha256sum's format ("HEX  PATH"), each PATH
// relative to the destination as the kit's default package paths place the
// file, with "/" between the parts. When two files of a kit share a path,
// the k-th of them in the catalog has the k-th line of that path.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kittool {

inline constexpr char kSumsName[] = "SHA256.SUM";

class SumManifest {
public:
    // Adds a line's digest under its path; false when the line is not in
    // sha256sum's form. Comment lines ("#") are passed over.
    bool add_line(const std::string& line);
    // The digest (lower-case hex) of the `occurrence`-th file (from 0) at
    // `path` ("/"-separated, as path_parts gives it), whether the manifest
    // writes the path in the catalog's code page 850 or in UTF-8; nothing
    // when it is not listed.
    std::optional<std::string> find(const std::string& path, std::size_t occurrence = 0) const;

private:
    std::map<std::string, std::vector<std::string>> digests_;  // path: the digests of its lines, in order
};

// The manifest of the kit in `kit_directory` (any case of its name), nothing
// when the kit has none. Throws KitToolError when it cannot be read or a
// line is not in the format.
std::optional<SumManifest> read_sum_manifest(const std::string& kit_directory);

}  // namespace kittool

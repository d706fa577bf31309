// A kit's SHA256.SUM: one line per installed file in sha256sum's format
// ("HEX  PATH"), each PATH relative to the destination as the kit's default
// package paths place the file, with "/" between the parts.
#pragma once

#include <map>
#include <optional>
#include <string>

namespace kittool {

inline constexpr char kSumsName[] = "SHA256.SUM";

class SumManifest {
public:
    // Adds a line's digest under its path; false when the line is not in
    // sha256sum's form.
    bool add_line(const std::string& line);
    // The digest (lower-case hex) of the file at `path` ("/"-separated, as
    // path_parts gives it), whether the manifest writes it in the catalog's
    // code page 850 or in UTF-8; nothing when it is not listed.
    std::optional<std::string> find(const std::string& path) const;

private:
    std::map<std::string, std::string> digests_;
};

// The manifest of the kit in `kit_directory` (any case of its name), nothing
// when the kit has none. Throws KitToolError when it cannot be read or a
// line is not in the format.
std::optional<SumManifest> read_sum_manifest(const std::string& kit_directory);

}  // namespace kittool

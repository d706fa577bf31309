// Where the files of a kit land below the destination of `kittool extract`:
// names from the kit as Linux names (separators, code page 850 as UTF-8,
// lower case on request), and the lexical walk that keeps them inside.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kittool {

// A kit name as a file-system name: code page 850 bytes as UTF-8, and, when
// `lowercase`, upper-case letters (accented ones too) in lower case first.
std::string kit_name_to_utf8(std::string_view name, bool lowercase);

// Code page 850 text with its upper-case letters (accented ones too) in
// lower case.
std::string cp850_lowercase(std::string_view text);

// The parts of a relative path: "/" and "\" both separate, empty parts and
// "." are dropped, ".." takes back the part before it. Nothing when it would
// climb above where the path starts. A leading separator is no climb: a
// package path "\VELK" lies below the destination like "VELK".
std::optional<std::vector<std::string>> path_parts(std::string_view path);

// The parts joined with "/".
std::string join_parts(const std::vector<std::string>& parts);

}  // namespace kittool

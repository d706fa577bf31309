// The SHA-256 of a whole file, as the life commands compare a file that
// stands with what its receipt recorded.
#pragma once

#include <optional>
#include <string>

namespace kittool {

// The SHA-256 of every byte of the file `path` (never through a link);
// nothing, with `why` set, when it cannot be read.
std::optional<std::string> file_sha256(const std::string& path, std::string& why);

}  // namespace kittool

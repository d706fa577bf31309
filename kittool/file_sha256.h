// The SHA-256 of a whole file, as the life commands compare a file that
// stands with what its receipt recorded.
#pragma once

#include <optional>
#include <string>

#include "kit/beneath.h"

namespace kittool {

// The SHA-256 of every byte of the file `path` (never through a link);
// nothing, with `why` set, when it cannot be read.
std::optional<std::string> file_sha256(const std::string& path, std::string& why);
// The same for the file at `place` below a destination, which must be a
// regular file.
std::optional<std::string> file_sha256(const fsys::BeneathPlace& place, std::string& why);

}  // namespace kittool

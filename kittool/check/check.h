// `kittool check`: an installed tree held against its receipt (every
// file's content, read whole, and its mode), or with --kit against a
// kit's SHA256.SUM and package paths, for trees the installer made.
#pragma once

#include <string>
#include <vector>

namespace kittool {

int check_command(const std::vector<std::string>& args);

extern const char kCheckUsage[];

}  // namespace kittool

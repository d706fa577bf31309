// `kittool extract`: installs a kit without the installer's dialogue, all
// or nothing. The steps, each in a file of its own: the command line
// (options), the plan (plan: packages and names), its checks
// against the machine (checks: volumes, existing files, space), the
// run itself (run) and what is said about it (report).
#pragma once

#include <string>
#include <vector>

namespace kittool {

// The subcommand: arguments after "extract"; returns the exit status.
int extract_command(const std::vector<std::string>& args);

}  // namespace kittool

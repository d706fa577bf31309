// `kittool installed`: the installations the receipts in the state
// directory record, one line each, or as JSON.
#pragma once

#include <string>
#include <vector>

namespace kittool {

int installed_command(const std::vector<std::string>& args);

extern const char kInstalledUsage[];

}  // namespace kittool

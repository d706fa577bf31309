// `kittool remove`: takes an installation away by its receipt, all or
// nothing: its files and the directories it made (when empty), then the
// receipt. Files the receipt does not name are never touched.
#pragma once

#include <string>
#include <vector>

namespace kittool {

int remove_command(const std::vector<std::string>& args);

extern const char kRemoveUsage[];

}  // namespace kittool

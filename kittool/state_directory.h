// Where the receipts live: --state-dir, else $KITTOOL_STATE_DIR, else
// /var/lib/kittool for root, $XDG_STATE_HOME/kittool or
// ~/.local/state/kittool for others.
#pragma once

#include <string>

namespace kittool {

// The state directory, as an absolute name; `option` is --state-dir as
// given ("" when it was not). Throws KitUsageError when no place can be told.
std::string state_directory(const std::string& option);

}  // namespace kittool

// Taking DEST for a run that writes into it: its lock (waiting for it when
// asked), then the undoing of a run into it that was killed. Every command
// that writes (extract, remove) starts this way.
#pragma once

#include <string>
#include <vector>

#include "kit/run_lock.h"

namespace kittool {

// False, with the reasons among `problems`, when the run cannot go on.
// `command` names the command in what is said on stderr.
bool take_destination(const std::string& destination, const std::string& command, bool wait, bool quiet,
                      fsys::RunLock& lock, std::vector<std::string>& problems);

}  // namespace kittool

// Taking DEST for a kit tool run that writes into it (extract, remove):
// the kit's one way of taking it (kit/destination_claim.h), put into the
// kit tool's words. The kit tool needs the lock: without it, it refuses.
#pragma once

#include <string>
#include <vector>

#include "kit/destination_claim.h"

namespace kittool {

// False, with the reasons among `problems`, when the run cannot go on.
// `command` names the command in what is said on stderr; `state_dir` is
// the run's state folder, where a record may also name the receipt.
bool take_destination(const std::string& destination, const std::string& command, bool wait, bool quiet,
                      const std::string& state_dir, fsys::DestinationClaim& claim, std::vector<std::string>& problems);

}  // namespace kittool

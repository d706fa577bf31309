// Makes a destination path ready to be written to, or says why it cannot be.
#pragma once

#include <string_view>

#include "installer/state.h"

// What chkpath rules. Callers that only need "go ahead or not" test for 0.
inline constexpr int kPathReady = 0;     // go ahead
inline constexpr int kPathRefused = 1;   // refused, after at most one message
inline constexpr int kPathDeclined = 2;  // the user said no to replacing the file

// Creates the missing directories of `path` and rules on the file it names
// (if it does not end with a separator).
int chkpath(InstallState& st, std::string_view path);

// The install pass: every file of every selected package, from the volume
// files to its destination, checked for size and made read-only.
#pragma once

#include "installer/state.h"

void install_files(InstallState& st);

// The run-wide state of one installation, owned by the driver and handed to
// every stage by reference.
#pragma once

#include <string>
#include <vector>

#include "installer/console.h"
#include "installer/disk_requests.h"
#include "kit/catalog.h"
#include "kit/file_pass.h"
#include "kit/volume_set.h"

struct InstallState {
    explicit InstallState(Console& console) : con(console), disk_requests(console) {}

    Console& con;                     // the dialogue, with its language
    std::string destination_drive;    // the argument, "c" made "c:"; leads every path
    Catalog catalog;                  // header, packages and files
    int prompt_before_overwrite = 0;  // ask before replacing an existing file
    int files_not_installed = 0;      // selected files refused because of an error
    // Each file's SHA-256 by the kit's SHA256.SUM, in catalog order: ""
    // for a file it does not list; empty when the kit has none.
    std::vector<std::string> digests;
    std::vector<std::string> kit_paths;  // each package's path as the catalog gives it
    DiskRequests disk_requests;       // what a missing volume means here
    // The volume files, next to the catalog; the open one's number is the
    // current disk (0 for none).
    VolumeSet volumes{"", {}, disk_requests};
    FilePass pass;                    // every file of the run goes through it, one expander for all
};

// The run-wide state of one installation, owned by the driver and handed to
// every stage by reference.
#pragma once

#include <string>

#include "installer/console.h"
#include "kit/catalog.h"
#include "kit/file_pass.h"
#include "kit/volume_set.h"

// A volume that cannot be opened: the user is asked for its disk, as often
// as it takes.
class DiskRequests : public VolumeOpener {
public:
    explicit DiskRequests(Console& con) : con_(con) {}
    bool open_failed(std::int32_t disk, const std::string& name, int attempt, int error) override;

private:
    Console& con_;
};

struct InstallState {
    explicit InstallState(Console& console) : con(console), disk_requests(console) {}

    Console& con;                     // the dialogue, with its language
    std::string destination_drive;    // the argument, "c" made "c:"; leads every path
    Catalog catalog;                  // header, packages and files
    int prompt_before_overwrite = 0;  // ask before replacing an existing file
    int files_not_installed = 0;      // selected files refused because of an error
    DiskRequests disk_requests;       // what a missing volume means here
    // The volume files, next to the catalog; the open one's number is the
    // current disk (0 for none).
    VolumeSet volumes{"", {}, disk_requests};
    FilePass pass;                    // every file of the run goes through it, one expander for all
};

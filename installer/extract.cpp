#include "installer/extract.h"

#include <string>

#include "installer/chkpath.h"
#include "installer/fatal.h"
#include "installer/status_display.h"
#include "kit/file_pass.h"
#include "kit/kit_names.h"
#include "kit/lzw.h"
#include "kit/safe_write.h"

namespace {

// Where the output of one file goes: a file beside its final name, fed by
// the expander through its buffer or chunk by chunk through its descriptor.
class Destination : public FileOutput {
public:
    ByteSink& stream() override { return file; }
    long write(const std::uint8_t* data, std::size_t n) override { return file.write_through(data, n); }
    int descriptor() override { return file.descriptor(); }

    fsys::PendingFile file;  // discarded, unless committed, when the destination goes
};

// Only a complete file of the right size ever takes the final name: until
// the rename an older file there stays whole, and on every way out before
// it (a fatal error unwinding through here, a signal) the temporary file is
// removed.
void install_one(InstallState& st, const FileRecord& file, const std::string& destination_path) {
    Console& con = st.con;
    const char* path = destination_path.c_str();

    // What a killed run left of this very file goes first.
    fsys::remove_leftovers(destination_path);
    Destination out;
    if (!out.file.create(destination_path)) fatal(con, MSG_CANNOT_OPEN_FOR_WRITING, path);

    StatusDisplay display(con, destination_path);
    const PassResult r = extract_file(st.volumes, file, out, display);
    switch (r.error) {
        case PassError::none:
        case PassError::size_mismatch:
            break;
        case PassError::bad_place:
        case PassError::no_next_volume:
            fatal(con, MSG_BAD_FILE_PLACE, path, st.volumes.current_disk(), 0L);
        case PassError::volume_unavailable:  // the installer asks for a disk until it comes
        case PassError::read_failed:
            fatal(con, MSG_CANNOT_READ_VOLUME, volume_name(st.volumes.prefix(), st.volumes.current_disk()).c_str());
        case PassError::chain_limit:
            fatal_text(con, kExpansionFatalMessage);
        case PassError::over_limit:
            fatal(con, MSG_WRITE_FAILED, path);
    }
    // A full disk seen only by a write, the flush to the disk or the close
    // is a failure, never a success; so is a failed rename.
    const bool finished = out.file.finish();
    if (!finished || r.error == PassError::size_mismatch || !out.file.commit()) fatal(con, MSG_WRITE_FAILED, path);
    con.write(msg(con.language, MSG_STATUS_CREATED));
    // The file's status display reaches a file or pipe before the next file.
    con.flush();
}

}  // namespace

bool DiskRequests::open_failed(std::int32_t disk, const std::string& name, int attempt, int) {
    // The first attempt is silent: a missing volume is only reported once
    // the user has been asked for its disk.
    if (attempt > 1) con_.say(MSG_CANNOT_OPEN_FOR_READING, name.c_str());
    con_.disk_request(disk, name);
    return true;
}

void install_files(InstallState& st) {
    Console& con = st.con;
    con.print("\n\n");
    st.volumes.set_prefix(st.catalog.header.volume_prefix);
    for (const FileRecord& file : st.catalog.files) {
        const PackageRecord& package = st.catalog.packages[static_cast<std::size_t>(file.package)];
        if (package.selected == 0) continue;
        std::string destination_path = join_below(st.destination_drive, package.path) + file.name;
        // A catalog entry that places a file before volume 1 or before the
        // start of a volume names no stored bytes at all.
        if (!file_place_valid(file)) {
            fatal(con, MSG_BAD_FILE_PLACE, destination_path.c_str(), file.disk, static_cast<long>(file.offset));
        }
        const int ruling = chkpath(st, destination_path);
        if (ruling != kPathReady) {
            // The user's no to replacing a file is a choice; any other
            // refusal is an error the exit status reports.
            if (ruling != kPathDeclined) ++st.files_not_installed;
            con.say(MSG_NOT_INSTALLED, status_line, destination_path.c_str());
            continue;
        }
        install_one(st, file, destination_path);
    }
}

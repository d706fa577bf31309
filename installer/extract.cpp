#include "installer/extract.h"

#include <map>
#include <string>

#include <sys/stat.h>

#include "installer/chkpath.h"
#include "installer/driver.h"
#include "installer/fatal.h"
#include "installer/status_display.h"
#include "kit/codepage.h"
#include "kit/file_pass.h"
#include "kit/fs.h"
#include "kit/lzw.h"
#include "kit/run_journal.h"
#include "kit/run_lock.h"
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
// `destination_path` is the path as the kit and the user wrote it, for the
// messages; `system_path` is the one name the system is given for it.
void install_one(InstallState& st, const FileRecord& file, const std::string& destination_path,
                 const std::string& system_path) {
    Console& con = st.con;
    const char* path = destination_path.c_str();

    // What a killed run left of this very file goes first.
    fsys::remove_leftovers(system_path);
    Destination out;
    if (!out.file.create(system_path)) fatal(con, MSG_CANNOT_OPEN_FOR_WRITING, path);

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

// A drive ("c:") or a directory relative to one ("c:base") at the head of
// the destination: nothing the installer may create.
bool starts_with_drive(const std::string& destination) {
    const char c = destination.empty() ? '\0' : destination[0];
    return destination.size() >= 2 && ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) && destination[1] == ':';
}

// One installation at a time into the destination, taken before anything
// below it is cleared, examined or written; then an installation that was
// killed while putting its files in place is undone first.
void reserve_destination(InstallState& st, fsys::RunLock& lock) {
    Console& con = st.con;
    const std::string shown = st.destination_drive;
    const std::string destination = kit_path_to_system(shown);
    // A drive that is not there cannot be made, and nothing can be
    // installed below it: each file says so in turn.
    if (starts_with_drive(shown) && fsys::status_of(destination) != fsys::NameStatus::directory) return;
    switch (lock.take(destination, false)) {
        case fsys::RunLock::Result::taken:
            break;
        case fsys::RunLock::Result::busy:
            con.say(MSG_DESTINATION_IN_USE, shown.c_str(), static_cast<long>(lock.holder()));
            con.flush();
            throw FatalExit{kNotAllInstalledStatus};
        case fsys::RunLock::Result::failed: {
            // A destination whose top the user cannot write into holds no
            // record of an interrupted run either; what can be written below
            // it each file finds out in turn, as it always did. Should one
            // be there all the same, its kept-back copies are left alone.
            struct stat record;
            if (::lstat(fsys::journal_path(destination).c_str(), &record) == 0) {
                con.say(MSG_INTERRUPTED_RUN_NOT_UNDONE, shown.c_str());
                con.flush();
                throw FatalExit{kNotAllInstalledStatus};
            }
            return;
        }
    }
    const fsys::Recovery recovery = fsys::recover_interrupted_run(destination);
    if (!recovery.found) return;
    if (!recovery.problems.empty()) {
        con.say(MSG_INTERRUPTED_RUN_NOT_UNDONE, shown.c_str());
        con.flush();
        throw FatalExit{kNotAllInstalledStatus};
    }
    con.say(MSG_INTERRUPTED_RUN_UNDONE, shown.c_str(), recovery.put_back, recovery.removed);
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
    fsys::RunLock lock;
    bool any_selected = false;
    for (const FileRecord& file : st.catalog.files)
        if (st.catalog.packages[static_cast<std::size_t>(file.package)].selected != 0) any_selected = true;
    if (any_selected) reserve_destination(st, lock);
    // One file installed on each file system the run wrote to, by device.
    std::map<dev_t, std::string> written;
    for (const FileRecord& file : st.catalog.files) {
        const PackageRecord& package = st.catalog.packages[static_cast<std::size_t>(file.package)];
        if (package.selected == 0) continue;
        std::string destination_path = st.destination_drive + package.path + file.name;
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
        const std::string system_path = kit_path_to_system(destination_path);
        install_one(st, file, destination_path, system_path);
        struct stat at;
        if (::stat(system_path.c_str(), &at) == 0) written.emplace(at.st_dev, destination_path);
    }
    // Nothing is reported done before it is on the disk.
    for (const auto& [device, path] : written)
        if (!fsys::sync_file_system(kit_path_to_system(path))) fatal(con, MSG_WRITE_FAILED, path.c_str());
    // The directories made stay, as every other directory the run made.
    lock.release(true);
}

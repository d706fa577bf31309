#include "installer/extract.h"

#include <cerrno>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "installer/chkpath.h"
#include "installer/exit_status.h"
#include "installer/fatal.h"
#include "installer/status_display.h"
#include "installer/terminal_notes.h"
#include "kit/codepage.h"
#include "kit/digest_thread.h"
#include "kit/extents.h"
#include "kit/file_pass.h"
#include "kit/fs.h"
#include "kit/kit_names.h"
#include "kit/lzw.h"
#include "kit/destination_claim.h"
#include "kit/pending_output.h"
#include "kit/safe_write.h"

namespace {

// What the installer watches of the pass over one file: the status display;
// the sign of a damaged kit, stored bytes read at or past the place where
// the catalog starts the next file in storage order (a volume that ended
// early has moved the rest of the file onto it), the volume left last
// before that being the one that ended early; and how far the file is
// written, for its writeback and, with the kit's SHA256.SUM, its digest.
class FileWatch : public StatusDisplay {
public:
    FileWatch(Console& con, const std::string& path, std::optional<VolumePlace> bound, PendingOutput& out,
              DigestFeed* feed)
        : StatusDisplay(con, path), bound_(bound), out_(out), feed_(feed) {}
    void writing(std::int32_t disk, std::int64_t offset, std::size_t n) override {
        StatusDisplay::writing(disk, offset, n);
        if (bound_) past += bytes_at_or_past({disk, offset}, n, *bound_);
        out_.handed_on(n);
        if (feed_ != nullptr) feed_->chunk(n);
    }
    void volume_ended(std::int32_t disk, std::int64_t) override {
        if (past == 0) left_disk = disk;
    }

    std::int64_t past = 0;       // bytes read at or past the next file's start
    std::int32_t left_disk = 0;  // the volume left last before them; 0: none

private:
    std::optional<VolumePlace> bound_;  // where the next file in storage order starts
    PendingOutput& out_;                // the file's output, told how far it is
    DigestFeed* feed_;                  // nullptr when the file has no digest to check
};

// Why a file's digest could not be taken, in the dialogue's language.
std::string reason_for(const Console& con, const DigestResult& r) {
    switch (r.problem) {
        case DigestProblem::none:
            break;
        case DigestProblem::read_failed:
            return con.reason(r.error);
        case DigestProblem::ended_early:
            return kReasonEndedEarly.text[con.language];
        case DigestProblem::hash_failed:
            return r.hash_error;
    }
    return "";
}

// A file of a damaged kit is not installed: what stands at its name stays,
// the run goes on, and the exit status tells.
void not_installed(InstallState& st, const std::string& path, const MessagePair& note, const std::string& volume) {
    ++st.files_not_installed;
    st.con.say(MSG_WRITE_FAILED, path.c_str());
    st.con.note(note, volume.c_str());
}

// Only a complete file of the right size (and, with the kit's SHA256.SUM,
// the right bytes, read back from the file by `digests`) ever takes the
// final name: until the rename an older file there stays whole, and on
// every way out before it (a fatal error unwinding through here, a signal)
// the temporary file is removed. `destination_path` is the path as the kit
// and the user wrote it, for the messages; `system_path` is the one name
// the system is given for it.
void install_one(InstallState& st, DigestThread* digests, std::size_t index, const std::string& destination_path,
                 const std::string& system_path, std::optional<VolumePlace> bound) {
    Console& con = st.con;
    const FileRecord& file = st.catalog.files[index];
    const char* path = destination_path.c_str();
    const std::string* digest = st.digests.empty() ? nullptr : &st.digests[index];
    if (digest != nullptr && digest->empty()) {
        not_installed(st, destination_path, kNoteUnlisted, "");
        return;
    }

    // What a killed run left of this very file goes first.
    fsys::remove_leftovers(system_path);
    fsys::PendingFile pending;  // discarded, unless committed, when the pass over it is left
    PendingOutput out(pending);
    if (!pending.create(system_path)) fatal(con, MSG_CANNOT_OPEN_FOR_WRITING, path);
    // A file that could not be checked is never installed. Every file is
    // read back, compressed ones too: their expanded bytes are in the page
    // cache anyway, and hashing them on the second core costs the expander
    // nothing.
    std::optional<DigestCheck> check;
    if (digest != nullptr) {
        const std::optional<DigestThread::Id> id = digests->add(pending.descriptor());
        if (!id) {
            const int error = errno;
            fatal_noted(con, kNoteCannotCheck, destination_path, con.reason(error), MSG_WRITE_FAILED, path);
        }
        check.emplace(*digests, *id, pending.descriptor());
    }

    FileWatch watch(con, destination_path, bound, out, check ? &check->feed() : nullptr);
    const PassResult r = st.pass.extract_file(st.volumes, file, out, watch);
    auto volume = [&](std::int32_t disk) { return volume_name(st.volumes.prefix(), disk); };
    // A damaged kit first: whatever else went wrong with this file follows
    // from the bytes it read where they were not its own.
    if (watch.past > 0) {
        st.volumes.close();
        if (watch.left_disk != 0) return not_installed(st, destination_path, kNoteShortVolume, volume(watch.left_disk));
        return not_installed(st, destination_path, kNoteOverlap, "");
    }
    switch (r.error) {
        case PassError::none:
        case PassError::size_mismatch:
            break;
        case PassError::bad_place:
        case PassError::no_next_volume:
            fatal(con, MSG_BAD_FILE_PLACE, path, st.volumes.current_disk(), 0L);
        case PassError::volume_unavailable: {
            // Past the kit's volume count no disk is asked for: the volume
            // before it ended too early.
            if (r.disk == st.disk_requests.past_kit) {
                st.volumes.close();
                return not_installed(st, destination_path, kNoteShortVolume, volume(r.disk - 1));
            }
            // The others the installer asks for until they come, unless they
            // are there and cannot serve.
            const std::string name = volume(r.disk);
            fatal_noted(con, kNoteBadVolume, name, con.reason(st.volumes.last_error()), MSG_CANNOT_READ_VOLUME,
                        name.c_str());
        }
        case PassError::read_failed: {
            const std::string name = volume(st.volumes.current_disk());
            fatal_noted(con, kNoteBadVolume, name, con.reason(st.volumes.last_error()), MSG_CANNOT_READ_VOLUME,
                        name.c_str());
        }
        case PassError::chain_limit:
            fatal_text(con, kExpansionFatalMessage);
        case PassError::over_limit:
            fatal(con, MSG_WRITE_FAILED, path);
    }
    // The file's bytes go in first: the digest is of what the file holds,
    // and a write that failed on the way is the failure to report. They
    // start for the disk at once, while the digest is awaited and the next
    // files are copied, so the flush at the end of the run is short.
    if (r.error == PassError::none && pending.flush()) {
        pending.start_writeback();
        if (check) {
            const DigestResult got = check->result();
            if (got.problem != DigestProblem::none)
                fatal_noted(con, kNoteCannotCheck, destination_path, reason_for(con, got), MSG_WRITE_FAILED, path);
            if (got.hex != *digest) return not_installed(st, destination_path, kNoteDigest, "");
        }
    }
    // A full disk seen only by a write, the flush to the disk or the close
    // is a failure, never a success; so is a failed rename.
    const bool finished = pending.finish();
    if (!finished || r.error == PassError::size_mismatch || !pending.commit()) fatal(con, MSG_WRITE_FAILED, path);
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
// killed while putting its files in place is undone first. The installer
// keeps no state folder: a record that names a receipt there is left for
// the kit tool.
void reserve_destination(InstallState& st, fsys::DestinationClaim& claim) {
    Console& con = st.con;
    const std::string shown = st.destination_drive;
    const std::string destination = kit_path_to_system(shown);
    // A drive that is not there cannot be made, and nothing can be
    // installed below it: each file says so in turn.
    if (starts_with_drive(shown) && fsys::status_of(destination) != fsys::NameStatus::directory) return;
    fsys::ClaimRules rules;
    rules.go_on_without_lock = true;
    const fsys::Recovery& recovery = claim.recovery();
    switch (claim.take(destination, rules)) {
        case fsys::DestinationClaim::Outcome::taken:
        case fsys::DestinationClaim::Outcome::unlocked:
            break;
        case fsys::DestinationClaim::Outcome::busy:
            con.say(MSG_DESTINATION_IN_USE, shown.c_str(), static_cast<long>(claim.holder()));
            con.flush();
            throw FatalExit{kNotAllInstalledStatus};
        case fsys::DestinationClaim::Outcome::failed:
            return;
        case fsys::DestinationClaim::Outcome::not_undone: {
            if (!recovery.refused_reason.empty()) {
                const std::string entry = recovery.refused_entry.empty() ? fsys::journal_path(destination)
                                                                          : recovery.refused_entry;
                con.say(MSG_RUN_RECORD_REFUSED, fsys::journal_path(destination).c_str(), entry.c_str(),
                        recovery.refused_reason.c_str());
            } else {
                con.say(MSG_INTERRUPTED_RUN_NOT_UNDONE, shown.c_str());
            }
            con.flush();
            throw FatalExit{kNotAllInstalledStatus};
        }
    }
    if (!recovery.found) return;
    if (recovery.committed)
        con.say(MSG_INTERRUPTED_RUN_FINISHED, shown.c_str(), recovery.cleaned);
    else
        con.say(MSG_INTERRUPTED_RUN_UNDONE, shown.c_str(), recovery.put_back, recovery.removed);
}

}  // namespace

void install_files(InstallState& st) {
    Console& con = st.con;
    con.print("\n\n");
    st.volumes.set_prefix(st.catalog.header.volume_prefix);
    const std::vector<std::optional<std::size_t>> next = next_in_storage_order(st.catalog.files);
    // The stop handlers in force stay, with the installer's own hook.
    fsys::DestinationClaim claim;
    bool any_selected = false;
    for (const FileRecord& file : st.catalog.files)
        if (st.catalog.packages[static_cast<std::size_t>(file.package)].selected != 0) any_selected = true;
    if (any_selected) reserve_destination(st, claim);
    // Each file is checked against the kit's SHA256.SUM on a second thread
    // while this one copies, as long as the run.
    std::optional<DigestThread> digests;
    if (any_selected && !st.digests.empty()) digests.emplace();
    // One file installed on each file system the run wrote to, by device.
    std::map<dev_t, std::string> written;
    for (std::size_t index = 0; index < st.catalog.files.size(); ++index) {
        const FileRecord& file = st.catalog.files[index];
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
        std::optional<VolumePlace> bound;
        if (next[index]) bound = start_of(st.catalog.files[*next[index]]);
        const std::string system_path = kit_path_to_system(destination_path);
        install_one(st, digests ? &*digests : nullptr, index, destination_path, system_path, bound);
        if (const std::optional<dev_t> device = fsys::device_of(system_path)) written.emplace(*device, destination_path);
    }
    // Nothing is reported done before it is on the disk.
    for (const auto& [device, path] : written)
        if (!fsys::sync_file_system(kit_path_to_system(path))) fatal(con, MSG_WRITE_FAILED, path.c_str());
    // The directories made stay, as every other directory the run made.
    claim.lock().release(true);
}

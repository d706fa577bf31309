#include "kittool/extract/checks.h"

#include <cerrno>
#include <cstring>
#include <map>
#include <optional>
#include <set>

#include <unistd.h>

#include "kit/checksum_manifest.h"
#include "kit/extents.h"
#include "kit/file_pass.h"
#include "kit/fs.h"
#include "kit/safe_write.h"
#include "kittool/shown_text.h"

namespace kittool {

namespace {

// Longest name of one directory entry on Linux file systems.
constexpr std::size_t kMaxNameBytes = 255;
// A file is written first as ".NAME.velk-tmp-XXXXXX" beside its final name,
// which must fit in an entry too; names grow in UTF-8 (up to three bytes
// for one code page 850 character).
constexpr std::size_t kMaxFileNameBytes = kMaxNameBytes - 1 - fsys::kTemporaryTag.size() - 6;

std::string folder_list(const std::vector<std::string>& folders) {
    std::string text;
    for (const std::string& f : folders) text += (text.empty() ? "" : ", ") + f;
    return text;
}

// The name without the separators that end it ("/" stays "/").
std::string without_trailing_slashes(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

// The directory a name lies in, as written: "" when it is a bare name.
std::string parent_of(const std::string& path) {
    const std::string p = without_trailing_slashes(path);
    const std::size_t slash = p.rfind('/');
    if (slash == std::string::npos) return "";
    if (slash == 0) return "/";
    return without_trailing_slashes(p.substr(0, slash));
}

enum class Kind { absent, directory, other };

// What a name is, links followed (a link to a directory serves as one).
Kind kind_of(const std::string& path) {
    int error = 0;
    const fsys::NameStatus status = fsys::status_of(path.empty() ? "." : path, error);
    if (error != 0) return error == ENOENT ? Kind::absent : Kind::other;
    return status == fsys::NameStatus::directory ? Kind::directory : Kind::other;
}

class DestinationWalk {
public:
    explicit DestinationWalk(ExtractPlan& plan) : plan_(plan) {}

    // Makes sure `directory` is or will be a directory; false when it cannot be.
    bool need_directory(const std::string& directory) {
        auto known = kinds_.find(directory);
        if (known != kinds_.end()) return known->second != Kind::other;
        Kind kind = kind_of(directory);
        if (kind == Kind::absent) {
            // Its parent first, so directories are listed after theirs.
            const std::string parent = parent_of(directory);
            if (parent != directory && !need_directory(parent)) {
                kinds_[directory] = Kind::other;
                return false;
            }
            if (kinds_[parent] == Kind::directory) writes_in_.insert(parent);
            plan_.new_directories.push_back(directory);
            kinds_[directory] = Kind::absent;
            return true;
        }
        kinds_[directory] = kind;
        if (kind == Kind::other) {
            plan_.problems.push_back(directory + " is not a directory");
            return false;
        }
        return true;
    }

    // The directory holds a file to be written: can files be made in it?
    void writes_in(const std::string& directory) {
        if (kinds_[directory] == Kind::directory) writes_in_.insert(directory);
    }

    void check_writable() {
        for (const std::string& d : writes_in_) {
            if (!fsys::may_access(d.empty() ? "." : d, W_OK | X_OK))
                plan_.problems.push_back("cannot write in " + (d.empty() ? std::string(".") : d) + ": " +
                                         std::strerror(errno));
        }
    }

private:
    ExtractPlan& plan_;
    std::map<std::string, Kind> kinds_;  // names looked at: absent ones are to be created
    std::set<std::string> writes_in_;    // existing directories that get new entries
};

// A part of the path longer than a directory entry can hold; the last part
// also needs room for its temporary name.
bool too_long(const std::string& relative) {
    const std::size_t last = relative.rfind('/');
    const std::size_t file_start = last == std::string::npos ? 0 : last + 1;
    if (relative.size() - file_start > kMaxFileNameBytes) return true;
    std::size_t start = 0;
    for (std::size_t slash = relative.find('/'); slash != std::string::npos; slash = relative.find('/', start)) {
        if (slash - start > kMaxNameBytes) return true;
        start = slash + 1;
    }
    return false;
}

}  // namespace

std::vector<std::string> check_volumes(ExtractPlan& plan, const Catalog& catalog, VolumeSet& volumes,
                                       ReportingOpener& opener, const std::vector<std::string>& folders) {
    // Each file's walk opens every volume it needs (those opened are the
    // volumes of the run) and measures where its bytes lie: bytes that lie
    // at or past the start of the next file in storage order show a volume
    // that ends early, or places that overlap.
    class Extents : public VolumeEndWatch {
    public:
        Extents(const VolumeSet& volumes, std::set<std::int32_t>& disks, std::optional<VolumePlace> bound)
            : VolumeEndWatch(volumes), disks_(disks), bound_(bound) {}
        void started(const FileRecord& file) override { at_ = start_of(file); }
        void status() override { disks_.insert(volumes_.current_disk()); }
        void volume_ended(std::int32_t disk, std::int64_t at) override {
            measure(at - at_.offset);
            if (past == 0) VolumeEndWatch::volume_ended(disk, at);
            at_ = {disk + 1, 0};
        }
        // The walk has stepped over `bytes` in all.
        void finish(std::int64_t bytes) { measure(bytes - measured_); }

        std::int64_t past = 0;

    private:
        void measure(std::int64_t n) {
            if (n <= 0) return;
            if (bound_) past += bytes_at_or_past(at_, static_cast<std::size_t>(n), *bound_);
            measured_ += n;
        }
        std::set<std::int32_t>& disks_;
        std::optional<VolumePlace> bound_;
        VolumePlace at_;
        std::int64_t measured_ = 0;
    };
    opener.volume_count = volume_count(catalog.files);
    opener.first_volume_size = volumes.size_of(1);
    const std::vector<std::optional<std::size_t>> next = next_in_storage_order(catalog.files);
    std::set<std::int32_t> disks;
    std::set<std::int32_t> reported;
    std::map<std::int32_t, std::string> unmeasured;  // volumes read as streams, and the files that lie on them
    for (const PlannedFile& f : plan.files) {
        std::optional<VolumePlace> bound;
        if (next[f.index]) bound = start_of(catalog.files[*next[f.index]]);
        Extents watch(volumes, disks, bound);
        const PassResult r = walk_file(volumes, *f.record, watch);
        if (r.error == PassError::none) {
            watch.finish(r.bytes_read);
            if (watch.past == 0) {
                if (r.bytes_read < f.record->stored_size) {
                    std::string& files = unmeasured[volumes.current_disk()];
                    files += (files.empty() ? "" : ", ") + f.target;
                }
                continue;
            }
            const FileRecord& other = catalog.files[*next[f.index]];
            const std::string other_name = shown_kit_text(installed_path(catalog, other));
            plan.problems.push_back(f.target + ": " +
                                    extent_fault(*f.record, *bound, other_name, watch.past, watch.gap(), watch.left_all,
                                                 volumes.prefix(), catalog.files, [&](std::int32_t disk) { return volumes.size_of(disk); }) +
                                    " (" + span_of(*f.record, watch, volumes.prefix()) + ")");
            continue;
        }
        const bool unavailable = r.error == PassError::volume_unavailable;
        // One line per volume that cannot be opened: the first file that
        // needs it is named.
        if (unavailable && !reported.insert(r.disk).second) continue;
        std::string line = f.target + ": " + pass_problem(r, *f.record, volumes, opener, watch);
        if (unavailable) line += " (volumes are looked for in " + folder_list(folders) + ")";
        // A disk a file starts on is surely the kit's; one past them may
        // not be (a short last volume), and no other place would help.
        if (unavailable && opener.last_error == ENOENT && r.disk <= opener.volume_count)
            line += "; --volumes SOURCE looks in another folder, disk image or archive";
        plan.problems.push_back(line);
    }
    volumes.close();
    for (std::int32_t disk : disks) plan.volumes.push_back(volume_name(volumes.prefix(), disk));
    std::vector<std::string> notes;
    for (const auto& [disk, files] : unmeasured)
        notes.push_back(volume_name(volumes.prefix(), disk) + " is a pipe, read once as it comes: whether it holds " +
                        "all the bytes of " + files + " is known only as they are read");
    return notes;
}

void check_destination(ExtractPlan& plan, OverwritePolicy policy, const std::function<bool(const std::string&)>& installed,
                       const std::string& update_hint) {
    std::size_t installed_in_the_way = 0;
    // Nothing to install makes nothing, not even DEST.
    if (plan.files.empty()) return;
    DestinationWalk walk(plan);
    const std::string destination = without_trailing_slashes(plan.destination);
    if (!walk.need_directory(destination)) return;
    for (PlannedFile& f : plan.files) {
        if (too_long(f.relative)) {
            plan.problems.push_back(f.target + ": a name in it is too long for the file system");
            continue;
        }
        const std::string directory = parent_of(f.target);
        if (!walk.need_directory(directory)) continue;
        walk.writes_in(directory);
        int error = 0;
        const fsys::NameStatus status = fsys::entry_status_of(f.target, error);
        if (error != 0) {
            if (error != ENOENT) plan.problems.push_back("cannot look at " + f.target + ": " + std::strerror(error));
            f.action = FileAction::create;
        } else if (status == fsys::NameStatus::directory) {
            plan.problems.push_back(f.target + " is a directory");
        } else if (policy == OverwritePolicy::always) {
            f.action = FileAction::replace;
        } else if (policy == OverwritePolicy::keep) {
            f.action = FileAction::kept;
        } else {
            f.action = FileAction::blocked;
            // The kit's own files from an earlier run: one line says what to
            // do rather than one line per file.
            if (installed && installed(f.relative)) ++installed_in_the_way;
            else plan.problems.push_back(f.target + " exists (--overwrite=always replaces it)");
        }
    }
    if (installed_in_the_way > 0) plan.problems.push_back(update_hint);
    walk.check_writable();
}

void check_space(ExtractPlan& plan) {
    // The nearest existing directory of DEST, which will hold it.
    std::string existing = without_trailing_slashes(plan.destination);
    while (kind_of(existing) == Kind::absent && parent_of(existing) != existing) existing = parent_of(existing);
    const std::optional<fsys::FileSystemSpace> space = fsys::space_of(existing.empty() ? "." : existing);
    if (!space) return;
    const std::int64_t block = space->block;
    // Only what the run writes counts: each file it creates or replaces
    // takes whole blocks (a replaced file, and a removed one, is kept back
    // under a second name until the commit point, so it frees nothing
    // before), each copy of a user's version too, each new directory at
    // least one. A file left as it stands takes nothing more.
    auto blocks = [block](std::int64_t size) { return (std::max<std::int64_t>(size, 0) + block - 1) / block * block; };
    std::int64_t needed = 0;
    for (const PlannedFile& f : plan.files)
        if (f.action == FileAction::create || f.action == FileAction::replace) needed += blocks(f.record->output_size);
    for (const KeptCopy& copy : plan.kept_copies) needed += blocks(fsys::stat_entry(copy.of).size);
    needed += static_cast<std::int64_t>(plan.new_directories.size()) * block;
    plan.space_needed = needed;
    plan.space_free = space->free;
    if (needed > plan.space_free)
        plan.problems.push_back("not enough space on the file system of " + plan.destination + ": " +
                                std::to_string(needed) + " bytes needed, " + std::to_string(plan.space_free) +
                                " bytes free");
}

}  // namespace kittool

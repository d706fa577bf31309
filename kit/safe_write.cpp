#include "kit/safe_write.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <random>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "kit/fs.h"
#include "kit/run_journal.h"
#include "kit/undo_journal.h"

namespace fsys {

namespace {

using undo::BlockSignals;

// "DIR/" (or "") and "NAME" of a system name.
struct Parts {
    std::string dir;
    std::string base;
};

Parts split(const std::string& name) {
    const std::string::size_type slash = name.rfind('/');
    if (slash == std::string::npos) return {"", name};
    return {name.substr(0, slash + 1), name.substr(slash + 1)};
}

constexpr std::size_t kSuffixLength = kSideSuffixLength;
constexpr std::string_view kSuffixLetters = kSideSuffixLetters;
// How often a new name is drawn when the one drawn exists already.
constexpr int kNameAttempts = 100;

std::string suffix() {
    // The names need not be unpredictable, only unlikely to meet: O_EXCL
    // and a new draw deal with the rest. (A random device may need a file
    // of its own, which could fail.)
    static std::mt19937 engine{static_cast<std::mt19937::result_type>(
        static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
        (static_cast<std::uint64_t>(::getpid()) << 16))};
    std::uniform_int_distribution<std::size_t> pick(0, kSuffixLetters.size() - 1);
    std::string s(kSuffixLength, ' ');
    for (char& c : s) c = kSuffixLetters[pick(engine)];
    return s;
}

std::string tagged_name(const Parts& p, std::string_view tag) {
    std::string name = p.dir;
    name += '.';
    name += p.base;
    name += tag;
    name += suffix();
    return name;
}

bool exists_at(const std::string& name) {
    struct stat st;
    return ::lstat(name.c_str(), &st) == 0;
}

}  // namespace

bool make_missing_directories(std::string_view directory, std::vector<int>& steps, std::vector<std::string>& made) {
    const std::string name(directory);
    std::string::size_type cursor = 0;
    while (cursor != std::string::npos) {
        cursor = name.find('/', cursor + 1);
        const std::string prefix = name.substr(0, cursor);
        if (prefix.empty() || prefix.back() == '/') continue;
        struct stat st;
        if (::stat(prefix.c_str(), &st) == 0) {
            if (S_ISDIR(st.st_mode)) continue;
            errno = ENOTDIR;
            return false;
        }
        BlockSignals block;
        if (::mkdir(prefix.c_str(), 0777) != 0) {
            if (errno == EEXIST && ::stat(prefix.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
            return false;
        }
        steps.push_back(undo::add(undo::Kind::remove_directory, prefix));
        made.push_back(prefix);
    }
    return true;
}

bool probe_create(std::string_view path) {
    PendingFile probe;
    return probe.create(path);  // and its destructor removes it
}

bool remove_directory_if_empty(std::string_view path) {
    const std::string name(path);
    if (::rmdir(name.c_str()) == 0 || errno == ENOTEMPTY || errno == EEXIST || errno == ENOENT) return true;
    return false;
}

void remove_leftovers(std::string_view path) {
    const std::string final_name(path);
    const Parts p = split(final_name);
    if (p.base.empty()) return;
    std::vector<std::pair<std::string, bool>> found;  // name, kept-back
    DIR* d = ::opendir(p.dir.empty() ? "." : p.dir.c_str());
    if (d == nullptr) return;
    while (const dirent* e = ::readdir(d)) {
        const std::string_view name = e->d_name;
        const bool temporary = untagged_name(name, kTemporaryTag) == p.base;
        const bool kept_back = !temporary && untagged_name(name, kBackupTag) == p.base;
        if (temporary || kept_back) found.emplace_back(p.dir + std::string(name), kept_back);
    }
    ::closedir(d);
    for (const auto& [name, kept_back] : found) {
        struct stat st;
        if (::lstat(name.c_str(), &st) != 0 || !(S_ISREG(st.st_mode) || S_ISLNK(st.st_mode))) continue;
        // A kept-back file is the only copy when the run was killed between
        // moving it away and renaming the new file in.
        struct stat at_final;
        if (kept_back && ::lstat(final_name.c_str(), &at_final) != 0 && errno == ENOENT) {
            ::rename(name.c_str(), final_name.c_str());
        } else {
            ::unlink(name.c_str());
        }
    }
}

// --- PendingFile --------------------------------------------------------

PendingFile::~PendingFile() { discard(); }

bool PendingFile::create(std::string_view path) {
    discard();
    failed_ = false;
    finished_ = false;
    reset();
    final_ = std::string(path);
    kept_.clear();
    const Parts p = split(final_);
    if (p.base.empty()) {
        errno = EISDIR;
        return false;
    }
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        temporary_ = tagged_name(p, kTemporaryTag);
        BlockSignals block;
        // O_EXCL refuses any name that exists, a dangling link included;
        // O_NOFOLLOW says so once more. Open for reading too, whatever the
        // mode: a writer may read back what it wrote (the kit tool takes
        // each file's digest that way).
        fd_ = ::open(temporary_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd_ >= 0) {
            step_ = undo::add(undo::Kind::remove_file, temporary_);
            return true;
        }
        if (errno != EEXIST) return false;
    }
    return false;
}

long PendingFile::write_through(const void* data, std::size_t size) {
    if (pending() > 0) flush();
    if (fd_ < 0) {
        failed_ = true;
        return -1;
    }
    std::size_t done = 0;
    if (!write_all(fd_, static_cast<const std::uint8_t*>(data), size, done)) failed_ = true;
    return done > 0 || size == 0 ? static_cast<long>(done) : -1;
}

int PendingFile::descriptor() {
    if (pending() > 0) flush();
    return fd_;
}

bool PendingFile::flush() {
    const std::size_t n = pending();
    std::size_t done = 0;
    // Bytes with no open file to take them are lost, which is a failure too.
    if (n > 0 && (fd_ < 0 || !write_all(fd_, data(), n, done))) failed_ = true;
    reset();
    return !failed_;
}

void PendingFile::start_writeback() {
    if (fd_ >= 0) ::sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE);
}

bool PendingFile::finish(bool sync_replacement) {
    if (fd_ < 0) return false;
    flush();
    // A file that replaces another must be on the disk before the rename:
    // otherwise a power loss could leave neither version.
    struct stat st;
    if (sync_replacement && ::lstat(final_.c_str(), &st) == 0 && ::fsync(fd_) != 0) failed_ = true;
    // A file left writable is not the file that was promised.
    if (::fstat(fd_, &st) != 0 ||
        ::fchmod(fd_, (st.st_mode & 07777) & ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH)) != 0) {
        failed_ = true;
    }
    const int error = errno;
    if (::close(fd_) != 0) failed_ = true;
    else errno = error;
    fd_ = -1;
    finished_ = !failed_;
    return finished_;
}

bool PendingFile::commit() {
    if (!finished_ || step_ == 0) {
        errno = EINVAL;
        return false;
    }
    BlockSignals block;
    if (::rename(temporary_.c_str(), final_.c_str()) != 0) return false;
    undo::erase(step_);
    step_ = 0;
    return true;
}

void PendingFile::close_descriptor() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

bool PendingFile::discard() {
    close_descriptor();
    reset();
    if (step_ == 0) return true;
    BlockSignals block;
    const bool removed = undo::run(step_);
    step_ = 0;
    return removed;
}

// --- Transaction --------------------------------------------------------

Transaction::~Transaction() {
    rollback();
    keep();
}

bool Transaction::below_destination(const std::string& path) const {
    std::string dest = destination_;
    if (dest.empty() || dest.back() != '/') dest += '/';
    return path.starts_with(dest) && path.size() > dest.size();
}

bool Transaction::write_record(bool committed) {
    return write_journal(destination_, state_dir_, committed, entries_, durability_ == Durability::synced);
}

bool Transaction::make_directories(std::string_view directory) {
    return make_missing_directories(directory, steps_, directories_);
}

// The name a file that stands at `final_name` is kept under meanwhile: one
// that stands already is the rare case, and a new draw then.
std::string Transaction::kept_name_for(const std::string& final_name) {
    const Parts p = split(final_name);
    std::string kept;
    struct stat st;
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        kept = tagged_name(p, kBackupTag);
        if (::lstat(kept.c_str(), &st) != 0) break;
    }
    return kept;
}

// The record's lines for one finished file, its kept-back name chosen.
bool Transaction::enter(PendingFile& f) {
    if (!f.finished_ || f.step_ == 0) {
        errno = EINVAL;
        return false;
    }
    entries_.push_back({JournalEntry::Kind::temporary, f.temporary_, {}});
    struct stat st;
    if (::lstat(f.final_.c_str(), &st) == 0) {
        f.kept_ = kept_name_for(f.final_);
        entries_.push_back({JournalEntry::Kind::replaced, f.final_, f.kept_});
    } else {
        f.kept_.clear();
        entries_.push_back({JournalEntry::Kind::created, f.final_, {}});
    }
    return true;
}

// A folder on the file system of each of `names` joins those flushed.
void Transaction::note_file_systems(const std::vector<std::string>& names) {
    struct stat st;
    if (::stat(destination_.c_str(), &st) == 0) file_systems_.emplace(st.st_dev, destination_);
    for (const std::string& n : names) {
        const std::string dir = split(n).dir;
        const std::string name = dir.empty() ? "." : dir;
        if (::stat(name.c_str(), &st) == 0) file_systems_.emplace(st.st_dev, name);
    }
}

bool Transaction::prepare(const std::vector<PendingFile*>& files, const std::vector<std::string>& removals) {
    entries_.clear();
    // A directory made outside DEST (the state folder) is no name of the
    // record: after a kill it stays, empty, where it is plainly seen.
    for (const std::string& d : directories_)
        if (below_destination(d)) entries_.push_back({JournalEntry::Kind::directory, d, {}});
    directories_entered_ = directories_.size();
    std::vector<std::string> names;
    for (PendingFile* f : files) {
        if (!enter(*f)) return false;
        names.push_back(f->final_);
    }
    // A removal is a replacement by nothing: the record puts the file back
    // from its kept-back name after a kill.
    for (const std::string& r : removals) {
        const std::string kept = kept_name_for(r);
        removals_[r] = kept;
        entries_.push_back({JournalEntry::Kind::replaced, r, kept});
    }
    const bool sync = durability_ == Durability::synced;
    // The bytes reach the disk before any name does, on every file system
    // the files are on (a package below DEST may be another mount).
    if (sync) {
        names.insert(names.end(), removals.begin(), removals.end());
        note_file_systems(names);
        for (const auto& [device, path] : file_systems_)
            if (!sync_file_system(path)) return false;
    }
    BlockSignals block;
    if (!write_record(false)) return false;
    steps_.push_back(undo::add(undo::Kind::remove_record, journal_path(destination_)));
    return true;
}

bool Transaction::remove(const std::string& path) {
    const auto it = removals_.find(path);
    if (it == removals_.end()) {
        errno = EINVAL;
        return false;
    }
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        errno = EISDIR;
        return false;
    }
    BlockSignals block;
    if (::rename(path.c_str(), it->second.c_str()) != 0) return false;
    steps_.push_back(undo::add(undo::Kind::put_back, it->second, path));
    return true;
}

bool Transaction::remove(const std::string& path, const BeneathPlace& place) {
    const auto it = removals_.find(path);
    if (it == removals_.end() || split(path).base != place.name) {
        errno = EINVAL;
        return false;
    }
    const int dir = place.folder.get();
    struct stat st;
    if (::fstatat(dir, place.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) {
        errno = EISDIR;
        return false;
    }
    BlockSignals block;
    if (::renameat(dir, place.name.c_str(), dir, split(it->second).base.c_str()) != 0) return false;
    steps_.push_back(undo::add(undo::Kind::put_back, it->second, path));
    return true;
}

bool Transaction::commit_late(PendingFile& file) {
    for (; directories_entered_ < directories_.size(); ++directories_entered_)
        if (below_destination(directories_[directories_entered_]))
            entries_.push_back({JournalEntry::Kind::directory, directories_[directories_entered_], {}});
    if (!enter(file)) return false;
    const bool sync = durability_ == Durability::synced;
    if (sync) {
        note_file_systems({file.final_});
        if (!sync_file_system(split(file.final_).dir.empty() ? "." : split(file.final_).dir)) return false;
    }
    {
        BlockSignals block;
        if (!write_record(false)) return false;
    }
    return commit(file);
}

bool Transaction::commit(PendingFile& file) {
    if (!file.finished_ || file.step_ == 0) {
        errno = EINVAL;
        return false;
    }
    const std::string& final_name = file.final_;
    struct stat st;
    const bool replacing = ::lstat(final_name.c_str(), &st) == 0;
    if (replacing && S_ISDIR(st.st_mode)) {
        errno = EISDIR;
        return false;
    }
    BlockSignals block;
    if (!replacing) {
        if (::rename(file.temporary_.c_str(), final_name.c_str()) != 0) return false;
        undo::erase(file.step_);
        file.step_ = 0;
        steps_.push_back(undo::add(undo::Kind::remove_file, final_name));
        return true;
    }
    // The old file gets a second name first, so the final name is never
    // empty; where links cannot be made it is moved away instead. The name
    // is the one the record of the run gives; without a record, any free one.
    const Parts p = split(final_name);
    const bool named = !file.kept_.empty();
    std::string kept;
    bool linked = false;
    bool moved = false;
    for (int attempt = 0; attempt < kNameAttempts && !linked && !moved; ++attempt) {
        kept = named ? file.kept_ : tagged_name(p, kBackupTag);
        if (::linkat(AT_FDCWD, final_name.c_str(), AT_FDCWD, kept.c_str(), 0) == 0) {
            linked = true;
        } else if (errno != EEXIST && !exists_at(kept)) {
            if (::rename(final_name.c_str(), kept.c_str()) != 0) return false;
            moved = true;
        } else if (named) {
            // The recorded name is taken: the record would not be true.
            errno = EEXIST;
            return false;
        }
    }
    if (!linked && !moved) return false;
    if (::rename(file.temporary_.c_str(), final_name.c_str()) != 0) {
        const int error = errno;
        if (linked) ::unlink(kept.c_str());
        else ::rename(kept.c_str(), final_name.c_str());
        errno = error;
        return false;
    }
    undo::erase(file.step_);
    file.step_ = 0;
    steps_.push_back(undo::add(undo::Kind::put_back, kept, final_name));
    return true;
}

bool Transaction::seal() {
    // Each file system once more, for the renames.
    if (durability_ == Durability::synced) {
        for (const auto& [device, path] : file_systems_)
            if (!sync_file_system(path)) return false;
    }
    BlockSignals block;
    // The record rewritten as committed is the commit point: a kill from
    // here on leaves it to say which kept-back copies the next run removes.
    // Its rename is on the disk too, or a power loss could have the next
    // run undo a run that reported success.
    if (!write_record(true)) return false;
    kept_steps_.push_back(undo::add(undo::Kind::remove_record, journal_path(destination_)));
    for (int id : steps_) {
        // The kept-back copies become steps of their own, removed by keep().
        if (undo::kind_of(id) == undo::Kind::put_back)
            kept_steps_.push_back(undo::add(undo::Kind::remove_file, undo::path_of(id)));
        undo::erase(id);
    }
    steps_.clear();
    undo::set_committed();
    return true;
}

bool Transaction::keep() {
    if (kept_steps_.empty()) return true;
    bool ok = true;
    // The kept-back copies first, the record last: it stays while one does.
    for (std::size_t i = 1; i < kept_steps_.size(); ++i) {
        BlockSignals block;
        const std::string path = undo::path_of(kept_steps_[i]);
        if (!undo::run(kept_steps_[i])) {
            left_behind_.push_back(path + ": " + std::strerror(errno));
            ok = false;
        }
    }
    {
        BlockSignals block;
        const std::string path = undo::path_of(kept_steps_.front());
        if (!undo::run(kept_steps_.front(), !ok)) {
            left_behind_.push_back(path + (ok ? ": " + std::string(std::strerror(errno))
                                              : ": kept, to name the copies left for the next run to remove"));
            ok = false;
        }
    }
    kept_steps_.clear();
    return ok;
}

bool Transaction::rollback() {
    bool ok = true;
    BlockSignals block;
    for (auto it = steps_.rbegin(); it != steps_.rend(); ++it) {
        const std::string path = undo::path_of(*it);
        if (!undo::run(*it, !ok)) {
            ok = false;
            left_behind_.push_back(path + ": " + std::strerror(errno));
        }
    }
    steps_.clear();
    return ok;
}

}  // namespace fsys

#include "kit/run_journal.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "kit/beneath.h"
#include "kit/fs.h"
#include "kit/kit_names.h"
#include "kit/side_names.h"

namespace fsys {

namespace {

constexpr std::string_view kFirstLine = "velk-journal 2\n";
constexpr std::string_view kUndoPhase = "undo";
constexpr std::string_view kCleanPhase = "clean";

std::string with_slash(std::string_view destination) {
    std::string d(destination);
    if (d.empty() || d.back() != '/') d += '/';
    return d;
}

std::string because(int error) { return std::strerror(error); }

bool known_kind(char c) {
    using K = JournalEntry::Kind;
    return c == static_cast<char>(K::temporary) || c == static_cast<char>(K::created) ||
           c == static_cast<char>(K::replaced) || c == static_cast<char>(K::directory);
}

// Why an entry's way may not be taken, in the words of a planted path: a
// walk below DEST that knows no link stops at any link, and at anything but
// a directory, on the way.
std::string way_refused(const BeneathFault& fault) {
    switch (fault.error) {
        case ELOOP: return "passes through " + fault.at + ", a symbolic link";
        case ENOTDIR: return "passes through " + fault.at + ", not a directory";
        case EINVAL: return "is not a plain name";
        default: return "cannot be reached: " + fault.at + ": " + because(fault.error);
    }
}

// What stands at `name` in `dir`, not followed: 0 for nothing, else st_mode.
mode_t entry_mode(int dir, const std::string& name) {
    struct stat st;
    return ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 ? st.st_mode : 0;
}

// The run's state folder as the recovery may use it: the record's, and
// only when it is this program's own.
struct StateFolder {
    Descriptor fd;
    std::string problem;
};

StateFolder open_state_folder(const RunRecord& record, const RecoveryScope& scope) {
    StateFolder s;
    bool needed = false;
    for (const RecordedEntry& e : record.entries) needed = needed || e.place == JournalPlace::state;
    if (!needed) return s;
    if (scope.state_dir.empty()) {
        s.problem = "lies in the state folder " + record.state_dir +
                    " of the kit tool: only kittool extract or remove into this destination can undo it";
        return s;
    }
    s.fd = Descriptor(::open(scope.state_dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    struct stat ours;
    struct stat theirs;
    if (s.fd.get() < 0 || ::fstat(s.fd.get(), &ours) != 0 || ::stat(record.state_dir.c_str(), &theirs) != 0 ||
        ours.st_dev != theirs.st_dev || ours.st_ino != theirs.st_ino) {
        s.problem = "lies in the state folder " + record.state_dir + ", not in this run's " + scope.state_dir +
                    " (give that state folder)";
        s.fd = Descriptor();
    }
    return s;
}

// The entry as the recovery acts on it: the directory that holds it, or
// none when nothing is on its way; `why` says when it may not be acted on.
struct Reached {
    Descriptor dir;
    std::string name;  // the last part
    std::string kept;  // the last part of the kept-back name
    std::string why;
};

Reached reach(const Beneath& below, const StateFolder& state, const RecordedEntry& e) {
    Reached r;
    std::vector<std::string> parts;
    std::vector<std::string> kept_parts;
    split_below(e.path, KitNameKind::stored_path, parts);
    if (!e.kept.empty()) split_below(e.kept, KitNameKind::stored_path, kept_parts);
    if (parts.empty()) {
        r.why = "is not a plain name";
        return r;
    }
    r.name = parts.back();
    r.kept = kept_parts.empty() ? std::string() : kept_parts.back();
    if (e.place == JournalPlace::state) {
        if (state.fd.get() < 0) {
            r.why = state.problem;
            return r;
        }
        r.dir = Descriptor(::fcntl(state.fd.get(), F_DUPFD_CLOEXEC, 0));
        return r;
    }
    // The same walk as every command of an installation's life, knowing no
    // link: whoever can plant a record can plant a link too.
    BeneathFault fault;
    std::optional<BeneathPlace> place = below.place(e.path, fault);
    if (place) r.dir = Descriptor(place->folder.release());
    else if (fault.error != ENOENT) r.why = way_refused(fault);  // else nothing on its way: nothing to act on
    return r;
}

}  // namespace

std::string run_record_text(const RunRecord& record) {
    std::string text(kFirstLine);
    auto field = [&text](std::string_view f) {
        text += f;
        text += '\0';
    };
    field(record.committed ? kCleanPhase : kUndoPhase);
    field(record.state_dir);
    for (const RecordedEntry& e : record.entries) {
        field(std::string(1, static_cast<char>(e.kind)));
        field(std::string(1, static_cast<char>(e.place)));
        field(e.path);
        field(e.kept);
    }
    return text;
}

std::optional<RunRecord> read_run_record(std::string_view text, std::string& problem) {
    if (!text.starts_with(kFirstLine)) {
        problem = "is not a record this system writes";
        return std::nullopt;
    }
    std::vector<std::string_view> fields;
    std::size_t at = kFirstLine.size();
    while (at < text.size()) {
        const std::size_t end = text.find('\0', at);
        if (end == std::string_view::npos) {
            problem = "ends in the middle of an entry";
            return std::nullopt;
        }
        fields.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    if (fields.size() < 2 || (fields[0] != kUndoPhase && fields[0] != kCleanPhase) || (fields.size() - 2) % 4 != 0) {
        problem = "is not a record this system writes";
        return std::nullopt;
    }
    RunRecord record;
    record.committed = fields[0] == kCleanPhase;
    record.state_dir = fields[1];
    for (std::size_t i = 2; i < fields.size(); i += 4) {
        const std::string_view kind = fields[i];
        const std::string_view place = fields[i + 1];
        if (kind.size() != 1 || !known_kind(kind[0]) || place.size() != 1 ||
            (place[0] != static_cast<char>(JournalPlace::destination) &&
             place[0] != static_cast<char>(JournalPlace::state))) {
            problem = "holds an entry of no kind this system writes";
            return std::nullopt;
        }
        record.entries.push_back({static_cast<JournalEntry::Kind>(kind[0]), static_cast<JournalPlace>(place[0]),
                                  std::string(fields[i + 2]), std::string(fields[i + 3])});
    }
    bool in_state = false;
    for (const RecordedEntry& e : record.entries) in_state = in_state || e.place == JournalPlace::state;
    if (in_state && (record.state_dir.empty() || record.state_dir.front() != '/')) {
        problem = "names files in a state folder it does not name";
        return std::nullopt;
    }
    return record;
}

std::string recorded_entry_problem(const RecordedEntry& e, std::string_view state_suffix) {
    std::vector<std::string> parts;
    if (const KitNameProblem p = split_below(e.path, KitNameKind::stored_path, parts); p != KitNameProblem::none)
        return kit_name_problem_text(p);
    const bool in_state = e.place == JournalPlace::state;
    if (in_state && parts.size() != 1) return "is no name alone in the state folder";
    using K = JournalEntry::Kind;
    std::string_view file = parts.back();
    if (e.kind == K::temporary) {
        const std::optional<std::string_view> base = untagged_name(file, kTemporaryTag);
        if (!base) return "is not a temporary name this system makes";
        file = *base;
    }
    if (in_state && (e.kind == K::directory || !file.ends_with(state_suffix) || file.size() == state_suffix.size()))
        return "is not a name of this destination's in the state folder";
    if (e.kind != K::replaced) {
        if (!e.kept.empty()) return "names a kept-back copy where none is kept";
        return "";
    }
    std::vector<std::string> kept_parts;
    if (const KitNameProblem p = split_below(e.kept, KitNameKind::stored_path, kept_parts); p != KitNameProblem::none)
        return std::string("has a kept-back name that ") + kit_name_problem_text(p);
    if (kept_parts.size() != parts.size() || !std::equal(parts.begin(), parts.end() - 1, kept_parts.begin()) ||
        untagged_name(kept_parts.back(), kBackupTag) != parts.back())
        return "has a kept-back name (" + e.kept + ") that is not one this system makes for it";
    return "";
}

std::string journal_path(std::string_view destination) { return with_slash(destination) + std::string(kJournalName); }

bool write_journal(std::string_view destination, std::string_view state_dir, bool committed,
                   const std::vector<JournalEntry>& entries, bool sync) {
    const std::string dest = with_slash(destination);
    const std::string state = state_dir.empty() ? std::string() : with_slash(state_dir);
    RunRecord record;
    record.committed = committed;
    // Names below DEST are kept relative to it, so that the record holds
    // wherever the next run is started from; those in the state folder by
    // their name alone, the folder once.
    auto place = [&](const std::string& path, JournalPlace& where, std::string& name) {
        if (path.empty()) return true;
        if (path.starts_with(dest) && path.size() > dest.size()) {
            where = JournalPlace::destination;
            name = path.substr(dest.size());
            return true;
        }
        if (!state.empty() && path.starts_with(state) && path.find('/', state.size()) == std::string::npos) {
            where = JournalPlace::state;
            name = path.substr(state.size());
            record.state_dir = std::string(state_dir);
            return true;
        }
        return false;
    };
    for (const JournalEntry& e : entries) {
        RecordedEntry r{e.kind, JournalPlace::destination, {}, {}};
        JournalPlace kept_place = JournalPlace::destination;
        if (!place(e.path, r.place, r.path) || !place(e.kept, kept_place, r.kept) ||
            (!e.kept.empty() && kept_place != r.place)) {
            errno = EXDEV;
            return false;
        }
        record.entries.push_back(std::move(r));
    }
    const std::string text = run_record_text(record);
    const std::string final_name = journal_path(destination);
    const std::string part = final_name + ".part";
    const int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    std::size_t written = 0;
    bool ok = write_all(fd, reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), written) &&
              (!sync || ::fsync(fd) == 0);
    if (::close(fd) != 0) ok = false;
    if (ok && ::rename(part.c_str(), final_name.c_str()) != 0) ok = false;
    if (!ok) {
        const int error = errno;
        ::unlink(part.c_str());
        errno = error;
        return false;
    }
    return !sync || sync_directory(dest);
}

Recovery recover_interrupted_run(std::string_view destination, const RecoveryScope& scope) {
    Recovery r;
    const std::string dest = with_slash(destination);
    const std::string name = journal_path(destination);
    const std::string journal(kJournalName);
    const std::string part = journal + ".part";
    // DEST itself is the user's choice, followed if it is a link; below it
    // nothing is.
    const Descriptor top(::open(dest.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (top.get() < 0) {
        if (errno != ENOENT) r.problems.push_back("cannot open " + dest + ": " + because(errno));
        return r;
    }
    Beneath below(scope.known_links);
    if (!below.open(dest)) {
        r.problems.push_back("cannot open " + dest + ": " + because(errno));
        return r;
    }
    // A record written only in part never saw a rename: it goes.
    if (const mode_t m = entry_mode(top.get(), part); (S_ISREG(m) || S_ISLNK(m)) &&
                                                     ::unlinkat(top.get(), part.c_str(), 0) != 0)
        r.problems.push_back("cannot remove " + name + ".part: " + because(errno));
    if (entry_mode(top.get(), journal) == 0) return r;
    r.found = true;
    auto refuse = [&r](std::string entry, std::string reason) {
        r.refused_entry = std::move(entry);
        r.refused_reason = std::move(reason);
        return r;
    };
    // Read without waiting on a FIFO and without following a link.
    const Descriptor in(::openat(top.get(), journal.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st;
    if (in.get() < 0 || ::fstat(in.get(), &st) != 0) return refuse("", "cannot be read: " + because(errno));
    if (!S_ISREG(st.st_mode)) return refuse("", "is not a regular file");
    if (static_cast<std::size_t>(st.st_size) > kMaxJournalBytes)
        return refuse("", "is larger than any record this system writes");
    std::string text(static_cast<std::size_t>(st.st_size), '\0');
    std::size_t got = 0;
    while (got < text.size()) {
        const ssize_t n = ::read(in.get(), text.data() + got, text.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return refuse("", "cannot be read: " + because(errno));
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    text.resize(got);
    std::string problem;
    const std::optional<RunRecord> record = read_run_record(text, problem);
    if (!record) return refuse("", problem);
    r.committed = record->committed;

    // Every entry judged before anything is done: a record that names one
    // thing it may not act on is not acted on at all.
    const StateFolder state = open_state_folder(*record, scope);
    for (const RecordedEntry& e : record->entries) {
        if (std::string why = recorded_entry_problem(e, scope.state_suffix); !why.empty()) return refuse(e.path, why);
        const Reached at = reach(below, state, e);
        if (!at.why.empty()) return refuse(e.path, at.why);
        // A receipt the interrupted run put in place was renamed there after
        // the record naming it was written, so its inode changed no earlier
        // than the record's did (change times, which no one can set back).
        // One older than the record was there before it: a record planted
        // in DEST by someone who may not write the state folder does not
        // take a receipt away.
        if (!record->committed && e.place == JournalPlace::state && e.kind == JournalEntry::Kind::created &&
            at.dir.get() >= 0) {
            struct stat named;
            const auto before = [](const timespec& a, const timespec& b) {
                return a.tv_sec != b.tv_sec ? a.tv_sec < b.tv_sec : a.tv_nsec < b.tv_nsec;
            };
            if (::fstatat(at.dir.get(), at.name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
                before(named.st_ctim, st.st_ctim))
                return refuse(e.path, "was there before the record was written: the record did not put it there");
        }
    }

    using K = JournalEntry::Kind;
    // Undone newest first, as the run would have undone them itself; a
    // committed run's kept-back copies and temporary files only go.
    for (auto it = record->entries.rbegin(); it != record->entries.rend(); ++it) {
        const RecordedEntry& e = *it;
        const Reached at = reach(below, state, e);
        if (!at.why.empty()) {
            // Changed since it was judged: nothing more is done.
            r.problems.push_back((e.place == JournalPlace::state ? record->state_dir + "/" : dest) + e.path + " " +
                                 at.why);
            break;
        }
        if (at.dir.get() < 0) continue;  // nothing on its way: nothing to act on
        const int dir = at.dir.get();
        const std::string shown = (e.place == JournalPlace::state ? with_slash(record->state_dir) : dest) + e.path;
        const std::string kept_shown = shown.substr(0, shown.size() - at.name.size()) + at.kept;
        if (record->committed) {
            const std::string& gone = e.kind == K::replaced ? at.kept : e.kind == K::temporary ? at.name : "";
            const mode_t m = gone.empty() ? 0 : entry_mode(dir, gone);
            if (!(S_ISREG(m) || S_ISLNK(m))) continue;
            if (::unlinkat(dir, gone.c_str(), 0) != 0)
                r.problems.push_back("cannot remove " + (e.kind == K::replaced ? kept_shown : shown) + ": " +
                                     because(errno));
            else if (e.kind == K::replaced)
                ++r.cleaned;
            continue;
        }
        switch (e.kind) {
            case K::temporary:
            case K::created:
                if (::unlinkat(dir, at.name.c_str(), 0) == 0) {
                    if (e.kind == K::created) ++r.removed;
                } else if (errno != ENOENT) {
                    r.problems.push_back("cannot remove " + shown + ": " + because(errno));
                }
                break;
            case K::replaced: {
                struct stat kept_st;
                if (::fstatat(dir, at.kept.c_str(), &kept_st, AT_SYMLINK_NOFOLLOW) != 0) break;  // never moved away
                // A second link to the file that is still in place (the run
                // stopped between the link and the rename) only goes.
                struct stat at_name;
                const bool same = ::fstatat(dir, at.name.c_str(), &at_name, AT_SYMLINK_NOFOLLOW) == 0 &&
                                  at_name.st_dev == kept_st.st_dev && at_name.st_ino == kept_st.st_ino;
                if (!same && ::renameat(dir, at.kept.c_str(), dir, at.name.c_str()) != 0) {
                    r.problems.push_back("cannot put back " + shown + " from " + kept_shown + ": " + because(errno));
                    break;
                }
                if (same && ::unlinkat(dir, at.kept.c_str(), 0) != 0 && errno != ENOENT) {
                    r.problems.push_back("cannot remove " + kept_shown + ": " + because(errno));
                    break;
                }
                if (!same) ++r.put_back;
                break;
            }
            case K::directory:
                // One that holds something now is left as it is.
                ::unlinkat(dir, at.name.c_str(), AT_REMOVEDIR);
                break;
        }
    }
    if (!r.problems.empty()) return r;
    // What was put back is on the disk before the record goes.
    if (!record->committed) sync_file_system(dest);
    if (::unlinkat(top.get(), journal.c_str(), 0) != 0 && errno != ENOENT) {
        r.problems.push_back("cannot remove " + name + ": " + because(errno));
        return r;
    }
    sync_directory(dest);
    return r;
}

}  // namespace fsys

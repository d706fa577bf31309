#include "kit/run_journal.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "kit/fs.h"
#include "kit/safe_write.h"

namespace fsys {

namespace {

constexpr std::string_view kFirstLine = "velk-journal 1\n";

std::string with_slash(std::string_view destination) {
    std::string d(destination);
    if (d.empty() || d.back() != '/') d += '/';
    return d;
}

// Names below DEST are kept relative to it, so that the record holds
// wherever the next run is started from.
std::string relative(const std::string& dest_slash, const std::string& path) {
    return path.starts_with(dest_slash) ? path.substr(dest_slash.size()) : path;
}

std::string absolute(const std::string& dest_slash, const std::string& path) {
    return !path.empty() && path.front() == '/' ? path : dest_slash + path;
}

std::string because(int error) { return std::strerror(error); }

}  // namespace

std::string journal_path(std::string_view destination) { return with_slash(destination) + std::string(kJournalName); }

bool write_journal(std::string_view destination, const std::vector<JournalEntry>& entries, bool sync) {
    const std::string dest = with_slash(destination);
    // Any name, a NUL excepted, may stand in it: each field ends with one.
    std::string text(kFirstLine);
    for (const JournalEntry& e : entries) {
        text += static_cast<char>(e.kind);
        text += '\0';
        text += relative(dest, e.path);
        text += '\0';
        text += relative(dest, e.kept);
        text += '\0';
    }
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

Recovery recover_interrupted_run(std::string_view destination) {
    Recovery r;
    const std::string dest = with_slash(destination);
    const std::string name = journal_path(destination);
    struct stat st;
    // A record written only in part never saw a rename: it goes.
    const std::string part = name + ".part";
    if (::lstat(part.c_str(), &st) == 0 && ::unlink(part.c_str()) != 0)
        r.problems.push_back("cannot remove " + part + ": " + because(errno));
    if (::lstat(name.c_str(), &st) != 0) return r;
    r.found = true;
    std::ifstream in(name, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.good() && !in.eof()) {
        r.problems.push_back("cannot read " + name);
        return r;
    }
    if (!text.starts_with(kFirstLine)) {
        r.problems.push_back(name + " is not a record this program wrote");
        return r;
    }
    std::vector<JournalEntry> entries;
    std::vector<std::string> fields;
    std::size_t at = kFirstLine.size();
    while (at < text.size()) {
        const std::size_t end = text.find('\0', at);
        if (end == std::string::npos) break;
        fields.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    for (std::size_t i = 0; i + 3 <= fields.size(); i += 3) {
        if (fields[i].size() != 1) continue;
        entries.push_back({static_cast<JournalEntry::Kind>(fields[i][0]), absolute(dest, fields[i + 1]),
                           fields[i + 2].empty() ? std::string() : absolute(dest, fields[i + 2])});
    }
    // Undone newest first, as the run would have undone them itself.
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        const JournalEntry& e = *it;
        switch (e.kind) {
            case JournalEntry::Kind::temporary:
            case JournalEntry::Kind::created:
                if (::unlink(e.path.c_str()) == 0) {
                    if (e.kind == JournalEntry::Kind::created) ++r.removed;
                } else if (errno != ENOENT) {
                    r.problems.push_back("cannot remove " + e.path + ": " + because(errno));
                }
                break;
            case JournalEntry::Kind::replaced: {
                if (::lstat(e.kept.c_str(), &st) != 0) break;  // never moved away: the old file is in place
                // A second link to the file that is still in place (the run
                // stopped between the link and the rename) only goes.
                struct stat at_name;
                const bool same = ::lstat(e.path.c_str(), &at_name) == 0 && at_name.st_dev == st.st_dev &&
                                  at_name.st_ino == st.st_ino;
                if (!same && ::rename(e.kept.c_str(), e.path.c_str()) != 0) {
                    r.problems.push_back("cannot put back " + e.path + " from " + e.kept + ": " + because(errno));
                    break;
                }
                if (same && ::unlink(e.kept.c_str()) != 0 && errno != ENOENT) {
                    r.problems.push_back("cannot remove " + e.kept + ": " + because(errno));
                    break;
                }
                if (!same) ++r.put_back;
                break;
            }
            case JournalEntry::Kind::directory:
                // One that holds something now is left as it is.
                ::rmdir(e.path.c_str());
                break;
        }
    }
    if (!r.problems.empty()) return r;
    // What was put back is on the disk before the record goes.
    sync_file_system(dest);
    if (::unlink(name.c_str()) != 0 && errno != ENOENT) {
        r.problems.push_back("cannot remove " + name + ": " + because(errno));
        return r;
    }
    sync_directory(dest);
    return r;
}

}  // namespace fsys

/*
 * Thin wrappers over POSIX calls for looking at names, opening, reading, writing and syncing
 * files, reporting failure by return value with the cause left in errno. Lookups by path come in
 * pairs, following a final symbolic link (stat) or not (lstat). resolve_case lets a name match a
 * file whose last component differs only in case, and the case-resolving InputFile opens use it.
 * InputFile owns at most one descriptor; its document opens accept only regular files.
 * absolute_name makes a path absolute without needing it to exist.
 */
#include "kit/fs.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace fsys {

// Any stat failure counts as absent, not only a missing name; the overloads taking `error` say
// which failure it was.
NameStatus status_of(std::string_view path) {
    struct stat st;
    if (::stat(std::string(path).c_str(), &st) != 0) return NameStatus::absent;
    return S_ISDIR(st.st_mode) ? NameStatus::directory : NameStatus::other;
}

NameStatus entry_status_of(std::string_view path) {
    struct stat st;
    if (::lstat(std::string(path).c_str(), &st) != 0) return NameStatus::absent;
    return S_ISDIR(st.st_mode) ? NameStatus::directory : NameStatus::other;
}

NameStatus status_of(std::string_view path, int& error) {
    struct stat st;
    error = ::stat(std::string(path).c_str(), &st) == 0 ? 0 : errno;
    if (error != 0) return NameStatus::absent;
    return S_ISDIR(st.st_mode) ? NameStatus::directory : NameStatus::other;
}

NameStatus entry_status_of(std::string_view path, int& error) {
    struct stat st;
    error = ::lstat(std::string(path).c_str(), &st) == 0 ? 0 : errno;
    if (error != 0) return NameStatus::absent;
    return S_ISDIR(st.st_mode) ? NameStatus::directory : NameStatus::other;
}

bool is_regular_file(std::string_view path) {
    struct stat st;
    return ::stat(std::string(path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::int64_t file_size(std::string_view path) {
    struct stat st;
    return ::stat(std::string(path).c_str(), &st) == 0 ? static_cast<std::int64_t>(st.st_size) : -1;
}

std::optional<dev_t> device_of(std::string_view path) {
    struct stat st;
    if (::stat(std::string(path).c_str(), &st) != 0) return std::nullopt;
    return st.st_dev;
}

bool may_access(std::string_view path, int mode) { return ::access(std::string(path).c_str(), mode) == 0; }

// Free space counts only the blocks left to unprivileged users (f_bavail), measured in fragment
// units.
std::optional<FileSystemSpace> space_of(std::string_view path) {
    struct statvfs fs;
    if (::statvfs(std::string(path).c_str(), &fs) != 0) return std::nullopt;
    FileSystemSpace space;
    space.block = static_cast<std::int64_t>(fs.f_frsize != 0 ? fs.f_frsize : fs.f_bsize);
    space.free = static_cast<std::int64_t>(fs.f_bavail) * static_cast<std::int64_t>(fs.f_frsize);
    return space;
}

bool is_fifo(std::string_view path) {
    struct stat st;
    return ::stat(std::string(path).c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
}

bool make_directory(std::string_view path) { return ::mkdir(std::string(path).c_str(), 0777) == 0; }

// Only the last component may differ in case; the folder must exist as spelled. With
// "kit/Setup.exe" missing and "kit/SETUP.EXE" present, the result is "kit/SETUP.EXE". If nothing
// matches, or the folder cannot be read, the name is returned unchanged.
std::string resolve_case(std::string_view name) {
    std::string wanted(name);
    struct stat st;
    if (::stat(wanted.c_str(), &st) == 0) return wanted;
    std::string::size_type slash = wanted.rfind('/');
    std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : wanted.substr(0, slash));
    std::string base = slash == std::string::npos ? wanted : wanted.substr(slash + 1);
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) return wanted;
    std::string found;
    int matches = 0;
    while (dirent* e = ::readdir(d)) {
        if (::strcasecmp(e->d_name, base.c_str()) == 0) {
            ++matches;
            found = e->d_name;
        }
    }
    ::closedir(d);
    // Only a single match is taken: two would make the choice a guess.
    if (matches != 1) return wanted;
    return slash == std::string::npos ? found : wanted.substr(0, slash + 1) + found;
}

// --- InputFile ----------------------------------------------------------

InputFile& InputFile::operator=(InputFile&& other) noexcept {
    // The descriptor held is closed before the other's is taken, so it is not lost; the other is
    // left with -1 and closes nothing.
    if (this != &other) {
        close();
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

bool InputFile::open(std::string_view name) {
    close();
    fd_ = ::open(resolve_case(name).c_str(), O_RDONLY | O_CLOEXEC);
    return fd_ >= 0;
}

// O_NOFOLLOW makes the open fail when the last component is a symbolic link.
bool InputFile::open_exactly(std::string_view name) {
    close();
    fd_ = ::open(std::string(name).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    return fd_ >= 0;
}

// On refusal the descriptor is closed and errno tells why: fstat's own error, EISDIR for a
// directory, ENODEV for anything else, which document_refusal turns into "not a regular file".
bool InputFile::keep_if_regular() {
    if (fd_ < 0) return false;
    struct stat st;
    int refused = 0;
    if (::fstat(fd_, &st) != 0) refused = errno;
    else if (S_ISDIR(st.st_mode)) refused = EISDIR;
    else if (!S_ISREG(st.st_mode)) refused = ENODEV;
    if (refused == 0) {
        // Reads of a regular file never wait; the flag goes all the same,
        // so that the descriptor reads as any other.
        const int flags = ::fcntl(fd_, F_GETFL);
        if (flags >= 0) ::fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK);
        return true;
    }
    close();
    errno = refused;
    return false;
}

// O_NONBLOCK keeps a FIFO's open from waiting for a writer and O_NOCTTY keeps a terminal from
// becoming the controlling one, before keep_if_regular refuses both.
bool InputFile::open_document(std::string_view name) {
    close();
    fd_ = ::open(resolve_case(name).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    return keep_if_regular();
}

bool InputFile::open_document_exactly(std::string_view name) {
    close();
    fd_ = ::open(std::string(name).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW);
    return keep_if_regular();
}

bool InputFile::open_document_at(int dir, const std::string& name) {
    close();
    fd_ = ::openat(dir, name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW);
    return keep_if_regular();
}

std::string document_refusal(int error) {
    if (error == ENODEV) return "not a regular file";
    return std::strerror(error);
}

namespace {

// errno must still be what lstat or fstatat left, so this is called right after them. Times become
// nanoseconds: 2 s and 5 ns give 2000000005. The mode keeps permission, set-id and sticky bits,
// not the file type.
EntryStat entry_of(int result, const struct stat& st) {
    EntryStat e;
    if (result != 0) {
        e.error = errno;
        return e;
    }
    e.exists = true;
    e.regular = S_ISREG(st.st_mode);
    e.device = static_cast<std::uint64_t>(st.st_dev);
    e.inode = static_cast<std::uint64_t>(st.st_ino);
    e.size = static_cast<std::int64_t>(st.st_size);
    e.mtime_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    e.ctime_ns = static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    e.mode = static_cast<unsigned>(st.st_mode & 07777);
    return e;
}

}  // namespace

EntryStat stat_entry(std::string_view path) {
    struct stat st {};
    const int result = ::lstat(std::string(path).c_str(), &st);
    return entry_of(result, st);
}

EntryStat stat_entry_at(int dir, const std::string& name) {
    struct stat st {};
    const int result = ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW);
    return entry_of(result, st);
}

// A relative path is joined to the working folder. Then "." and ".." are dropped by text alone, so
// "/a/b/../c/./d" gives a, c, d.
std::string absolute_name(std::string_view path) {
    std::string whole(path);
    if (whole.empty() || whole.front() != '/') {
        char cwd[PATH_MAX];
        if (::getcwd(cwd, sizeof cwd) != nullptr) whole = std::string(cwd) + "/" + whole;
    }
    // Lexically first, so that the part that exists can be found.
    std::vector<std::string> parts;
    std::size_t at = 0;
    // The <= lets the part after the last slash be read; a trailing slash yields an empty part,
    // skipped.
    while (at <= whole.size()) {
        std::size_t end = whole.find('/', at);
        if (end == std::string::npos) end = whole.size();
        const std::string part = whole.substr(at, end - at);
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        at = end + 1;
    }
    std::size_t existing = parts.size();
    // The longest leading part that exists is resolved by realpath and the rest appended
    // unresolved: "/tmp/x/y" with only "/tmp" existing keeps "/x/y" after the real name of "/tmp".
    // The test at the end stops the count before it would wrap below zero.
    for (;; --existing) {
        std::string head;
        for (std::size_t i = 0; i < existing; ++i) head += "/" + parts[i];
        if (head.empty()) head = "/";
        char resolved[PATH_MAX];
        if (::realpath(head.c_str(), resolved) != nullptr) {
            std::string out = resolved;
            // No slash is added after a result of "/" itself, so no "//" appears.
            for (std::size_t i = existing; i < parts.size(); ++i) out += (out == "/" ? "" : "/") + parts[i];
            return out;
        }
        if (existing == 0) break;
    }
    std::string out;
    for (const std::string& p : parts) out += "/" + p;
    return out.empty() ? "/" : out;
}

bool list_directory(std::string_view path, std::vector<std::string>& names) {
    DIR* dir = ::opendir(std::string(path).c_str());
    if (dir == nullptr) return false;
    // readdir returns null both at the end and on error, so only errno, cleared here, tells them
    // apart. Names are added to `names`, which is not emptied first.
    errno = 0;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    const int error = errno;
    ::closedir(dir);
    errno = error;
    return error == 0;
}

// Retries when a signal interrupts; otherwise returns what read gave: fewer bytes than asked, 0 at
// the end, -1 on error.
long InputFile::read(void* buffer, std::size_t size) {
    for (;;) {
        ssize_t n = ::read(fd_, buffer, size);
        if (n < 0 && errno == EINTR) continue;
        return static_cast<long>(n);
    }
}

// `done` keeps the count written even on failure; a write of zero bytes counts as failure, so the
// loop cannot spin.
bool write_all(int fd, const std::uint8_t* data, std::size_t size, std::size_t& done) {
    done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// With `offset`, copying starts there and *offset advances, leaving `in`'s own position alone;
// without it, `in`'s position is used. Output goes at `out`'s position. An error returns -1 only
// if nothing was copied, else the count so far; 0 from the call ends the copy early.
std::int64_t copy_in_kernel(int in, std::int64_t* offset, int out, std::int64_t n) {
    std::int64_t done = 0;
    while (done < n) {
        off_t at = offset != nullptr ? static_cast<off_t>(*offset) : 0;
        const ssize_t k = ::copy_file_range(in, offset != nullptr ? &at : nullptr, out, nullptr,
                                            static_cast<std::size_t>(n - done), 0);
        if (k < 0 && errno == EINTR) continue;
        if (k < 0) return done == 0 ? -1 : done;
        if (k == 0) break;
        done += k;
        if (offset != nullptr) *offset += k;
    }
    return done;
}

bool InputFile::seek(std::int64_t offset) { return ::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) >= 0; }

// fd_ becomes -1 even when close fails, so the descriptor is never closed twice.
bool InputFile::close() {
    if (fd_ < 0) return true;
    int r = ::close(fd_);
    fd_ = -1;
    return r == 0;
}

namespace {

// `sync` on `path` (the current directory when empty) opened with `flags`;
// errno is what the open or the sync left.
bool sync_opened(const std::string& path, int flags, int (*sync)(int)) {
    // errno is saved across close, so a caller sees the open's or the sync's error, not close's.
    const int fd = ::open(path.empty() ? "." : path.c_str(), flags | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = sync(fd) == 0;
    const int error = errno;
    ::close(fd);
    errno = error;
    return ok;
}

}  // namespace

// syncfs flushes the whole file system that holds `path`, not the file alone.
bool sync_file_system(const std::string& path) { return sync_opened(path, O_RDONLY, ::syncfs); }

// fsync on a folder makes its entries, such as new or renamed names, durable; O_DIRECTORY makes it
// fail on anything else.
bool sync_directory(const std::string& dir) { return sync_opened(dir, O_RDONLY | O_DIRECTORY, ::fsync); }

}  // namespace fsys

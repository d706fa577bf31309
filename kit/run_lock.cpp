#include "kit/run_lock.h"

#include <cerrno>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "kit/safe_write.h"
#include "kit/undo_journal.h"

namespace fsys {

namespace {

// The whole file, for writing. A process's record lock (not flock, not an
// open file's lock) because the kernel then names its holder: the lock file
// stays empty and takes no room on a full file system.
struct flock whole_file(short type) {
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0;
    fl.l_len = 0;
    return fl;
}

pid_t read_holder(int fd) {
    struct flock fl = whole_file(F_WRLCK);
    if (::fcntl(fd, F_GETLK, &fl) != 0 || fl.l_type == F_UNLCK) return 0;
    return fl.l_pid;
}

}  // namespace

RunLock::Result RunLock::take(const std::string& destination, bool wait) {
    release(false);
    std::vector<std::string> made;
    if (!make_missing_directories(destination, directory_steps_, made)) {
        const int error = errno;
        release(false);
        errno = error;
        return Result::failed;
    }
    path_ = destination;
    if (path_.empty() || path_.back() != '/') path_ += '/';
    path_ += kLockName;
    // The lock file a finishing holder removes may be the one just opened:
    // the lock is only good on the file that still stands at the name.
    for (;;) {
        int fd;
        // A lock file this run makes is its own to remove from the moment it
        // stands, so that a stop at any point after leaves none; one that
        // stood already may be another run's, and becomes this run's only
        // with the lock.
        int made_step = 0;
        {
            undo::BlockSignals block;
            fd = ::open(path_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
            if (fd >= 0) made_step = undo::add(undo::Kind::remove_file, path_);
            else if (errno == EEXIST) fd = ::open(path_.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
        }
        if (fd < 0) {
            if (errno == ENOENT) continue;  // removed by its holder in between
            const int error = errno;
            release(false);
            errno = error;
            return Result::failed;
        }
        auto give_up_file = [&] {
            undo::BlockSignals block;
            if (made_step != 0) undo::erase(made_step);
            ::close(fd);
        };
        struct flock fl = whole_file(F_WRLCK);
        int r;
        while ((r = ::fcntl(fd, wait ? F_SETLKW : F_SETLK, &fl)) != 0 && errno == EINTR) {
        }
        if (r != 0) {
            const int error = errno;
            const bool busy = error == EACCES || error == EAGAIN;
            holder_ = busy ? read_holder(fd) : 0;
            give_up_file();
            release(false);
            errno = error;
            return busy ? Result::busy : Result::failed;
        }
        struct stat held;
        struct stat named;
        if (::fstat(fd, &held) == 0 && ::lstat(path_.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
            held.st_ino == named.st_ino) {
            undo::BlockSignals block;
            fd_ = fd;
            lock_step_ = made_step != 0 ? made_step : undo::add(undo::Kind::remove_file, path_);
            break;
        }
        give_up_file();
    }
    return Result::taken;
}

bool RunLock::release(bool keep_directories) {
    undo::BlockSignals block;
    // The name goes before the lock: a waiting run then finds its file gone
    // and opens the next one.
    bool removed = true;
    int error = 0;
    if (lock_step_ != 0 && !undo::run(lock_step_)) {
        removed = false;
        error = errno;
    }
    lock_step_ = 0;
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    for (auto it = directory_steps_.rbegin(); it != directory_steps_.rend(); ++it) {
        if (keep_directories) undo::erase(*it);
        else undo::run(*it);
    }
    directory_steps_.clear();
    errno = error;
    return removed;
}

}  // namespace fsys

#include "kit/undo_journal.h"

#include <algorithm>
#include <cerrno>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace undo {

namespace {

struct Step {
    int id;
    Kind kind;
    std::string path;
    std::string other;
    volatile sig_atomic_t done;
};

// Signal handlers read it, so it says when it is gone at the very end of
// the process.
struct Journal {
    Journal() { alive = 1; }
    ~Journal() { alive = 0; }
    std::vector<Step> steps;
    int last_id = 0;
    volatile sig_atomic_t alive = 0;
    volatile sig_atomic_t failed = 0;     // a step run by run_all failed
    volatile sig_atomic_t committed = 0;  // the run is final
};
Journal g_journal;

Step* find(int id) {
    for (Step& s : g_journal.steps)
        if (s.id == id) return &s;
    return nullptr;
}

// The entries of a folder, read with the system call itself: a handler may
// not use opendir, which allocates.
struct DirEntry64 {
    ino64_t ino;
    off64_t off;
    unsigned short reclen;
    unsigned char type;
    char name[1];
};

bool clear_folder(const char* path) noexcept {
    const int fd = ::open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT;
    bool ok = true;
    alignas(8) char buffer[4096];
    for (;;) {
        const long n = ::syscall(SYS_getdents64, fd, buffer, sizeof buffer);
        if (n <= 0) {
            if (n < 0) ok = false;
            break;
        }
        for (long at = 0; at < n;) {
            const auto* e = reinterpret_cast<const DirEntry64*>(buffer + at);
            at += e->reclen;
            const char* name = e->name;
            if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
            if (::unlinkat(fd, name, 0) != 0 && errno != ENOENT) ok = false;
        }
    }
    ::close(fd);
    if (::rmdir(path) != 0 && errno != ENOENT) ok = false;
    return ok;
}

bool perform(Step& s, bool earlier_failed) noexcept {
    if (s.done) return true;
    s.done = 1;
    switch (s.kind) {
        case Kind::remove_file:
            return ::unlink(s.path.c_str()) == 0 || errno == ENOENT;
        case Kind::put_back:
            // The kept-back file may be a second link to the very file at
            // the final name (the run stopped between the two): a rename
            // between two links of one file does nothing, so it goes.
            if (::rename(s.path.c_str(), s.other.c_str()) != 0) return false;
            return ::unlink(s.path.c_str()) == 0 || errno == ENOENT;
        case Kind::remove_directory:
            return ::rmdir(s.path.c_str()) == 0 || errno == ENOENT;
        case Kind::remove_folder:
            return clear_folder(s.path.c_str());
        case Kind::remove_record:
            // A record of what to put back stays while anything could not be.
            if (earlier_failed) return false;
            return ::unlink(s.path.c_str()) == 0 || errno == ENOENT;
    }
    return false;
}

}  // namespace

int add(Kind kind, std::string path, std::string other) {
    const int id = ++g_journal.last_id;
    g_journal.steps.push_back(Step{id, kind, std::move(path), std::move(other), 0});
    return id;
}

void erase(int id) {
    auto& steps = g_journal.steps;
    steps.erase(std::remove_if(steps.begin(), steps.end(), [id](const Step& s) { return s.id == id; }), steps.end());
}

bool run(int id, bool earlier_failed) {
    Step* s = find(id);
    if (s == nullptr) return true;
    const bool ok = perform(*s, earlier_failed);
    erase(id);
    return ok;
}

std::string path_of(int id) {
    const Step* s = find(id);
    return s != nullptr ? s->path : std::string();
}

Kind kind_of(int id) {
    const Step* s = find(id);
    return s != nullptr ? s->kind : Kind::remove_file;
}

void run_all() noexcept {
    if (!g_journal.alive) return;
    const int saved_errno = errno;
    auto& steps = g_journal.steps;
    bool failed = false;
    for (std::size_t i = steps.size(); i > 0; --i)
        if (!perform(steps[i - 1], failed)) failed = true;
    if (failed) g_journal.failed = 1;
    errno = saved_errno;
}

bool run_all_failed() noexcept { return g_journal.failed != 0; }

void set_committed() { g_journal.committed = 1; }

bool committed() noexcept { return g_journal.committed != 0; }

BlockSignals::BlockSignals() {
    sigset_t all;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, &old_);
}

BlockSignals::~BlockSignals() { sigprocmask(SIG_SETMASK, &old_, nullptr); }

}  // namespace undo

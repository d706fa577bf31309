/* Preloaded into the installer by the fault tests: makes the Nth call of one
 * kind of system call fail, as a full or failing disk would.
 *   VELK_FAULT_OP      open, read, pread, write, copy_file_range, close, rename,
 *                      renameat2, fsync, syncfs, unlink or fchmod
 *   VELK_FAULT_AT      N, counted from 1 over the whole run
 *   VELK_FAULT_REPORT  a file that gets one line when the fault is injected
 * A failed close still releases the descriptor, as on Linux. Calls are
 * counted across threads (a digest thread reads files back with pread).
 * Programs built with _FORTIFY_SOURCE call glibc's checked entry points
 * (__read_chk where the buffer's size is known, __open_2 where the flags are
 * not constant): those count as the call they check. */
#define _GNU_SOURCE
/* The shim defines read, open and pread itself: glibc's fortified inline
 * versions of them must not be in the way. */
#undef _FORTIFY_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

static long calls;

static void *next(const char *name) { return dlsym(RTLD_NEXT, name); }

static int inject(const char *op) {
    const char *want = getenv("VELK_FAULT_OP");
    const char *at = getenv("VELK_FAULT_AT");
    if (want == NULL || at == NULL || strcmp(want, op) != 0) return 0;
    if (__atomic_add_fetch(&calls, 1, __ATOMIC_SEQ_CST) != atol(at)) return 0;
    const char *report = getenv("VELK_FAULT_REPORT");
    if (report != NULL) {
        int (*real_open)(const char *, int, ...) = (int (*)(const char *, int, ...))next("open");
        ssize_t (*real_write)(int, const void *, size_t) = (ssize_t (*)(int, const void *, size_t))next("write");
        int (*real_close)(int) = (int (*)(int))next("close");
        int fd = real_open(report, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (fd >= 0) {
            real_write(fd, op, strlen(op));
            real_write(fd, "\n", 1);
            real_close(fd);
        }
    }
    return 1;
}

int open(const char *path, int flags, ...) {
    mode_t mode = 0;
    if (flags & (O_CREAT | O_TMPFILE)) {
        va_list ap;
        va_start(ap, flags);
        mode = (mode_t)va_arg(ap, int);
        va_end(ap);
    }
    if (inject("open")) {
        errno = EIO;
        return -1;
    }
    int (*real)(const char *, int, ...) = (int (*)(const char *, int, ...))next("open");
    return real(path, flags, mode);
}

ssize_t read(int fd, void *buf, size_t n) {
    if (inject("read")) {
        errno = EIO;
        return -1;
    }
    ssize_t (*real)(int, void *, size_t) = (ssize_t (*)(int, void *, size_t))next("read");
    return real(fd, buf, n);
}

ssize_t pread(int fd, void *buf, size_t n, off_t at) {
    if (inject("pread")) {
        errno = EIO;
        return -1;
    }
    ssize_t (*real)(int, void *, size_t, off_t) = (ssize_t (*)(int, void *, size_t, off_t))next("pread");
    return real(fd, buf, n, at);
}

ssize_t pread64(int fd, void *buf, size_t n, off_t at) { return pread(fd, buf, n, at); }

ssize_t __read_chk(int fd, void *buf, size_t n, size_t size) {
    if (inject("read")) {
        errno = EIO;
        return -1;
    }
    ssize_t (*real)(int, void *, size_t, size_t) = (ssize_t (*)(int, void *, size_t, size_t))next("__read_chk");
    return real(fd, buf, n, size);
}

ssize_t __pread_chk(int fd, void *buf, size_t n, off_t at, size_t size) {
    if (inject("pread")) {
        errno = EIO;
        return -1;
    }
    ssize_t (*real)(int, void *, size_t, off_t, size_t) =
        (ssize_t (*)(int, void *, size_t, off_t, size_t))next("__pread_chk");
    return real(fd, buf, n, at, size);
}

ssize_t __pread64_chk(int fd, void *buf, size_t n, off_t at, size_t size) { return __pread_chk(fd, buf, n, at, size); }

int __open_2(const char *path, int flags) {
    if (inject("open")) {
        errno = EIO;
        return -1;
    }
    int (*real)(const char *, int) = (int (*)(const char *, int))next("__open_2");
    return real(path, flags);
}

int __open64_2(const char *path, int flags) { return __open_2(path, flags); }

ssize_t write(int fd, const void *buf, size_t n) {
    if (inject("write")) {
        errno = ENOSPC;
        return -1;
    }
    ssize_t (*real)(int, const void *, size_t) = (ssize_t (*)(int, const void *, size_t))next("write");
    return real(fd, buf, n);
}

ssize_t copy_file_range(int in, off_t *in_at, int out, off_t *out_at, size_t n, unsigned flags) {
    if (inject("copy_file_range")) {
        errno = ENOSPC;
        return -1;
    }
    ssize_t (*real)(int, off_t *, int, off_t *, size_t, unsigned) =
        (ssize_t (*)(int, off_t *, int, off_t *, size_t, unsigned))next("copy_file_range");
    return real(in, in_at, out, out_at, n, flags);
}

int close(int fd) {
    int (*real)(int) = (int (*)(int))next("close");
    if (inject("close")) {
        real(fd);
        errno = EIO;
        return -1;
    }
    return real(fd);
}

int rename(const char *from, const char *to) {
    if (inject("rename")) {
        errno = EIO;
        return -1;
    }
    int (*real)(const char *, const char *) = (int (*)(const char *, const char *))next("rename");
    return real(from, to);
}

int fsync(int fd) {
    if (inject("fsync")) {
        errno = EIO;
        return -1;
    }
    int (*real)(int) = (int (*)(int))next("fsync");
    return real(fd);
}

int renameat2(int from_dir, const char *from, int to_dir, const char *to, unsigned flags) {
    if (inject("renameat2")) {
        errno = EIO;
        return -1;
    }
    int (*real)(int, const char *, int, const char *, unsigned) =
        (int (*)(int, const char *, int, const char *, unsigned))next("renameat2");
    return real(from_dir, from, to_dir, to, flags);
}

int syncfs(int fd) {
    if (inject("syncfs")) {
        errno = EIO;
        return -1;
    }
    int (*real)(int) = (int (*)(int))next("syncfs");
    return real(fd);
}

int unlink(const char *path) {
    if (inject("unlink")) {
        errno = EIO;
        return -1;
    }
    int (*real)(const char *) = (int (*)(const char *))next("unlink");
    return real(path);
}

int fchmod(int fd, mode_t mode) {
    if (inject("fchmod")) {
        errno = EPERM;
        return -1;
    }
    int (*real)(int, mode_t) = (int (*)(int, mode_t))next("fchmod");
    return real(fd, mode);
}

/*
 * Opens folders below a root descriptor without following unknown links. parts_of splits a path by
 * the stored-path rule. walk tries one openat2 call when no known link lies on the way, and
 * otherwise opens one part at a time with O_NOFOLLOW, using fstatat to tell why a part failed.
 * folder and place check the path and the root before walking, and place stops one part short so
 * its last name can go to *at calls. links_on_the_way yields the KnownLink list a Beneath is built
 * with.
 */
#include "kit/beneath.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "kit/kit_names.h"

namespace fsys {

namespace {

// The flags every folder of a walk is opened with: a handle to walk on
// and act in (unlinkat, renameat, openat), needing no read permission.
constexpr int kFolderFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;

// The parts of a path below the root by the one rule every stored path
// goes by; nothing when it is no plain relative path.
std::optional<std::vector<std::string>> parts_of(std::string_view relative) {
    std::vector<std::string> parts;
    // No parts means the root itself: walk then opens ".".
    if (relative.empty()) return parts;
    if (split_below(relative, KitNameKind::stored_path, parts) != KitNameProblem::none) return std::nullopt;
    return parts;
}

std::string joined(const std::vector<std::string>& parts, std::size_t count) {
    std::string out;
    // With parts {"a","b","c"} and count 2 this gives "a/b".
    for (std::size_t i = 0; i < count; ++i) out += (i ? "/" : "") + parts[i];
    return out;
}

std::optional<std::string> link_text_at(int dir, const std::string& name) {
    std::string text(4096, '\0');
    const ssize_t n = ::readlinkat(dir, name.c_str(), text.data(), text.size());
    // A result that fills the whole buffer may have been cut short, so it is refused rather than
    // compared.
    if (n < 0 || static_cast<std::size_t>(n) >= text.size()) return std::nullopt;
    text.resize(static_cast<std::size_t>(n));
    return text;
}

// openat2 beneath `dir` with no link followed: -1 with errno ENOSYS where
// the kernel lacks it.
int open_beneath(int dir, const std::string& path) {
#ifdef SYS_openat2
    open_how how{};
    how.flags = static_cast<std::uint64_t>(kFolderFlags);
    // A link anywhere on the path makes this call fail, and the part-by-part walk then names it.
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
    return static_cast<int>(::syscall(SYS_openat2, dir, path.c_str(), &how, sizeof how));
#else
    (void)dir;
    (void)path;
    errno = ENOSYS;
    return -1;
#endif
}

}  // namespace

Descriptor& Descriptor::operator=(Descriptor&& other) noexcept {
    if (this != &other) {
        reset();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

void Descriptor::reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

bool Beneath::open(const std::string& root) {
    root_name_ = root;
    root_ = Descriptor(::open(root.c_str(), kFolderFlags));
    // errno is taken at once, before any other call can change it.
    root_error_ = root_.valid() ? 0 : errno;
    return root_.valid();
}

const KnownLink* Beneath::known(std::string_view path) const {
    for (const KnownLink& k : known_)
        if (k.path == path) return &k;
    return nullptr;
}

std::optional<Descriptor> Beneath::walk(const std::vector<std::string>& parts, BeneathFault& fault) const {
    bool known_on_the_way = false;
    // For a/b/c this checks "a", "a/b" and "a/b/c". A known link on any of them would make openat2
    // fail, since it refuses every link.
    for (std::size_t i = 1; i <= parts.size() && !known_on_the_way; ++i) known_on_the_way = known(joined(parts, i)) != nullptr;
    // One call where the kernel can: only a failure needs the walk below,
    // which names the part at fault.
    if (!known_on_the_way) {
        // Any failure here, ENOSYS included, falls through to the walk below.
        Descriptor whole(open_beneath(root_.get(), parts.empty() ? "." : joined(parts, parts.size())));
        if (whole.valid()) return whole;
    }
    // A duplicate, so that replacing `at` during the walk never closes the root.
    Descriptor at(::dup(root_.get()));
    if (!at.valid()) {
        fault = {errno, ""};
        return std::nullopt;
    }
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const std::string& name = parts[i];
        Descriptor next(::openat(at.get(), name.c_str(), kFolderFlags | O_NOFOLLOW));
        if (!next.valid()) {
            // Saved before fstatat can overwrite errno.
            const int error = errno;
            const std::string here = joined(parts, i + 1);
            struct stat st;
            if (::fstatat(at.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
                fault = {errno, here};
                return std::nullopt;
            }
            if (!S_ISLNK(st.st_mode)) {
                // A folder that still would not open keeps the first error, such as EACCES;
                // anything else that is not a folder is ENOTDIR.
                fault = {S_ISDIR(st.st_mode) ? error : ENOTDIR, here};
                return std::nullopt;
            }
            const KnownLink* k = known(here);
            if (k == nullptr) {
                fault = {ELOOP, here};
                return std::nullopt;
            }
            // The link's text as readlink gives it is compared, not where it resolves. A text that
            // cannot be read compares unequal and is also EXDEV.
            if (link_text_at(at.get(), name) != k->target) {
                fault = {EXDEV, here};
                return std::nullopt;
            }
            // The user's own link, as it was at the installation.
            next = Descriptor(::openat(at.get(), name.c_str(), kFolderFlags));
            if (!next.valid()) {
                fault = {errno, here};
                return std::nullopt;
            }
        }
        at = std::move(next);
    }
    return at;
}

std::optional<Descriptor> Beneath::folder(std::string_view relative, BeneathFault& fault) const {
    fault = {};
    const std::optional<std::vector<std::string>> parts = parts_of(relative);
    if (!parts) {
        fault = {EINVAL, std::string(relative)};
        return std::nullopt;
    }
    if (!root_.valid()) {
        // EBADF when open was never called, since root_error_ is still 0.
        fault = {root_error_ != 0 ? root_error_ : EBADF, ""};
        return std::nullopt;
    }
    return walk(*parts, fault);
}

std::optional<BeneathPlace> Beneath::place(std::string_view relative, BeneathFault& fault) const {
    fault = {};
    std::optional<std::vector<std::string>> parts = parts_of(relative);
    // An empty path is refused: the root has no holding folder or last name.
    if (!parts || parts->empty()) {
        fault = {EINVAL, std::string(relative)};
        return std::nullopt;
    }
    std::string name = std::move(parts->back());
    parts->pop_back();
    if (!root_.valid()) {
        fault = {root_error_ != 0 ? root_error_ : EBADF, ""};
        return std::nullopt;
    }
    std::optional<Descriptor> dir = walk(*parts, fault);
    if (!dir) return std::nullopt;
    return BeneathPlace{std::move(*dir), std::move(name)};
}

bool Beneath::remove_folder_if_empty(std::string_view relative, BeneathFault& fault) const {
    std::optional<BeneathPlace> at = place(relative, fault);
    // A missing part on the way means there is nothing to remove, which counts as success.
    if (!at) return fault.error == ENOENT;
    // POSIX allows either ENOTEMPTY or EEXIST for a folder that is not empty; ENOENT means it is
    // already gone.
    if (::unlinkat(at->folder.get(), at->name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOTEMPTY || errno == EEXIST ||
        errno == ENOENT)
        return true;
    fault = {errno, std::string(relative)};
    return false;
}

std::vector<KnownLink> links_on_the_way(const std::string& root, std::string_view relative) {
    std::vector<KnownLink> links;
    const std::optional<std::vector<std::string>> parts = parts_of(relative);
    if (!parts) return links;
    const std::string base = root.ends_with('/') ? root : root + "/";
    // Only the folders above the last part are checked: for "a/b/c", "a" and "a/b". The first one
    // lstat cannot reach ends the scan.
    for (std::size_t i = 1; i < parts->size(); ++i) {
        const std::string here = joined(*parts, i);
        struct stat st;
        if (::lstat((base + here).c_str(), &st) != 0) break;
        if (!S_ISLNK(st.st_mode)) continue;
        if (std::optional<std::string> target = link_text_at(AT_FDCWD, base + here)) links.push_back({here, *target});
    }
    return links;
}

std::string beneath_fault_text(const BeneathFault& fault) {
    switch (fault.error) {
        case ENOENT: return " is not there";
        case ELOOP: return " is a symbolic link that was not there when the kit was installed";
        case EXDEV: return " is a symbolic link that leads elsewhere than when the kit was installed";
        case ENOTDIR: return " is no longer a directory";
        case EINVAL: return " is not a plain path below the destination";
        default: return std::string(": ") + std::strerror(fault.error);
    }
}

}  // namespace fsys

// Names below a root folder (an installation's DEST), reached from the
// root's descriptor without following a link: the folder that holds a name
// is opened one part after the other, so that a folder swapped for a link
// (or for anything else) since the installation stops the walk, named,
// instead of leading it somewhere outside. The root itself is opened as
// named, links and all: DEST is the user's own choice.
//
// A link the user made before the installation (DEST/velk leading to a
// larger disk) stays the user's choice: the installation records it as a
// known link (its place and its target, as readlink gives it), and a walk
// given it follows it while it still leads where it led. Any other link is
// refused.
//
// Where the kernel has openat2, a folder with no known link on its way is
// opened in one call with RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS; otherwise,
// and to name the part at fault when that call fails, one part at a time
// with O_NOFOLLOW.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace fsys {

// A descriptor, closed when the object goes.
class Descriptor {
public:
    Descriptor() = default;
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() { reset(); }
    Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Descriptor& operator=(Descriptor&& other) noexcept;
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    void reset();
    // The descriptor, no longer closed by this object.
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_ = -1;
};

// A link on the way below the root that is followed: where it stands
// (relative to the root, "/"-separated) and what it says.
struct KnownLink {
    std::string path;
    std::string target;
    bool operator==(const KnownLink&) const = default;
};

// Why a walk stopped, and at which part of the path (relative to the root).
struct BeneathFault {
    int error = 0;  // ENOENT: not there; ELOOP: a link not known; EXDEV: a
                    // known link that now says something else; ENOTDIR: no
                    // folder; EINVAL: no plain relative path; else the system's
    std::string at;
};

// A name below the root: the folder that holds it, open, and its last part.
struct BeneathPlace {
    Descriptor folder;
    std::string name;
};

class Beneath {
public:
    explicit Beneath(std::vector<KnownLink> known = {}) : known_(std::move(known)) {}

    // Opens the root. False (errno) when it cannot be opened as a folder;
    // every walk then stops at the root, with that error.
    bool open(const std::string& root);
    const std::string& root() const { return root_name_; }
    bool is_open() const { return root_.valid(); }

    // The folder `relative` ("" for the root itself), open.
    std::optional<Descriptor> folder(std::string_view relative, BeneathFault& fault) const;
    // The folder that holds `relative` and its last part: what an unlinkat,
    // renameat, openat or fstatat acts on, beneath the root.
    std::optional<BeneathPlace> place(std::string_view relative, BeneathFault& fault) const;

    // Removes the folder `relative` when it is empty; one that holds
    // something or is not there is no failure. False (the fault) otherwise.
    bool remove_folder_if_empty(std::string_view relative, BeneathFault& fault) const;

private:
    const KnownLink* known(std::string_view path) const;
    std::optional<Descriptor> walk(const std::vector<std::string>& parts, BeneathFault& fault) const;

    Descriptor root_;
    std::string root_name_;
    int root_error_ = 0;  // why the root could not be opened: every walk fails so
    std::vector<KnownLink> known_;
};

// What stands on the way to `relative`'s folder below `root`, as it stands
// now, links followed: each folder there that is a link, with its target.
// What an installation records before its first write.
std::vector<KnownLink> links_on_the_way(const std::string& root, std::string_view relative);

// A fault in words, to follow the name of the part at fault:
// " is a symbolic link ...", " is no longer a directory", ": <reason>".
std::string beneath_fault_text(const BeneathFault& fault);

}  // namespace fsys

// The file-system layer: every call the installer and the kit tool make to
// the operating system's files goes through here (files they write, through
// the safe writes of kit/safe_write.h). Paths come from DOS kits,
// where "\" separates directories as "/" does; on Linux "\" would be an
// ordinary character, so every name handed to the system has its "\" turned
// into "/". Messages keep showing paths as written.
//
// A destination path is kit text, in code page 850 like the catalog it comes
// from; a Linux user's file names are UTF-8. Every destination name is
// therefore converted on its way to the system (os_name), the same way for
// every call, so a name that was examined is the name that gets written.
// Files that are read (the catalog, the volumes) keep their names as given:
// they are the system's own names already.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <sys/types.h>

#include "kit/bytesink.h"

namespace fsys {

// The longest path the installer handles (a 128-byte buffer and its terminator).
inline constexpr std::size_t kMaxPath = 127;

inline bool is_separator(char c) { return c == '/' || c == '\\'; }

// How the destination names handed to this layer are written. The
// installer keeps every path in the kit's code page 850 (the default); a
// program that works out its names in the system's own characters (the kit
// tool) says so once, at its start, and its names pass unconverted.
enum class NameCharset { cp850, system };
void set_name_charset(NameCharset charset);

// A destination name (either separator) as the operating system must see
// it: UTF-8 (from code page 850 unless the names are the system's own),
// "/"-separated.
std::string os_name(std::string_view path);

enum class NameStatus { absent, directory, other };
// What the name leads to, links followed: a link to a directory is a
// directory, a dangling link is absent.
NameStatus status_of(std::string_view path);
// What stands at the name itself, a link not followed: any link is other.
NameStatus entry_status_of(std::string_view path);

bool make_directory(std::string_view path);

// Kits copied from DOS disks often carry their names in another case. The
// name (a system name, only its "\" turned into "/") itself when it exists; otherwise the one entry of its directory whose
// name matches it without regard to case; otherwise the name unchanged.
std::string resolve_case(std::string_view name);

// A file open for reading, closed when the object goes.
class InputFile {
public:
    InputFile() = default;
    ~InputFile() { close(); }
    InputFile(InputFile&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    InputFile& operator=(InputFile&& other) noexcept;
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    // Opens the name, or its case-insensitive twin.
    bool open(std::string_view name);
    bool is_open() const { return fd_ >= 0; }
    // Bytes read (0 at the end), or -1 when the read fails.
    long read(void* buffer, std::size_t size);
    bool seek(std::int64_t offset);
    // False when closing fails.
    bool close();
    int fd() const { return fd_; }

private:
    int fd_ = -1;
};

}  // namespace fsys

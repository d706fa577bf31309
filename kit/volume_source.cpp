/*
 * Helpers for matching DOS file names, and a stream's default copy, which works only when the
 * stream has a descriptor.
 */
#include "kit/volume_source.h"

#include <cerrno>

#include <strings.h>

#include "kit/fs.h"

std::string_view base_name(std::string_view path) {
    const std::size_t slash = path.find_last_of("/\\");
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

bool same_name(std::string_view a, std::string_view b) {
    return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

std::int64_t VolumeStream::copy_to(int out, std::int64_t n) {
    // Without one the caller must read the bytes instead.
    if (fd() < 0) {
        errno = EOPNOTSUPP;
        return -1;
    }
    return fsys::copy_in_kernel(fd(), nullptr, out, n);
}

#include "kittool/file_sha256.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

#include "kit/fs.h"
#include "kittool/sha256.h"

namespace kittool {

std::optional<std::string> file_sha256(const std::string& path, std::string& why) {
    fsys::InputFile in;
    if (!in.open_exactly(path)) {
        why = std::strerror(errno);
        return std::nullopt;
    }
    Sha256 sha;
    std::vector<std::uint8_t> buffer(1 << 20);
    for (;;) {
        const long n = in.read(buffer.data(), buffer.size());
        if (n < 0) {
            why = std::strerror(errno);
            return std::nullopt;
        }
        if (n == 0) break;
        sha.update(buffer.data(), static_cast<std::size_t>(n));
    }
    return sha.hex();
}

}  // namespace kittool

/*
 * Computes the SHA-256 of a whole file, opened either by path or at a place below a destination,
 * reading it in 1 MiB blocks until end of file; on failure it returns nothing and leaves a reason
 * in `why`.
 */
#include "kittool/file_sha256.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

#include "kit/fs.h"
#include "kit/sha256.h"

namespace kittool {

namespace {

std::optional<std::string> sha256_of(fsys::InputFile& in, std::string& why) {
    Sha256 sha;
    std::vector<std::uint8_t> buffer(1 << 20);
    for (;;) {
        const long n = in.read(buffer.data(), buffer.size());
        // A read error abandons the digest so far, and the errno it left becomes the reason.
        if (n < 0) {
            why = std::strerror(errno);
            return std::nullopt;
        }
        if (n == 0) break;
        sha.update(buffer.data(), static_cast<std::size_t>(n));
    }
    return sha.hex();
}

}  // namespace

std::optional<std::string> file_sha256(const std::string& path, std::string& why) {
    fsys::InputFile in;
    if (!in.open_exactly(path)) {
        why = std::strerror(errno);
        return std::nullopt;
    }
    return sha256_of(in, why);
}

std::optional<std::string> file_sha256(const fsys::BeneathPlace& place, std::string& why) {
    fsys::InputFile in;
    if (!in.open_document_at(place.folder.get(), place.name)) {
        // The reason is worded by document_refusal from errno rather than by strerror.
        why = fsys::document_refusal(errno);
        return std::nullopt;
    }
    return sha256_of(in, why);
}

}  // namespace kittool

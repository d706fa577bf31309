/*
 * Puts Sha256Thread's digests into the kit tool's error style: failures from DigestThread become
 * KitToolError with words from words_for, and results become hex strings.
 */
#include "kittool/sha256_thread.h"

#include <cerrno>
#include <cstring>

#include "kittool/error.h"

namespace kittool {

namespace {

std::string words_for(const DigestResult& r) {
    switch (r.problem) {
        case DigestProblem::none:
            break;
        case DigestProblem::read_failed:
            return std::strerror(r.error);
        case DigestProblem::ended_early:
            return "it ended before its last byte";
        case DigestProblem::hash_failed:
            return r.hash_error;
    }
    return "";
}

}  // namespace

// Takes the result by value so the hex string can be moved out.
std::string hex_of(DigestResult r) {
    if (r.problem != DigestProblem::none)
        throw KitToolError("cannot read a file back for its SHA-256: " + words_for(r));
    return std::move(r.hex);
}

DigestThread::Id Sha256Thread::add(int fd) {
    const std::optional<Id> id = DigestThread::add(fd);
    if (!id) throw KitToolError(std::string("cannot keep a file open for its SHA-256: ") + std::strerror(errno));
    return *id;
}

std::string Sha256Thread::hex(Id id) { return hex_of(digest(id)); }

// No result yet gives nothing; a finished result with a problem throws, as hex does.
std::optional<std::string> Sha256Thread::hex_if_done(Id id) {
    std::optional<DigestResult> r = digest_if_done(id);
    if (!r) return std::nullopt;
    return hex_of(std::move(*r));
}

}  // namespace kittool

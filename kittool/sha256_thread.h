// The kit tool's use of the digest thread (kit/digest_thread.h): digests as
// hex text, whatever fails said as a KitToolError.
#pragma once

#include <optional>
#include <string>

#include "kit/digest_thread.h"

namespace kittool {

class Sha256Thread : public DigestThread {
public:
    // As DigestThread::add; throws KitToolError when the descriptor cannot
    // be duplicated.
    Id add(int fd);
    // The digest of a complete file, as 64 lowercase hex digits (see
    // DigestThread::digest); throws KitToolError when the file cannot be
    // read back.
    std::string hex(Id id);
    // The same when the digest is done already; nothing (and no wait) when not.
    std::optional<std::string> hex_if_done(Id id);
};

// The digest of a result of the digest thread, as 64 lowercase hex digits;
// throws KitToolError, with the reason in words, when there is none.
std::string hex_of(DigestResult r);

}  // namespace kittool

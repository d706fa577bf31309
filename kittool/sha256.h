// SHA-256 through OpenSSL's libcrypto, fed in pieces: the kit tool hashes
// files while it reads them for something else (building, verifying).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "kit/checksum_manifest.h"

struct evp_md_ctx_st;

namespace kittool {

using ::kSha256HexLength;

class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    // Starts a new digest.
    void reset();
    void update(const std::uint8_t* data, std::size_t n);
    // The digest of everything since the last reset, as 64 lowercase hex
    // digits; the next update starts a new digest.
    std::string hex();

private:
    struct Free {
        void operator()(evp_md_ctx_st* context) const;
    };
    std::unique_ptr<evp_md_ctx_st, Free> context_;
    bool started_ = false;
};

}  // namespace kittool

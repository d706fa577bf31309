// SHA-256 through OpenSSL's libcrypto, fed in pieces: what every front end
// checks installed files against the kit's SHA256.SUM with, and what the
// kit tool writes into manifests and receipts. libcrypto's code uses the
// processor's SHA instructions where it has them.
//
// A libcrypto that cannot give SHA-256 (out of memory, a provider
// configuration without it) is said by a std::runtime_error; the context
// itself is made by the constructor, std::bad_alloc when it cannot be.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

struct evp_md_ctx_st;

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
    bool started_ = false;  // a digest is under way in context_
};

// The digest of `bytes`, as 64 lowercase hex digits.
std::string sha256_hex(std::string_view bytes);

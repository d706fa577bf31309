// SHA-256 in plain C++, fed in pieces: the installer checks each file it
// installs against the kit's SHA256.SUM with it, and links nothing but the
// standard library. (The kit tool hashes with libcrypto, whose tuned code
// its benchmark relies on; the tests hold the two to the same digests.)
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

class PlainSha256 {
public:
    PlainSha256() { reset(); }
    // Starts a new digest.
    void reset();
    void update(const std::uint8_t* data, std::size_t n);
    // The digest of everything since the last reset, as 64 lowercase hex
    // digits; the digest starts anew afterwards.
    std::string hex();

private:
    // One block of 64 bytes, by the plain rounds.
    void block(const std::uint8_t* p);
    // `count` blocks: with the processor's SHA instructions where it has
    // them, else block by block.
    void blocks(const std::uint8_t* p, std::size_t count);

    std::array<std::uint32_t, 8> state_{};  // the running hash
    std::array<std::uint8_t, 64> pending_{};  // bytes of a block not yet full
    std::size_t pending_size_ = 0;
    std::uint64_t total_ = 0;  // bytes hashed since the reset
};

/*
 * Wraps an OpenSSL EVP digest context set to SHA-256: the constructor throws when no context or
 * SHA-256 is available, update feeds bytes, and hex_digest finishes the digest and restarts the
 * context so one object serves file after file.
 */
#include "kittool/sha256_digest.h"

#include <array>
#include <stdexcept>

#include <openssl/evp.h>

namespace kittool {

void Sha256Digest::Free::operator()(evp_md_ctx_st* ctx) const { EVP_MD_CTX_free(ctx); }

Sha256Digest::Sha256Digest() : ctx_(EVP_MD_CTX_new()) {
    if (!ctx_ || EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("SHA-256 is not available");
}

Sha256Digest::~Sha256Digest() = default;

void Sha256Digest::update(const std::uint8_t* data, std::size_t n) {
    if (n > 0) EVP_DigestUpdate(ctx_.get(), data, n);
}

std::string Sha256Digest::hex_digest() {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    EVP_DigestFinal_ex(ctx_.get(), digest.data(), &length);
    EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    // Each byte becomes two hex digits, high nibble first, so 0x0f gives "0f".
    for (unsigned int i = 0; i < length; ++i) {
        hex += kHex[digest[i] >> 4];
        hex += kHex[digest[i] & 0x0F];
    }
    return hex;
}

}  // namespace kittool

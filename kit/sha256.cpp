/*
 * Computes SHA-256 digests through libcrypto's EVP interface, with one context per object that is
 * started lazily: update and hex each begin a digest when none is under way, and hex finishes it
 * and clears started_, so the next call starts afresh. Any libcrypto call that does not return 1
 * throws std::runtime_error.
 */
#include "kit/sha256.h"

#include <new>
#include <stdexcept>

#include <openssl/evp.h>

namespace {

void check(int ok) {
    if (ok != 1) throw std::runtime_error("SHA-256 is not available from libcrypto");
}

}  // namespace

void Sha256::Free::operator()(evp_md_ctx_st* context) const { EVP_MD_CTX_free(context); }

Sha256::Sha256() : context_(EVP_MD_CTX_new()) {
    if (!context_) throw std::bad_alloc();
}

Sha256::~Sha256() = default;

void Sha256::reset() {
    check(EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr));
    started_ = true;
}

void Sha256::update(const std::uint8_t* data, std::size_t n) {
    if (!started_) reset();
    if (n > 0) check(EVP_DigestUpdate(context_.get(), data, n));
}

std::string Sha256::hex() {
    if (!started_) reset();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    check(EVP_DigestFinal_ex(context_.get(), digest, &length));
    // A finalised EVP context must be initialised again before reuse; clearing the flag makes the
    // next update or hex call reset it.
    started_ = false;
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(2 * length);
    for (unsigned int i = 0; i < length; ++i) {
        // High nibble first: the byte 0xa5 gives "a5".
        out += kDigits[digest[i] >> 4];
        out += kDigits[digest[i] & 15];
    }
    return out;
}

std::string sha256_hex(std::string_view bytes) {
    Sha256 sha;
    sha.update(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    return sha.hex();
}

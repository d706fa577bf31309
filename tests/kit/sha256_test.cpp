// SHA-256 on its own: the standard's known answers, whole and fed in pieces
// of every awkward size, a digest started anew after each answer, the same
// digest as sha256sum's, and a libcrypto that refuses SHA-256.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include <openssl/evp.h>

#include "kit/sha256.h"
#include "tests/support/data.h"
#include "tests/support/run.h"
#include "tests/support/tempdir.h"

namespace {

const auto* bytes_of(const std::string& s) { return reinterpret_cast<const std::uint8_t*>(s.data()); }

TEST(Sha256, KnownAnswersWholeAndInPieces) {
    struct Case {
        const char* name;
        std::string message;
        const char* digest;
    };
    const Case cases[] = {
        {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        // 56 bytes: the length no longer fits the first block's padding.
        {"56 bytes", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"112 bytes",
         "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
         "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
        {"a million a's", std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    // One digest object for every case and every way of feeding it: each
    // answer starts the next digest afresh.
    Sha256 sha;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(sha256_hex(c.message), c.digest);
        for (std::size_t piece : {1, 3, 55, 63, 64, 65, 4093}) {
            for (std::size_t at = 0; at < c.message.size(); at += piece)
                sha.update(bytes_of(c.message) + at, std::min(piece, c.message.size() - at));
            EXPECT_EQ(sha.hex(), c.digest) << "in pieces of " << piece;
        }
        // reset() gives up what was fed before it.
        sha.update(bytes_of("junk"), 4);
        sha.reset();
        sha.update(bytes_of(c.message), c.message.size());
        EXPECT_EQ(sha.hex(), c.digest) << "after a reset";
    }
}

TEST(Sha256, TheDigestOfSha256sum) {
    const std::string data = testing_support::random_bytes(70001, 11);
    testing_support::TempDir dir;
    testing_support::write_file(dir / "data", data);
    const testing_support::RunResult r = testing_support::run({"/usr/bin/sha256sum", dir / "data"}, "");
    EXPECT_EQ(sha256_hex(data), r.out.substr(0, 64));
}

// A libcrypto configured so that no provider gives it SHA-256 (as a FIPS
// setup without its module) fails the digest with words, never with a
// digest of nothing.
TEST(Sha256, ALibcryptoWithoutSha256IsAnError) {
    struct Refusal {
        Refusal() { EVP_set_default_properties(nullptr, "provider=none-such"); }
        ~Refusal() { EVP_set_default_properties(nullptr, ""); }
    };
    Sha256 sha;
    {
        const Refusal refusal;
        try {
            sha.update(bytes_of("abc"), 3);
            ADD_FAILURE() << "no error";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), "SHA-256 is not available from libcrypto");
        }
    }
    sha.update(bytes_of("abc"), 3);
    EXPECT_EQ(sha.hex(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace

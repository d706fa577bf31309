// Code page 850 to UTF-8, byte by byte, against the C library's own
// converter where it has the code page.
#include <gtest/gtest.h>

#include <iconv.h>

#include <string>

#include "kit/codepage.h"

namespace {

// Checks that bytes below 0x80 pass through unchanged, including control bytes, DEL and an
// embedded NUL, while high bytes become multi-byte UTF-8.
TEST(Codepage, Cp850ToUtf8) {
    EXPECT_EQ(cp850_to_utf8("plain\t\x01 text~\x7F"), "plain\t\x01 text~\x7F");
    EXPECT_EQ(cp850_to_utf8("fran\x87" "ais, \x82t\x82, \x9C" "5"), "fran\xC3\xA7" "ais, \xC3\xA9t\xC3\xA9, \xC2\xA3" "5");
    EXPECT_EQ(cp850_to_utf8("\xB0\xD5\xFF"), "\xE2\x96\x91\xC4\xB1\xC2\xA0");
    // Built with an explicit length so the NUL stays inside the string instead of ending it.
    EXPECT_EQ(cp850_to_utf8(std::string("a\0b", 3)), std::string("a\0b", 3));
}

TEST(Codepage, EveryByteAsTheCLibraryConvertsIt) {
    iconv_t cd = ::iconv_open("UTF-8", "CP850");
    // iconv_open returns (iconv_t)-1 when the conversion is unavailable, so the test skips rather
    // than fails.
    if (cd == reinterpret_cast<iconv_t>(-1)) GTEST_SKIP() << "the C library has no CP850 here";
    // Control bytes and DEL (0x7F) are left out of the comparison with iconv.
    for (int byte = 0x20; byte <= 0xFF; ++byte) {
        if (byte == 0x7F) continue;
        char in[1] = {static_cast<char>(byte)};
        // One UTF-8 character takes at most four bytes, so eight leave room.
        char out[8] = {};
        char* in_at = in;
        char* out_at = out;
        std::size_t in_left = 1, out_left = sizeof out;
        ASSERT_NE(::iconv(cd, &in_at, &in_left, &out_at, &out_left), static_cast<std::size_t>(-1)) << byte;
        // Only the bytes iconv wrote, from out up to out_at, form the expected string.
        EXPECT_EQ(cp850_to_utf8(std::string(1, static_cast<char>(byte))), std::string(out, out_at)) << std::hex << byte;
    }
    ::iconv_close(cd);
}

}  // namespace

// Code page 850 and UTF-8, both ways.
#include <gtest/gtest.h>

#include <iconv.h>

#include <optional>
#include <set>
#include <string>

#include "kit/codepage.h"

namespace {

TEST(CodePage, EveryByteHasItsOwnCharacterAndComesBack) {
    std::set<std::string> seen;
    // All 256 byte values must map to distinct UTF-8 strings and come back unchanged. Only bytes
    // below 0x80 may give a single UTF-8 byte.
    for (int b = 0; b < 256; ++b) {
        const std::string byte(1, static_cast<char>(b));
        const std::string utf8 = cp850_to_utf8(byte);
        EXPECT_TRUE(seen.insert(utf8).second) << "byte " << b << " shares its character";
        EXPECT_EQ(utf8.size() == 1, b < 0x80) << "byte " << b;
        EXPECT_EQ(utf8_to_cp850(utf8), byte) << "byte " << b;
    }
}

TEST(CodePage, KnownCharacters) {
    // The cases include accented letters, box-drawing bytes, and an embedded NUL that must survive
    // both ways.
    const std::pair<std::string, std::string> cases[] = {
        {"caf\x82", "caf\u00e9"},
        {"\x81" "ber", "\u00fcber"},
        {"fran\x87" "ais", "fran\u00e7ais"},
        {"\xC9\xCD\xBB\xBA\xC8\xBC", "\u2554\u2550\u2557\u2551\u255a\u255d"},
        {"\x9e\x9f\xd5\xff", "\u00d7\u0192\u0131\u00a0"},
        {std::string("a\0b", 3), std::string("a\0b", 3)},
    };
    for (const auto& [cp850, utf8] : cases) {
        EXPECT_EQ(cp850_to_utf8(cp850), utf8);
        EXPECT_EQ(utf8_to_cp850(utf8), cp850);
    }
}

TEST(CodePage, RefusesWhatCodePage850CannotHold) {
    // The failures are of two kinds: characters outside code page 850, and malformed UTF-8, such
    // as overlong forms, surrogates, values past U+10FFFF, cut sequences and raw code-page-850
    // bytes. Either kind yields nullopt.
    const std::pair<const char*, std::string> cases[] = {
        {"euro sign", "5\u20ac"},
        {"CJK", "\u4e2d"},
        {"outside the plane", "\U0001F600"},
        {"latin-2 letter", "\u0141"},
        {"lone continuation byte", "a\x80"},
        {"cut sequence", "caf\xc3"},
        {"code page 850 byte as it is", "caf\x82"},
        {"overlong slash", "\xc0\xaf"},
        {"overlong e-acute", "\xe0\x83\xa9"},
        {"surrogate", "\xed\xa0\x80"},
        {"past U+10FFFF", "\xf4\x90\x80\x80"},
    };
    for (const auto& [name, text] : cases) EXPECT_EQ(utf8_to_cp850(text), std::nullopt) << name;
    // Empty input is not a failure: it converts to an empty string.
    EXPECT_EQ(utf8_to_cp850(""), std::string());
}

// An oracle of its own: the C library's converter, where it has the code page.
TEST(CodePage, EveryByteAsTheCLibraryConvertsIt) {
    // iconv_open signals failure with (iconv_t)-1, and the test is skipped where the library lacks
    // CP850.
    iconv_t cd = ::iconv_open("UTF-8", "CP850");
    if (cd == reinterpret_cast<iconv_t>(-1)) GTEST_SKIP() << "the C library has no CP850 here";
    // Only bytes 0x20 to 0xFF, leaving out 0x7F, are compared with the library's conversion.
    for (int byte = 0x20; byte <= 0xFF; ++byte) {
        if (byte == 0x7F) continue;
        char in[1] = {static_cast<char>(byte)};
        char out[8] = {};
        char* in_at = in;
        char* out_at = out;
        std::size_t in_left = 1, out_left = sizeof out;
        ASSERT_NE(::iconv(cd, &in_at, &in_left, &out_at, &out_left), static_cast<std::size_t>(-1)) << byte;
        // iconv advances out_at past the bytes it wrote, so out to out_at is the converted
        // character. Eight bytes hold any one UTF-8 character.
        EXPECT_EQ(cp850_to_utf8(std::string(1, static_cast<char>(byte))), std::string(out, out_at)) << std::hex << byte;
    }
    ::iconv_close(cd);
}

}  // namespace

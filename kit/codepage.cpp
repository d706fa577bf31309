/*
 * Converts text between code page 850 bytes and UTF-8. The upper half of the code page goes
 * through kUpperHalf, and the lower half maps to itself. cp850_to_ascii swaps each upper-half byte
 * for one ASCII character. The strict decoder next_char is shared by utf8_to_cp850, is_utf8 and
 * first_unconvertible, so all three accept and refuse exactly the same byte sequences.
 */
#include "kit/codepage.h"

#include <array>
#include <cstdint>

namespace {

// The characters of bytes 0x80 to 0xFF.
constexpr std::array<char32_t, 128> kUpperHalf = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 0x80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 0x90
    0x00FF, 0x00D6, 0x00DC, 0x00F8, 0x00A3, 0x00D8, 0x00D7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // 0xA0
    0x00BF, 0x00AE, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x00C1, 0x00C2, 0x00C0,  // 0xB0
    0x00A9, 0x2563, 0x2551, 0x2557, 0x255D, 0x00A2, 0x00A5, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x00E3, 0x00C3,  // 0xC0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x00A4,
    0x00F0, 0x00D0, 0x00CA, 0x00CB, 0x00C8, 0x0131, 0x00CD, 0x00CE,  // 0xD0
    0x00CF, 0x2518, 0x250C, 0x2588, 0x2584, 0x00A6, 0x00CC, 0x2580,
    0x00D3, 0x00DF, 0x00D4, 0x00D2, 0x00F5, 0x00D5, 0x00B5, 0x00FE,  // 0xE0
    0x00DE, 0x00DA, 0x00DB, 0x00D9, 0x00FD, 0x00DD, 0x00AF, 0x00B4,
    0x00AD, 0x00B1, 0x2017, 0x00BE, 0x00B6, 0x00A7, 0x00F7, 0x00B8,  // 0xF0
    0x00B0, 0x00A8, 0x00B7, 0x00B9, 0x00B3, 0x00B2, 0x25A0, 0x00A0,
};

// The ASCII likeness of bytes 0x80 to 0xFF, in the order of kUpperHalf:
// one character for one, so a line keeps its columns.
constexpr std::string_view kAsciiLikeness =
    "CueaaaaceeeiiiAA"  // 0x80
    "EaAooouuyOUo?Oxf"  // 0x90
    "aiounNao?" "?-?" "?!<>"  // 0xA0 (split: no trigraphs)
    "###|+AAA?+|++cY+"  // 0xB0
    "++++-+aA+++++=+?"  // 0xC0
    "dDEEEiIII++##|I#"  // 0xD0
    "OsOOoOu?" "?UUUyY-'"  // 0xE0
    "-?_?" "?" "?/,o\".132# ";  // 0xF0
// Each byte from 0x80 to 0xFF indexes this string at byte minus 0x80, so it must hold exactly 128
// characters.
static_assert(kAsciiLikeness.size() == 128);

// The byte for `c`, or none.
std::optional<char> cp850_byte(char32_t c) {
    // Bytes below 0x80, control characters included, stand for themselves. Any other character is
    // searched for linearly in the table.
    if (c < 0x80) return static_cast<char>(c);
    for (std::size_t i = 0; i < kUpperHalf.size(); ++i)
        if (kUpperHalf[i] == c) return static_cast<char>(0x80 + i);
    return std::nullopt;
}

// Decodes the character at `pos` and moves past it; none for a byte that
// does not start a well-formed sequence (overlong forms and surrogates
// included, so every text has one reading only).
std::optional<char32_t> next_char(std::string_view text, std::size_t& pos) {
    // The caller must ensure pos < text.size(). Lead bytes 0xC0, 0xC1 and 0xF5 to 0xFF are refused
    // outright, since they can only start overlong or out-of-range forms.
    const auto lead = static_cast<unsigned char>(text[pos]);
    std::size_t length;
    char32_t c;
    char32_t least;
    if (lead < 0x80) {
        ++pos;
        return lead;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        c = lead & 0x1F;
        least = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        c = lead & 0x0F;
        least = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        c = lead & 0x07;
        least = 0x10000;
    } else {
        return std::nullopt;
    }
    // A sequence cut short by the end of the text is refused instead of being read past the end.
    if (text.size() - pos < length) return std::nullopt;
    for (std::size_t i = 1; i < length; ++i) {
        const auto follow = static_cast<unsigned char>(text[pos + i]);
        if ((follow & 0xC0) != 0x80) return std::nullopt;
        c = (c << 6) | (follow & 0x3F);
    }
    // For example, "\xC3\xA9" builds 0x03, then (0x03 << 6) | 0x29 = 0xE9, which is at least 0x80,
    // so U+00E9 is returned with pos advanced by 2. "\xE0\x80\x80" builds 0, below 0x800, so it is
    // refused as overlong.
    if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return std::nullopt;
    pos += length;
    return c;
}

}  // namespace

// Writes at most three bytes, covering code points below 0x10000. For example, 0xE9 becomes 0xC3
// 0xA9, and 0x2591 becomes 0xE2 0x96 0x91.
void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

std::string cp850_to_utf8(std::string_view text) {
    std::string out;
    // Only a starting capacity: each upper-half byte grows to two or three bytes, and the string
    // grows past this if needed.
    out.reserve(text.size() + text.size() / 4);
    for (char ch : text) {
        const auto byte = static_cast<unsigned char>(ch);
        if (byte < 0x80) out += ch;
        else append_utf8(out, kUpperHalf[byte - 0x80]);
    }
    return out;
}

std::string cp850_to_ascii(std::string_view text) {
    std::string out(text);
    for (char& ch : out) {
        const auto byte = static_cast<unsigned char>(ch);
        if (byte >= 0x80) ch = kAsciiLikeness[byte - 0x80];
    }
    return out;
}

// All or nothing: one malformed sequence, or one character with no code page 850 byte, gives none
// for the whole text.
std::optional<std::string> utf8_to_cp850(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::optional<char32_t> c = next_char(text, pos);
        if (!c) return std::nullopt;
        const std::optional<char> byte = cp850_byte(*c);
        if (!byte) return std::nullopt;
        out += *byte;
    }
    return out;
}

bool is_utf8(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size())
        if (!next_char(text, pos)) return false;
    return true;
}

// `at` is the byte offset where the offending sequence starts. The character is none when the
// bytes are not well-formed UTF-8, and it is the decoded code point when the text is valid but has
// no code page 850 byte.
std::optional<Unconvertible> first_unconvertible(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t at = pos;
        const std::optional<char32_t> c = next_char(text, pos);
        if (!c) return Unconvertible{at, std::nullopt};
        if (!cp850_byte(*c)) return Unconvertible{at, c};
    }
    return std::nullopt;
}

std::string kit_path_to_system(std::string_view path) {
    // Converting before replacing is fine, because every byte that UTF-8 produces for a non-ASCII
    // character is 0x80 or above; only real backslashes become "/".
    std::string name = cp850_to_utf8(path);
    for (char& c : name)
        if (c == '\\') c = '/';
    return name;
}

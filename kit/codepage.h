// Code page 850, the character set of every kit text (catalog names and
// paths, header lines, the installer's messages), and UTF-8, the character
// set of a Linux system's file names and terminals.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// Every byte of `text` as UTF-8: bytes below 0x80 stay as they are, the
// upper 128 become the characters code page 850 gives them. Never fails.
std::string cp850_to_utf8(std::string_view text);

// Every byte of `text` as one ASCII character, for a screen that shows
// nothing else: bytes below 0x80 stay, letters lose their accents (\x82, e
// acute, becomes e; \x80, C cedilla, C), the box-drawing lines become - | =
// and +, the shades and blocks #, and what has no likeness in ASCII "?".
std::string cp850_to_ascii(std::string_view text);

// `c`, a character below U+10000, appended to `out` as UTF-8.
void append_utf8(std::string& out, char32_t c);

// UTF-8 text in code page 850: nullopt when `text` is not UTF-8 or holds a
// character that code page 850 has no byte for.
std::optional<std::string> utf8_to_cp850(std::string_view text);

// Whether `text` is well-formed UTF-8.
bool is_utf8(std::string_view text);

// Where utf8_to_cp850 fails on `text`: the byte offset of the first
// character code page 850 has no byte for, with that character, or of the
// first byte that does not begin well-formed UTF-8 (no character then).
struct Unconvertible {
    std::size_t offset;
    std::optional<char32_t> character;
};
std::optional<Unconvertible> first_unconvertible(std::string_view text);

// A kit path (a package path and a file name, code page 850, "\" or "/"
// between directories) as the system name it is installed under: UTF-8,
// "/" between directories. Converted once, where the path enters a program.
std::string kit_path_to_system(std::string_view path);

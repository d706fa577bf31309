// Code page 850, the character set of every kit text (catalog names and
// paths, header lines, the installer's messages), and UTF-8, the character
// set of a Linux system's file names and terminals.
#pragma once

#include <optional>
#include <string>
#include <string_view>

// Every byte of `text` as UTF-8: bytes below 0x80 stay as they are, the
// upper 128 become the characters code page 850 gives them. Never fails.
std::string cp850_to_utf8(std::string_view text);

// UTF-8 text in code page 850: nullopt when `text` is not UTF-8 or holds a
// character that code page 850 has no byte for.
std::optional<std::string> utf8_to_cp850(std::string_view text);

// A kit path (a package path and a file name, code page 850, "\" or "/"
// between directories) as the system name it is installed under: UTF-8,
// "/" between directories. Converted once, where the path enters a program.
std::string kit_path_to_system(std::string_view path);

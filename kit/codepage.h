// Kit texts (header lines, package and file names) are code page 850 bytes,
// as the DOS tools that made the first kits wrote them. Whatever shows them
// to a program of today (a JSON listing, a checksum manifest, the names of
// installed files) converts them here.
#pragma once

#include <string>
#include <string_view>

// The UTF-8 form of code page 850 text. Bytes below 0x80 are ASCII in both
// and stay as they are, control characters included.
std::string cp850_to_utf8(std::string_view text);

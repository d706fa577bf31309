/*
 * Turns kit names from code page 850 into UTF-8, lower-casing them first on request, and splits a
 * path on '/' or '\\' into parts, resolving "." and ".." without climbing above its start;
 * join_parts puts such parts back together with '/'. Lower-casing works on the code page bytes
 * before conversion, because the case table is keyed by those bytes.
 */
#include "kittool/extract_names.h"

#include <array>
#include <cstdint>

namespace kittool {

namespace {

// Code page 850, bytes 0x80 to 0xFF, as UTF-8. Kept here until the kit
// library has a table of its own for every program to share.
constexpr std::array<const char*, 128> kCp850 = {
    "\u00C7", "\u00FC", "\u00E9", "\u00E2", "\u00E4", "\u00E0", "\u00E5", "\u00E7",
    "\u00EA", "\u00EB", "\u00E8", "\u00EF", "\u00EE", "\u00EC", "\u00C4", "\u00C5",
    "\u00C9", "\u00E6", "\u00C6", "\u00F4", "\u00F6", "\u00F2", "\u00FB", "\u00F9",
    "\u00FF", "\u00D6", "\u00DC", "\u00F8", "\u00A3", "\u00D8", "\u00D7", "\u0192",
    "\u00E1", "\u00ED", "\u00F3", "\u00FA", "\u00F1", "\u00D1", "\u00AA", "\u00BA",
    "\u00BF", "\u00AE", "\u00AC", "\u00BD", "\u00BC", "\u00A1", "\u00AB", "\u00BB",
    "\u2591", "\u2592", "\u2593", "\u2502", "\u2524", "\u00C1", "\u00C2", "\u00C0",
    "\u00A9", "\u2563", "\u2551", "\u2557", "\u255D", "\u00A2", "\u00A5", "\u2510",
    "\u2514", "\u2534", "\u252C", "\u251C", "\u2500", "\u253C", "\u00E3", "\u00C3",
    "\u255A", "\u2554", "\u2569", "\u2566", "\u2560", "\u2550", "\u256C", "\u00A4",
    "\u00F0", "\u00D0", "\u00CA", "\u00CB", "\u00C8", "\u0131", "\u00CD", "\u00CE",
    "\u00CF", "\u2518", "\u250C", "\u2588", "\u2584", "\u00A6", "\u00CC", "\u2580",
    "\u00D3", "\u00DF", "\u00D4", "\u00D2", "\u00F5", "\u00D5", "\u00B5", "\u00FE",
    "\u00DE", "\u00DA", "\u00DB", "\u00D9", "\u00FD", "\u00DD", "\u00AF", "\u00B4",
    "\u00AD", "\u00B1", "\u2017", "\u00BE", "\u00B6", "\u00A7", "\u00F7", "\u00B8",
    "\u00B0", "\u00A8", "\u00B7", "\u00B9", "\u00B3", "\u00B2", "\u25A0", "\u00A0",
};

// The one place the extractor turns code page 850 into UTF-8.
std::string cp850_to_utf8(std::string_view text) {
    std::string out;
    // Only a lower bound: each byte from 0x80 up becomes a multi-byte UTF-8 sequence, so the
    // output can outgrow this.
    out.reserve(text.size());
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        // Bytes below 0x80 pass through as they are; any other byte indexes the 128-entry table at
        // c - 0x80, so every byte value has an entry.
        if (c < 0x80) out += ch;
        else out += kCp850[c - 0x80];
    }
    return out;
}

// The upper-case letters of code page 850 and their lower-case forms.
constexpr std::array<std::array<std::uint8_t, 2>, 30> kCp850Cases = {{
    {0x80, 0x87}, {0x8E, 0x84}, {0x8F, 0x86}, {0x90, 0x82}, {0x92, 0x91}, {0x99, 0x94},
    {0x9A, 0x81}, {0x9D, 0x9B}, {0xA5, 0xA4}, {0xB5, 0xA0}, {0xB6, 0x83}, {0xB7, 0x85},
    {0xC7, 0xC6}, {0xD1, 0xD0}, {0xD2, 0x88}, {0xD3, 0x89}, {0xD4, 0x8A}, {0xD6, 0xA1},
    {0xD7, 0x8C}, {0xD8, 0x8B}, {0xDE, 0x8D}, {0xE0, 0xA2}, {0xE2, 0x93}, {0xE3, 0x95},
    {0xE5, 0xE4}, {0xE8, 0xE7}, {0xE9, 0xA3}, {0xEA, 0x96}, {0xEB, 0x97}, {0xED, 0xEC},
}};

char cp850_lower(char ch) {
    const auto c = static_cast<unsigned char>(ch);
    // ASCII letters by arithmetic: 'C' (0x43) - 'A' + 'a' gives 'c'.
    if (c >= 'A' && c <= 'Z') return static_cast<char>(c - 'A' + 'a');
    // Only the bytes listed as upper-case are changed; lower-case letters and all other bytes come
    // back unchanged.
    for (const auto& pair : kCp850Cases)
        if (pair[0] == c) return static_cast<char>(pair[1]);
    return ch;
}

}  // namespace

std::string kit_name_to_utf8(std::string_view name, bool lowercase) {
    if (!lowercase) return cp850_to_utf8(name);
    std::string lower(name);
    // Lowered byte by byte before conversion, while each letter is still a single byte.
    for (char& c : lower) c = cp850_lower(c);
    return cp850_to_utf8(lower);
}

// Example: "a\\.\\b/" gives {"a", "b"}, while "a/../.." gives nullopt, since its second ".." finds
// no part left to take away.
std::optional<std::vector<std::string>> path_parts(std::string_view path) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    // Using <= also handles the part after the last separator; an empty path yields no parts.
    while (start <= path.size()) {
        std::size_t end = start;
        while (end < path.size() && path[end] != '/' && path[end] != '\\') ++end;
        const std::string_view part = path.substr(start, end - start);
        // Leading, doubled and trailing separators make empty parts, which are dropped, so "/a"
        // comes out as {"a"}.
        if (part == "..") {
            if (parts.empty()) return std::nullopt;
            parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.emplace_back(part);
        }
        start = end + 1;
    }
    return parts;
}

std::string join_parts(const std::vector<std::string>& parts) {
    std::string out;
    for (const std::string& p : parts) {
        // A '/' goes before each part but the first; an empty vector joins to an empty string.
        if (!out.empty()) out += '/';
        out += p;
    }
    return out;
}

}  // namespace kittool

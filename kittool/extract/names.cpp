/*
 * Turns names read from a kit into file-system names. cp850_lower folds one byte: ASCII letters by
 * arithmetic, accented letters by a lookup in the pair table. cp850_lowercase applies it to a
 * whole string, and kit_name_to_utf8 can fold before converting to UTF-8. path_parts splits a path
 * on either separator and resolves "." and ".." lexically, refusing any climb above its start, and
 * join_parts puts the parts back together with "/".
 */
#include "kittool/extract/names.h"

#include <array>
#include <cstdint>

#include "kit/codepage.h"

namespace kittool {

namespace {

// The upper-case letters of code page 850 and their lower-case forms.
constexpr std::array<std::array<std::uint8_t, 2>, 30> kCp850Cases = {{
    {0x80, 0x87}, {0x8E, 0x84}, {0x8F, 0x86}, {0x90, 0x82}, {0x92, 0x91}, {0x99, 0x94},
    {0x9A, 0x81}, {0x9D, 0x9B}, {0xA5, 0xA4}, {0xB5, 0xA0}, {0xB6, 0x83}, {0xB7, 0x85},
    {0xC7, 0xC6}, {0xD1, 0xD0}, {0xD2, 0x88}, {0xD3, 0x89}, {0xD4, 0x8A}, {0xD6, 0xA1},
    {0xD7, 0x8C}, {0xD8, 0x8B}, {0xDE, 0x8D}, {0xE0, 0xA2}, {0xE2, 0x93}, {0xE3, 0x95},
    {0xE5, 0xE4}, {0xE8, 0xE7}, {0xE9, 0xA3}, {0xEA, 0x96}, {0xEB, 0x97}, {0xED, 0xEC},
}};

char cp850_lower(char ch) {
    // Casting to unsigned char makes bytes above 0x7F compare as 0x80 to 0xFF against the table,
    // not as negative values.
    const auto c = static_cast<unsigned char>(ch);
    if (c >= 'A' && c <= 'Z') return static_cast<char>(c - 'A' + 'a');
    // A linear search over the 30 pairs; any byte not listed as an upper-case letter comes back
    // unchanged.
    for (const auto& pair : kCp850Cases)
        if (pair[0] == c) return static_cast<char>(pair[1]);
    return ch;
}

}  // namespace

std::string cp850_lowercase(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) c = cp850_lower(c);
    return lower;
}

std::string kit_name_to_utf8(std::string_view name, bool lowercase) {
    return cp850_to_utf8(lowercase ? cp850_lowercase(name) : std::string(name));
}

// Worked example: "a\..\b/./c" gives "a" (pushed), ".." (pops "a"), "b", "." (skipped), "c", so
// the result is ["b","c"]. For "..\x", the first ".." meets an empty list, so the result is
// nullopt.
std::optional<std::vector<std::string>> path_parts(std::string_view path) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    // Using <= reads the last part after the final separator. An empty path or a trailing
    // separator yields an empty part, which is dropped.
    while (start <= path.size()) {
        std::size_t end = start;
        while (end < path.size() && path[end] != '/' && path[end] != '\\') ++end;
        const std::string_view part = path.substr(start, end - start);
        if (part == "..") {
            if (parts.empty()) return std::nullopt;
            parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.emplace_back(part);
        }
        // Steps past the separator. At the end of the string, end equals size, so start becomes
        // size+1 and the loop stops.
        start = end + 1;
    }
    return parts;
}

std::string join_parts(const std::vector<std::string>& parts) {
    std::string out;
    for (const std::string& p : parts) {
        if (!out.empty()) out += '/';
        out += p;
    }
    return out;
}

}  // namespace kittool

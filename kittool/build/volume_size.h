// The value of `kittool build --volume-size`: bytes, with K or M for 1024 or
// 1024 * 1024 of them, or the name of a diskette format.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace kittool {

// A diskette format by the name it is sold under, and the bytes a freshly
// formatted FAT diskette of that kind holds for files: what a volume file
// may be so that it fits on one. The names win over the K and M reading
// ("360K" is 362496 bytes, "361K" is 369664).
struct FloppyFormat {
    std::string_view name;
    std::int64_t bytes;
    std::int64_t cluster;  // every file takes whole clusters of this many bytes
};
inline constexpr std::array<FloppyFormat, 5> kFloppyFormats = {{
    {"360K", 362496, 1024},
    {"720K", 730112, 1024},
    {"1.2M", 1213952, 512},
    {"1.44M", 1457664, 512},
    {"2.88M", 2931712, 1024},
}};

// The diskette whose free bytes are exactly `bytes`, if one is.
std::optional<FloppyFormat> floppy_of(std::int64_t bytes);

// The bytes `text` stands for: a floppy name, or a decimal number with an
// optional K or M (either case); nothing for anything else or a value that
// overflows. The caller checks the range.
std::optional<std::int64_t> parse_volume_size(std::string_view text);

}  // namespace kittool

/*
 * Turns a --volume-size value into bytes. It first tries the diskette names in kFloppyFormats,
 * ignoring ASCII case, then reads a decimal count with an optional K or M suffix. floppy_of maps a
 * byte count back to the diskette that holds exactly that many.
 */
#include "kittool/build/volume_size.h"

#include <charconv>
#include <limits>

namespace kittool {

namespace {

bool same_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

}  // namespace

std::optional<FloppyFormat> floppy_of(std::int64_t bytes) {
    for (const FloppyFormat& format : kFloppyFormats)
        if (format.bytes == bytes) return format;
    return std::nullopt;
}

std::optional<std::int64_t> parse_volume_size(std::string_view text) {
    for (const FloppyFormat& format : kFloppyFormats)
        if (same_ignoring_case(text, format.name)) return format.bytes;
    std::int64_t unit = 1;
    if (!text.empty()) {
        const char last = text.back();
        if (last == 'K' || last == 'k') unit = 1024;
        if (last == 'M' || last == 'm') unit = 1024 * 1024;
        // The suffix is cut only when one was seen, so "512" is read whole. "K" alone leaves an
        // empty text, which is refused below.
        if (unit != 1) text.remove_suffix(1);
    }
    std::int64_t count = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), count);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || count < 0) return std::nullopt;
    // Overflow is checked before multiplying. With M, any count above max/1048576 is refused
    // rather than wrapped.
    if (count > std::numeric_limits<std::int64_t>::max() / unit) return std::nullopt;
    return count * unit;
}

}  // namespace kittool

/*
 * Recovers the name a temporary or kept-back name was made from by checking it in order: its
 * length and leading dot, then the suffix letters, the tag, and a base without '/'.
 */
#include "kit/side_names.h"

namespace fsys {

std::optional<std::string_view> untagged_name(std::string_view name, std::string_view tag) {
    if (name.size() < 1 + 1 + tag.size() + kSideSuffixLength || name.front() != '.') return std::nullopt;
    const std::string_view tail = name.substr(name.size() - kSideSuffixLength);
    if (tail.find_first_not_of(kSideSuffixLetters) != std::string_view::npos) return std::nullopt;
    if (name.substr(name.size() - kSideSuffixLength - tag.size(), tag.size()) != tag) return std::nullopt;
    // For ".a.velk-old-Ab3xYz" (18 bytes, a 10-byte tag, a 6-letter suffix), the base is substr(1,
    // 18-1-10-6 = 1), which is "a".
    const std::string_view base = name.substr(1, name.size() - 1 - tag.size() - kSideSuffixLength);
    if (base.find('/') != std::string_view::npos) return std::nullopt;
    return base;
}

}  // namespace fsys

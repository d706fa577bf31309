// The names a safe write gives the files it keeps beside a final name
// "DIR/NAME": the temporary file ".NAME.velk-tmp-XXXXXX" and the replaced
// file kept back for a rollback ".NAME.velk-old-XXXXXX", XXXXXX six letters
// or digits. The writes make them, and the recovery of a killed run and
// the clean-up of leftovers recognise them by the same rule.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace fsys {

// Marks the temporary and the kept-back names.
inline constexpr std::string_view kTemporaryTag = ".velk-tmp-";
inline constexpr std::string_view kBackupTag = ".velk-old-";

// How many letters end such a name, and which.
inline constexpr std::size_t kSideSuffixLength = 6;
inline constexpr std::string_view kSideSuffixLetters =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

// The file name a temporary or kept-back name (a name alone, no directory)
// was made from with `tag`: "a.txt" for ".a.txt.velk-old-Ab3xYz"; nothing
// when the safe writes would not have made it.
std::optional<std::string_view> untagged_name(std::string_view name, std::string_view tag);

}  // namespace fsys

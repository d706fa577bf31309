// Just enough JSON for the kit tool's reports: strings escaped, and any
// byte that is not part of valid UTF-8 written as U+FFFD, so the output is
// always valid JSON whatever names it carries.
#pragma once

#include <string>
#include <string_view>

namespace kittool {

// `text` as a JSON string, quotes included.
std::string json_string(std::string_view text);

}  // namespace kittool

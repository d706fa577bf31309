// Kit texts on the kit tool's output: a name from a kit is the kit maker's
// bytes, and a terminal acts on some of them (ESC starts a sequence that can
// retitle the window or rewrite the screen, BEL rings). Every kit text the
// tool prints passes through here.
#pragma once

#include <string>
#include <string_view>

namespace kittool {

// UTF-8 text with every C0 control, DEL and C1 control written as an escape
// (\x1b, \x7f, \u009b). Backslashes stay as they are: they are separators
// in kit names.
std::string shown_text(std::string_view utf8);

// A code page 850 kit text (a name, a path) as UTF-8, escaped as above.
std::string shown_kit_text(std::string_view cp850);

}  // namespace kittool

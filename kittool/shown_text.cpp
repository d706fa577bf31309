/*
 * Escapes the bytes a terminal would act on in kit text before it is printed, turning code page
 * 850 text into UTF-8 first where needed.
 */
#include "kittool/shown_text.h"

#include <cstdio>

#include "kit/codepage.h"

namespace kittool {

std::string shown_text(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    char escape[8];
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        if (c < 0x20 || c == 0x7F) {
            std::snprintf(escape, sizeof escape, "\\x%02x", c);
            out += escape;
        } else if (c == 0xC2 && i + 1 < utf8.size() && static_cast<unsigned char>(utf8[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(utf8[i + 1]) <= 0x9F) {
            // U+0080 to U+009F: the C1 controls, CSI (U+009B) among them.
            std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned char>(utf8[++i]));
            out += escape;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::string shown_kit_text(std::string_view cp850) { return shown_text(cp850_to_utf8(cp850)); }

}  // namespace kittool

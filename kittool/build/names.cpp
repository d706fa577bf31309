/*
 * Checks whether a name, path, volume prefix or header text, already in code page 850, may go into
 * the catalog. Each returns an empty string when the text passes, or else the message explaining
 * why. check_field applies the shared rules (not empty, a length cap, only field bytes) first. The
 * path and file-name checks then also consult kit_name_problem, and each check adds rules of its
 * own.
 */
#include "kittool/build/names.h"

#include <vector>

#include "kit/catalog.h"
#include "kit/kit_names.h"

namespace kittool::names {

namespace {

constexpr unsigned char kCtrlZ = 0x1A;

bool is_separator(char c) { return c == '/' || c == '\\'; }

// Lengths are bytes, one per code page 850 character: a 9-byte name against a maximum of 8 yields
// "package name has 9 characters, at most 8 are allowed".
std::string check_field(std::string_view text, std::string_view what, std::size_t max) {
    if (text.empty()) return std::string(what) + " is empty";
    if (text.size() > max) {
        return std::string(what) + " has " + std::to_string(text.size()) + " characters, at most " +
               std::to_string(max) + " are allowed";
    }
    for (char c : text) {
        if (!is_field_byte(static_cast<unsigned char>(c))) {
            return std::string(what) + " contains a blank or a control character";
        }
    }
    return {};
}

}  // namespace

// Blanks, control bytes, DEL and Ctrl-Z are refused; bytes from 0x80 up pass, being code page 850
// characters.
bool is_field_byte(unsigned char byte) { return byte > ' ' && byte != 0x7F && byte != kCtrlZ; }

std::string check_package_name(std::string_view name) {
    return check_field(name, "package name", kMaxPackageName);
}

std::string check_package_path(std::string_view path) {
    std::string error = check_field(path, "package path", kMaxPackagePath);
    if (!error.empty()) return error;
    // Checked before the leading separator, so "/" alone gets this message.
    if (is_separator(path.back())) return "package path ends with a separator";
    // The installer puts the path right behind the destination the user
    // gives: without a leading separator the two would run together.
    if (!is_separator(path.front())) return "package path must begin with / or \\";
    if (const KitNameProblem p = kit_name_problem(path, KitNameKind::package_path); p != KitNameProblem::none)
        return std::string("package path ") + kit_name_problem_text(p) + " of the destination";
    return {};
}

std::string check_file_name(std::string_view name) {
    std::string error = check_field(name, "file name", kMaxFileName);
    if (!error.empty()) return error;
    if (const KitNameProblem p = kit_name_problem(name, KitNameKind::file_name); p != KitNameProblem::none) {
        return std::string("file name ") + kit_name_problem_text(p) +
               (p == KitNameProblem::climbs ? " of the package directory" : "");
    }
    // Beyond what every reader refuses, a kit the tool builds holds no empty
    // part, and its last part names a file.
    std::size_t start = 0;
    std::string_view last;
    // `start <= size` visits the part after every separator, including an empty one at the end:
    // "a/b" gives "a" and "b", while "a//b" and "a/" each reach an empty part.
    while (start <= name.size()) {
        std::size_t end = start;
        while (end < name.size() && !is_separator(name[end])) ++end;
        const std::string_view part = name.substr(start, end - start);
        if (part.empty()) return "file name has an empty part (a doubled or trailing separator)";
        last = part;
        start = end + 1;
    }
    if (last == "." || last == "..") return "file name names a directory, not a file";
    return {};
}

// Unlike check_field, this accepts empty text and blanks; only bytes below space and DEL are
// refused, which covers Ctrl-Z.
std::string check_header_text(std::string_view text, std::size_t width) {
    if (text.size() > width) {
        return "has " + std::to_string(text.size()) + " characters, at most " + std::to_string(width) +
               " are allowed";
    }
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < ' ' || byte == 0x7F) return "contains a control character";
    }
    return {};
}

std::string check_volume_prefix(std::string_view prefix) {
    std::string error = check_field(prefix, "volume prefix", kPrefixWidth);
    if (!error.empty()) return error;
    for (char c : prefix) {
        // ':' is refused along with both separators.
        if (is_separator(c) || c == ':') return "volume prefix must be a plain name (volumes lie beside the catalog)";
        // Volume files are opened by the name the catalog gives, byte for
        // byte, which only ASCII names keep on every system.
        if (static_cast<unsigned char>(c) >= 0x80) return "volume prefix must be ASCII";
    }
    return {};
}

}  // namespace kittool::names

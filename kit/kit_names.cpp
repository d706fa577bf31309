#include "kit/kit_names.h"

#include "kit/fs.h"

namespace {

// Walks the parts: ".." may go back up, never above the start.
bool climbs_out(std::string_view name) {
    int depth = 0;
    std::size_t start = 0;
    while (start <= name.size()) {
        std::size_t end = start;
        while (end < name.size() && !fsys::is_separator(name[end])) ++end;
        const std::string_view part = name.substr(start, end - start);
        if (part == "..") {
            if (--depth < 0) return true;
        } else if (!part.empty() && part != ".") {
            ++depth;
        }
        start = end + 1;
    }
    return false;
}

}  // namespace

bool is_drive_form(std::string_view text) {
    if (text.size() < 2 || text[1] != ':') return false;
    const char c = text[0];
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

KitNameProblem kit_name_problem(std::string_view name, KitNameKind kind) {
    for (char c : name)
        if (is_control_byte(static_cast<unsigned char>(c))) return KitNameProblem::control_character;
    if (kind == KitNameKind::file_name) {
        if (!name.empty() && fsys::is_separator(name.front())) return KitNameProblem::absolute;
        if (is_drive_form(name)) return KitNameProblem::drive;
    }
    // A package path or a typed path begins below the destination, with or
    // without its leading separator: "/.." climbs as "..".
    if (climbs_out(name)) return KitNameProblem::climbs;
    return KitNameProblem::none;
}

const char* kit_name_problem_text(KitNameProblem problem) {
    switch (problem) {
        case KitNameProblem::none: return "";
        case KitNameProblem::control_character: return "contains a control character";
        case KitNameProblem::absolute: return "is absolute";
        case KitNameProblem::drive: return "starts with a drive";
        case KitNameProblem::climbs: return "climbs out";
    }
    return "";
}

std::string join_below(std::string_view destination, std::string_view path) {
    std::string joined(destination);
    const bool drive_alone = destination.size() == 2 && is_drive_form(destination);
    if (!destination.empty() && !drive_alone && !fsys::is_separator(destination.back()) && !path.empty() &&
        !fsys::is_separator(path.front()))
        joined += '/';
    joined += path;
    return joined;
}

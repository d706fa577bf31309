/*
 * Judges kit names, the catalog's, the user's and those read back from receipts, by splitting them
 * into the parts they lead through below their start. Every check goes through split_below.
 * join_below then places a package path under the destination.
 */
#include "kit/kit_names.h"

#include "kit/fs.h"

bool is_drive_form(std::string_view text) {
    // Only a letter and a colon are checked, so "c:base" counts as a drive form as well as "c:".
    if (text.size() < 2 || text[1] != ':') return false;
    const char c = text[0];
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

KitNameProblem split_below(std::string_view name, KitNameKind kind, std::vector<std::string>& parts) {
    parts.clear();
    const bool stored = kind == KitNameKind::stored_path;
    // Every refusal goes through this, so parts is empty whenever a problem is returned.
    auto problem = [&parts](KitNameProblem p) {
        parts.clear();
        return p;
    };
    auto separates = [stored](char c) { return stored ? c == '/' : fsys::is_separator(c); };
    for (char c : name)
        if (is_control_byte(static_cast<unsigned char>(c))) return problem(KitNameProblem::control_character);
    // Only file names and stored paths are refused for a leading separator or a drive; a package
    // or typed path may begin with a separator.
    if (kind == KitNameKind::file_name || stored) {
        if (!name.empty() && separates(name.front())) return problem(KitNameProblem::absolute);
        if (is_drive_form(name)) return problem(KitNameProblem::drive);
    }
    if (stored && name.empty()) return problem(KitNameProblem::not_plain);
    // A package path or a typed path begins below the destination, with or
    // without its leading separator: "/.." climbs as "..".
    std::size_t start = 0;
    // Running to start == size examines the last part even when it is empty: "a/b/" ends in an
    // empty part, which is dropped, or refused for a stored path.
    while (start <= name.size()) {
        std::size_t end = start;
        while (end < name.size() && !separates(name[end])) ++end;
        const std::string_view part = name.substr(start, end - start);
        if (part == "..") {
            // Nothing to take back means a climb: "a/../.." pushes a, pops it, then refuses.
            if (stored || parts.empty()) return problem(KitNameProblem::climbs);
            parts.pop_back();
        } else if (part.empty() || part == ".") {
            if (stored) return problem(KitNameProblem::not_plain);
        } else {
            parts.emplace_back(part);
        }
        start = end + 1;
    }
    return KitNameProblem::none;
}

KitNameProblem kit_name_problem(std::string_view name, KitNameKind kind) {
    std::vector<std::string> parts;
    return split_below(name, kind, parts);
}

const char* kit_name_problem_text(KitNameProblem problem) {
    switch (problem) {
        case KitNameProblem::none: return "";
        case KitNameProblem::control_character: return "contains a control character";
        case KitNameProblem::absolute: return "is absolute";
        case KitNameProblem::drive: return "starts with a drive";
        case KitNameProblem::climbs: return "climbs out";
        case KitNameProblem::not_plain: return "is empty or holds an empty or \".\" part";
    }
    // Reached only for a value outside the enumeration.
    return "";
}

std::string join_below(std::string_view destination, std::string_view path) {
    std::string joined(destination);
    const bool drive_alone = destination.size() == 2 && is_drive_form(destination);
    // A separator is added only when neither side has one: "/srv/d" with "tools" or "/srv/d" with
    // "/tools" both give "/srv/d/tools". "c:" with "tools" gives "c:tools".
    if (!destination.empty() && !drive_alone && !fsys::is_separator(destination.back()) && !path.empty() &&
        !fsys::is_separator(path.front()))
        joined += '/';
    joined += path;
    return joined;
}

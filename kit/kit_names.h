// The one rule for names that come from a kit or from its user: package
// paths, file names and typed installation paths. Every front end that
// reads, builds or installs a kit judges names here, so a name one of them
// takes is never one another would refuse, and none of them lets a name
// lead out of the destination.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// What may stand where: each kind of name has its own starting point.
enum class KitNameKind {
    package_path,  // from the catalog: below the destination, a leading separator the norm
    file_name,     // from the catalog: below its package's directory
    typed_path,    // typed by the user in place of a package path
    stored_path,   // read back from a receipt or a run's record: a system name below DEST, as written there
};

enum class KitNameProblem {
    none,
    control_character,  // a byte below 0x20 or 0x7F: no DOS name holds one, a terminal acts on it
    absolute,           // a file name with a leading separator
    drive,              // a file name that begins with a drive ("c:")
    climbs,             // ".." that leads above where the name starts (a stored path: any "..")
    not_plain,          // a stored path that is empty or holds an empty or "." part
};

// The one path rule: splits `name`, a name of `kind`, into the parts it
// leads through below where it starts, or names its first problem (and
// `parts` is then empty). A kit's names are code page 850 bytes in which
// "/" and "\" both separate, and "." and empty parts are dropped, ".."
// taking a part back. A stored path is a system name that this system wrote
// itself, so only its plain form is taken: "/" alone separates, and every
// part is a name ("a/b.txt" gives a, b.txt).
KitNameProblem split_below(std::string_view name, KitNameKind kind, std::vector<std::string>& parts);

// The first problem of `name` as a name of `kind` (split_below's).
KitNameProblem kit_name_problem(std::string_view name, KitNameKind kind);

// In words, for the kit tool's messages.
const char* kit_name_problem_text(KitNameProblem problem);

// True for a byte a terminal would act on rather than show.
inline bool is_control_byte(unsigned char byte) { return byte < 0x20 || byte == 0x7F; }

// A drive or a path relative to one ("c:", "c:base").
bool is_drive_form(std::string_view text);

// Where a package path lies: below the destination, whether or not the path
// begins with a separator ("/srv/d" and "tools" give "/srv/d/tools"). A
// destination that is a drive alone ("c:") or ends with a separator takes
// the path as it is, as it always has.
std::string join_below(std::string_view destination, std::string_view path);

#include "installer/chkpath.h"

#include <cerrno>
#include <string>

#include "common/trace.h"
#include "installer/terminal_notes.h"
#include "kit/codepage.h"
#include "kit/fs.h"
#include "kit/kit_names.h"
#include "kit/safe_write.h"

namespace {

constexpr const char* kSeparators = "/\\";

}  // namespace

int chkpath(InstallState& st, std::string_view path) {
    TraceScope scope("chkpath");
    Console& con = st.con;

    // The working copy; every message shows the path as the caller wrote it.
    const std::string work(path);
    const bool names_directory = !work.empty() && fsys::is_separator(work.back());
    std::string::size_type cursor = work.find_first_of(kSeparators);

    // No path buffer of the installer holds more than kMaxPath characters, a
    // path without a separator gives the walk nowhere to start, and a NUL
    // would make the system see a shorter name than the one shown. Such a
    // path is refused before anything is created or written.
    if (work.size() > fsys::kMaxPath || cursor == std::string::npos || work.find('\0') != std::string::npos) {
        con.say(names_directory ? MSG_CANNOT_CREATE_DIRECTORY : MSG_CANNOT_CREATE_FILE, work.c_str());
        return kPathRefused;
    }

    // The text before the first separator is walked like the others (a
    // relative destination is created as mkdir -p would), unless it is
    // nothing (a leading separator) or a drive, which cannot be created.
    const std::string first = work.substr(0, cursor);
    const bool walk_first = !first.empty() && !is_drive_form(first);
    for (cursor = work.find_first_of(kSeparators, walk_first ? cursor : cursor + 1); cursor != std::string::npos;
         cursor = work.find_first_of(kSeparators, cursor + 1)) {
        const std::string prefix = work.substr(0, cursor);
        // The name the system gets: the whole path's name, cut at the same place.
        const std::string system_prefix = kit_path_to_system(prefix);
        switch (fsys::status_of(system_prefix)) {
            case fsys::NameStatus::absent:
                if (!fsys::make_directory(system_prefix)) {
                    const int error = errno;
                    con.say(MSG_CANNOT_CREATE_DIRECTORY, prefix.c_str());
                    con.note(kNoteSystemReason, con.reason(error).c_str());
                    return kPathRefused;
                }
                break;
            case fsys::NameStatus::directory:
                break;
            case fsys::NameStatus::other:
                con.say(MSG_NOT_A_DIRECTORY, prefix.c_str());
                return kPathRefused;
        }
    }

    if (names_directory) return kPathReady;

    // The name itself, a link not followed: a link is replaced like a file,
    // never written through, whatever it points to.
    const std::string system_name = kit_path_to_system(work);
    const fsys::NameStatus at_name = fsys::entry_status_of(system_name);
    if (at_name == fsys::NameStatus::directory) {
        con.say(MSG_FILE_IS_DIRECTORY, work.c_str());
        return kPathRefused;
    }
    // The file is written beside its name and renamed over it, so what
    // must be possible is creating a file in its directory; whatever stands
    // at the name is left alone here.
    if (!fsys::probe_create(system_name)) {
        const int error = errno;
        con.say(MSG_CANNOT_CREATE_FILE, work.c_str());
        con.note(kNoteSystemReason, con.reason(error).c_str());
        return kPathRefused;
    }
    if (at_name == fsys::NameStatus::absent || st.prompt_before_overwrite == 0) return kPathReady;
    con.say(MSG_ASK_OVERWRITE, status_line, work.c_str());
    return con.qyesno(1) != 0 ? kPathReady : kPathDeclined;
}

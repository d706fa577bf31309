/*
 * Picks the state directory from the first source that gives one, in a fixed order, and returns it
 * as an absolute name.
 */
#include "kittool/state_directory.h"

#include <cstdlib>

#include <unistd.h>

#include "kit/fs.h"
#include "kittool/error.h"

namespace kittool {

std::string state_directory(const std::string& option) {
    if (!option.empty()) return fsys::absolute_name(option);
    if (const char* env = std::getenv("KITTOOL_STATE_DIR"); env != nullptr && *env != '\0')
        return fsys::absolute_name(env);
    if (::geteuid() == 0) return "/var/lib/kittool";
    // XDG_STATE_HOME and HOME count only when they begin with "/", so a relative or empty value
    // falls through to the next source; root never reaches them.
    if (const char* xdg = std::getenv("XDG_STATE_HOME"); xdg != nullptr && xdg[0] == '/')
        return fsys::absolute_name(std::string(xdg) + "/kittool");
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/')
        return fsys::absolute_name(std::string(home) + "/.local/state/kittool");
    throw KitUsageError("no state directory: give --state-dir, or set KITTOOL_STATE_DIR or HOME");
}

}  // namespace kittool

// The one way the installer dies: print one message, then unwind to main,
// which flushes what is buffered, puts the terminal back as it was found and
// ends the process with status -1 (255). Files installed so far stay; the
// one being written never reaches its name (its temporary file is removed
// on the way out).
#pragma once

#include <string>

#include "installer/console.h"
#include "installer/exit_status.h"

// Prints the text of `key` with its arguments, then ends the run.
template <typename... Args>
[[noreturn]] void fatal(Console& con, MsgKey key, Args... args) {
    con.say(key, args...);
    con.flush();
    throw FatalExit{kFatalStatus};
}
// The same, then on a screen only the line `note` with its two texts (a
// name and a reason).
template <typename... Args>
[[noreturn]] void fatal_noted(Console& con, const MessagePair& note, const std::string& first, const std::string& second,
                              MsgKey key, Args... args) {
    con.say(key, args...);
    con.note(note, first.c_str(), second.c_str());
    con.flush();
    throw FatalExit{kFatalStatus};
}
// Prints a fixed text (the English-only fatal messages), then ends the run.
[[noreturn]] void fatal_text(Console& con, const char* text);

// The installer's command line: one destination, or --help, or --version.
#pragma once

#include <string>
#include <vector>

struct CommandLine {
    enum class Action { install, help, version, usage };
    Action action = Action::usage;
    std::string destination;  // install: the argument in code page 850
    std::string complaint;    // usage: a line for the standard error stream (UTF-8), if any
    std::size_t too_long = 0; // usage: the length of a destination over the limit, for a screen
};

// Reads the arguments (program name not included). The destination is typed
// in UTF-8 and becomes code page 850 like every path of the dialogue.
CommandLine read_command_line(const std::vector<std::string>& args);

// What --help shows after the usage line, and the --version line.
extern const char kInstallHelp[];
std::string version_line();

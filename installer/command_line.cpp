#include "installer/command_line.h"

#include <optional>

#include "common/version.h"
#include "installer/console.h"
#include "kit/codepage.h"
#include "kit/fs.h"

const char kInstallHelp[] =
    "\n"
    "Installs a VELK & VOLK software kit. Run it from the folder that holds the\n"
    "kit's CATALOG.DAT and volume files: it asks for the dialogue language\n"
    "(English or French), shows the kit, lets you choose the packages and their\n"
    "installation paths, and installs their files.\n"
    "\n"
    "The one argument, the destination drive (DEST), is the folder that the\n"
    "package paths are appended to, as they are, with nothing in between: a\n"
    "package whose path is /velk goes with 'install /opt' into /opt/velk, and\n"
    "with 'install /opt/velk' into /opt/velk/velk. 'kittool list' shows each\n"
    "package's path. A single letter c becomes c:.\n"
    "\n"
    "The destination is UTF-8 text of at most 127 characters, each one that\n"
    "code page 850 has (the kit's own character set). A destination that begins\n"
    "with \"-\" is written ./-x (for instance ./-new).\n"
    "\n"
    "  --help      show this text\n"
    "  --version   show the version\n"
    "\n"
    "On a terminal every answer is one key and a path is typed as a line; from a\n"
    "file or a pipe each byte is a key and each path a line. The manual page\n"
    "tells it all: man velk-install\n";

std::string version_line() { return std::string("install ") + kProgramVersion + "\n"; }

namespace {

// An argument as a complaint on the standard error stream shows it: UTF-8
// (bytes that are not UTF-8 read as code page 850), control characters as
// "?", so nothing typed reaches the terminal as a command of its own.
std::string shown_on_error_stream(const std::string& argument) {
    std::string shown = is_utf8(argument) ? argument : cp850_to_utf8(argument);
    for (char& c : shown)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    return shown;
}

}  // namespace

CommandLine read_command_line(const std::vector<std::string>& args) {
    CommandLine line;
    if (args.size() != 1) return line;
    const std::string& argument = args[0];
    // An empty argument (an unset variable) would put the kit at the root of
    // the file system.
    if (argument.empty()) return line;
    if (argument == "--help") {
        line.action = CommandLine::Action::help;
        return line;
    }
    if (argument == "--version") {
        line.action = CommandLine::Action::version;
        return line;
    }
    // Options begin with "-"; a destination that does is written ./-x.
    if (!argument.empty() && argument[0] == '-') {
        const std::string shown = shown_on_error_stream(argument);
        line.complaint =
            "install: unknown option " + shown + " (a destination that begins with \"-\" is written ./" + shown + ")\n";
        return line;
    }
    std::optional<std::string> destination = utf8_to_cp850(argument);
    if (!destination) {
        line.complaint = "install: the destination must be UTF-8 text of characters that code page 850 has\n";
        return line;
    }
    // An argument too long for the path buffers is refused like a wrong
    // count of arguments: nothing is cut.
    if (destination->size() > fsys::kMaxPath) {
        line.too_long = destination->size();
        return line;
    }
    line.action = CommandLine::Action::install;
    line.destination = std::move(*destination);
    return line;
}

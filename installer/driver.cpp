/*
 * Runs one installation from its command-line arguments to the closing messages. install_main
 * reads the command line first: help, version and usage return at once, before any installation
 * state exists. For an install it builds one InstallState, which every later step reads and fills,
 * and sets the dialogue language before the first translated message. The catalog header, package
 * table, selection, file table and install pass must run in that order, each using what the one
 * before stored.
 */
#include "installer/driver.h"

#include <cstdio>

#include "common/trace.h"
#include "installer/catalog_load.h"
#include "installer/command_line.h"
#include "installer/extract.h"
#include "installer/fatal.h"
#include "installer/select.h"
#include "installer/state.h"
#include "installer/terminal_notes.h"
#include "kit/fs.h"

namespace {

// Both halves of the question, whatever the language, until E or F.
Language ask_language(Console& con) {
    for (;;) {
        con.write(MSG_CHOOSE_LANGUAGE_EN);
        con.write(MSG_CHOOSE_LANGUAGE_FR);
        int key = con.wait_key();
        // Lower-case letters become upper case by their ASCII distance, so 'e' gives 'E'; any
        // other key asks both halves again.
        if (key >= 'a' && key <= 'z') key -= 'a' - 'A';
        con.print("\n");
        if (key == 'E') return English;
        if (key == 'F') return French;
    }
}

void show_header(InstallState& st) {
    const CatalogHeader& header = st.catalog.header;
    st.con.say(MSG_TYPE, header.type.c_str());
    st.con.say(MSG_KIT, header.kit.c_str());
    st.con.say(MSG_LICENSEE, header.licensee.c_str());
}

void finish(InstallState& st) {
    st.volumes.close();
    st.con.say(MSG_FINISHED, status_line);
    st.con.say(MSG_SET_ENVIRONMENT);
    st.con.say(MSG_END);
}

}  // namespace

std::string destination_drive_from(const std::string& argument) {
    // Only a single ASCII letter gains the colon: "c" gives "c:", while "cd" and an empty argument
    // come back unchanged.
    if (argument.size() == 1 && ((argument[0] >= 'A' && argument[0] <= 'Z') || (argument[0] >= 'a' && argument[0] <= 'z')))
        return argument + ":";
    return argument;
}

int install_main(Console& con, const std::vector<std::string>& args) {
    TraceScope scope("install");
    const CommandLine command = read_command_line(args);
    switch (command.action) {
        case CommandLine::Action::help:
            con.write(MSG_USAGE);
            con.write(kInstallHelp);
            return 0;
        case CommandLine::Action::version:
            con.write(version_line());
            return 0;
        case CommandLine::Action::usage:
            // The installer's own complaint is an error like any program's;
            // the usage line is the catalogue's, on standard output.
            if (!command.complaint.empty()) {
                // Standard output is flushed before the complaint goes to stderr, so earlier text
                // and the complaint appear in the order written.
                con.flush();
                std::fputs(command.complaint.c_str(), stderr);
            }
            con.write(MSG_USAGE);
            if (command.too_long > 0) con.note(kNoteDestinationTooLong, command.too_long, fsys::kMaxPath);
            return kFatalStatus;
        case CommandLine::Action::install:
            break;
    }
    InstallState st(con);
    st.destination_drive = destination_drive_from(command.destination);

    con.write(banner());
    // Set before the first say, since say picks its text by con.language.
    con.language = ask_language(con);
    con.say(MSG_INTRO_1);
    con.say(MSG_INTRO_2);

    read_catalog_header(st);
    show_header(st);
    read_package_table(st);
    select_packages(st);
    read_file_table(st);
    install_files(st);
    finish(st);
    // Reaching the end is not enough for success: every selected file must
    // have been installed, or declined by the user.
    return st.files_not_installed == 0 ? 0 : kNotAllInstalledStatus;
}

// kittool: builds, lists, verifies and extracts installer kits. Each
// subcommand is one entry of the table below.
#include <array>
#include <exception>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "common/version.h"
#include "kit/stop_signals.h"
#include "kittool/build/build.h"
#include "kittool/check/check.h"
#include "kittool/extract/extract.h"
#include "kittool/inspect/list.h"
#include "kittool/inspect/verify.h"
#include "kittool/installed/installed.h"
#include "kittool/remove/remove.h"

namespace {

struct Subcommand {
    std::string_view name;
    std::string_view summary;
    int (*run)(const std::vector<std::string>& args);  // arguments after the name; returns the exit status
};

constexpr std::array kSubcommands = {
    Subcommand{"build", "write CATALOG.DAT and the volume files from a kit description", kittool::build_command},
    Subcommand{"list", "show a kit's header, packages and files", kittool::list_command},
    Subcommand{"verify", "check every file of a kit: its size, its place, its content", kittool::verify_command},
    Subcommand{"extract", "install a kit's packages into a folder, unattended and all or nothing",
               kittool::extract_command},
    Subcommand{"installed", "list the installations the receipts record", kittool::installed_command},
    Subcommand{"check", "hold an installed tree against its receipt or its kit, reading every byte",
               kittool::check_command},
    Subcommand{"remove", "take an installation away by its receipt, all or nothing", kittool::remove_command},
};

void print_usage(std::ostream& out) {
    out << "usage: kittool COMMAND [options] ...\n\ncommands:\n";
    for (const Subcommand& s : kSubcommands) out << "  " << s.name << std::string(11 - s.name.size(), ' ') << s.summary << "\n";
    out << "\noptions:\n"
           "  -h, --help  this text\n"
           "  --version   the version\n"
           "\n'kittool COMMAND --help' describes a command; man kittool tells it all.\n";
}

}  // namespace

int main(int argc, char** argv) {
    // A write past the file-size limit fails, to be undone as any other.
    stop::ignore_file_size_signal();
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) {
        print_usage(std::cerr);
        return 2;
    }
    if (args[0] == "-h" || args[0] == "--help") {
        print_usage(std::cout);
        return 0;
    }
    if (args[0] == "--version") {
        std::cout << "kittool " << kProgramVersion << "\n";
        return 0;
    }
    for (const Subcommand& s : kSubcommands) {
        if (args[0] != s.name) continue;
        // The commands say their own errors; what else escapes them (memory
        // run out, a libcrypto without SHA-256) is said here, not aborted on.
        try {
            return s.run(std::vector<std::string>(args.begin() + 1, args.end()));
        } catch (const std::exception& e) {
            std::cerr << "kittool " << s.name << ": " << e.what() << "\n";
            return 1;
        }
    }
    std::cerr << "kittool: unknown command " << args[0] << "\n";
    print_usage(std::cerr);
    return 2;
}

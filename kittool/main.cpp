// kittool: builds, lists, verifies and extracts installer kits. Each
// subcommand is one entry of the table below.
#include <algorithm>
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

// The fewest single-letter insertions, deletions, changes and swaps of two
// neighbours that turn one word into the other.
std::size_t edit_distance(std::string_view a, std::string_view b) {
    std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
    for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        for (std::size_t j = 1; j <= b.size(); ++j) {
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    }
    return d[a.size()][b.size()];
}

// The commands a mistyped one may have meant: those it begins, and those
// two slips of the keyboard away.
std::vector<std::string_view> commands_like(std::string_view typed) {
    std::vector<std::string_view> like;
    for (const Subcommand& s : kSubcommands) {
        const bool beginning = typed.size() >= 2 && s.name.rfind(typed, 0) == 0;
        if (beginning || edit_distance(typed, s.name) <= 2) like.push_back(s.name);
    }
    return like;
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
    std::cerr << "kittool: unknown command '" << args[0] << "'\n";
    const std::vector<std::string_view> like = commands_like(args[0]);
    if (like.empty()) {
        print_usage(std::cerr);
        return 2;
    }
    std::cerr << "did you mean";
    for (std::size_t i = 0; i < like.size(); ++i)
        std::cerr << (i == 0 ? " '" : i + 1 == like.size() ? " or '" : ", '") << like[i] << "'";
    std::cerr << "?\ntry 'kittool --help'\n";
    return 2;
}

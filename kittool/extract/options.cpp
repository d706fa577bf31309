/*
 * Reads the arguments of `kittool extract` into ExtractOptions and holds the command's usage text.
 * parse_extract_arguments drives OptionParser over the short and long option tables and sends each
 * returned code either to a field of the options or to a helper that checks its value
 * (set_overwrite, add_package). Operands are gathered during the loop and checked only after it
 * ends. Every refusal goes through usage_error, which reports and returns false, so each check can
 * return its result directly.
 */
#include "kittool/extract/options.h"

#include <string_view>

#include "kittool/option_parser.h"

namespace kittool {

// This text describes the whole command, including its exit statuses and run behaviour, not only
// this parser. An option added to or removed from kLongOptions should be reflected here too.
const char kExtractUsage[] =
    "usage: kittool extract [options] KITDIR DEST\n"
    "\n"
    "KITDIR may be a folder (which may hold the kit's disk images), a FAT12 or\n"
    "FAT16 disk image, or an archive (zip, 7z, tar with its compression, ISO\n"
    "9660) of the kit's files or of its disk images, read where they lie.\n"
    "\n"
    "Installs the kit in KITDIR below DEST without the installer's dialogue,\n"
    "all or nothing. Each file lands at DEST + package path + file name, with\n"
    "\"\\\" read as \"/\" and code page 850 names written as UTF-8; files are\n"
    "read-only (0444 under umask 022), directories 0777 less the umask. DEST\n"
    "and the directories below it are created as needed.\n"
    "\n"
    "Nothing is written until the catalog has been read and every name\n"
    "checked, every volume file the selection needs has been found, the space\n"
    "needed fits on DEST's file system and no file is in the way. Each file is\n"
    "then written under a temporary name beside its final one, checked\n"
    "(sizes; with the kit's SHA256.SUM, its checksum), and only when every\n"
    "file is complete are they all put in place. If anything fails before that\n"
    "(a damaged stream, a short volume, a full disk, SIGINT, SIGTERM, SIGHUP\n"
    "or SIGQUIT), DEST is left exactly as it was. When the run reports\n"
    "success, every file and directory entry it made is on the disk.\n"
    "\n"
    "One run at a time writes into DEST: a run holds DEST/.velk-lock while\n"
    "it works, and a second run stops at once, naming the first (or waits,\n"
    "with --wait). A run killed while it put its files in place (kill -9, a\n"
    "crash, a power loss) leaves DEST/.velk-journal; the next run into DEST\n"
    "(this command or the installer) undoes it first and says so.\n"
    "\n"
    "options:\n"
    "  -p, --package NAME[=PATH]  extract this package (repeatable), at PATH\n"
    "                             below DEST instead of the kit's default path;\n"
    "                             NAME in UTF-8 as list shows it, in any case\n"
    "  -a, --all                  every package of the kit\n"
    "                             (neither: the packages the kit selects by\n"
    "                             default, at their default paths; -p NAME=PATH\n"
    "                             with --all moves one of them)\n"
    "      --overwrite=never|always|keep\n"
    "                             never (the default): if any destination file\n"
    "                             exists, stop before writing anything and name\n"
    "                             them all; always: replace them (with --update,\n"
    "                             a file changed here is first copied to\n"
    "                             NAME.velk-mine); keep: leave them as they\n"
    "                             are and skip the kit's files there\n"
    "  -n, --dry-run              print the plan (each file: create or replace,\n"
    "                             size, disk, stored or compressed) and the\n"
    "                             space needed; write nothing (with --update\n"
    "                             and a kit without SHA256.SUM, the files that\n"
    "                             stand are extracted in memory and compared)\n"
    "      --lowercase            lower-case the names that come from the kit\n"
    "                             (package paths and file names)\n"
    "      --volumes SOURCE       look for volume files in SOURCE too, after\n"
    "                             KITDIR (repeatable): a folder, a disk image\n"
    "                             or an archive; names in any case; a volume\n"
    "                             found twice with different bytes stops the run\n"
    "      --json                 the plan or the result as JSON on standard\n"
    "                             output (UTF-8)\n"
    "  -q, --quiet                only errors\n"
    "      --wait                 wait for another run into DEST to end\n"
    "                             instead of stopping\n"
    "      --no-sync              do not wait for the files to reach the disk;\n"
    "                             only for trees that may be thrown away (a\n"
    "                             power loss may then leave empty files)\n"
    "      --update               make DEST hold exactly the chosen packages\n"
    "                             (without -p or -a: those installed, at their\n"
    "                             paths): files already the kit's are left\n"
    "                             untouched, missing ones created, changed ones\n"
    "                             replaced when they still match the receipt,\n"
    "                             files the selection no longer has removed; a\n"
    "                             file changed locally stops the run, named,\n"
    "                             unless --overwrite=always (replaced, your\n"
    "                             version kept as NAME.velk-mine) or keep (left\n"
    "                             as it is); without a receipt, a tree the\n"
    "                             installer made is adopted\n"
    "      --state-dir DIR        where receipts live (also KITTOOL_STATE_DIR;\n"
    "                             default /var/lib/kittool for root,\n"
    "                             $XDG_STATE_HOME/kittool otherwise)\n"
    "  -h, --help                 this text\n"
    "\n"
    "Every run that succeeds writes a receipt of the installation (the kit,\n"
    "its packages, each file's size, SHA-256, mode and stat signature) in the\n"
    "state directory, as the last step of its run; see kittool installed,\n"
    "check and remove.\n"
    "\n"
    "On a terminal, a progress bar on the standard error stream follows runs\n"
    "longer than half a second. A summary line ends the run.\n"
    "\n"
    "Exit status: 0 done (with --update, also when there was nothing to do);\n"
    "1 nothing changed, because of the kit, the volumes,\n"
    "existing files, space, another run or a failure (or, said so, what was\n"
    "left behind); 2 usage error.\n";

namespace {

// The long options without a letter of their own.
enum LongOnly : int { kOverwrite = 256, kLowercase, kVolumes, kJson, kWait, kNoSync, kUpdate, kStateDir };

// In getopt's string syntax, the colon after p means -p takes an argument, while -a, -n, -q and -h
// take none.
constexpr char kShortOptions[] = "p:anqh";
// The table ends with an all-zero entry, as getopt_long requires. Long-only options return
// LongOnly codes starting at 256, above any character, so they cannot clash with the short
// letters.
constexpr option kLongOptions[] = {
    {"package", required_argument, nullptr, 'p'},
    {"all", no_argument, nullptr, 'a'},
    {"overwrite", required_argument, nullptr, kOverwrite},
    {"dry-run", no_argument, nullptr, 'n'},
    {"lowercase", no_argument, nullptr, kLowercase},
    {"volumes", required_argument, nullptr, kVolumes},
    {"json", no_argument, nullptr, kJson},
    {"quiet", no_argument, nullptr, 'q'},
    {"wait", no_argument, nullptr, kWait},
    {"no-sync", no_argument, nullptr, kNoSync},
    {"update", no_argument, nullptr, kUpdate},
    {"state-dir", required_argument, nullptr, kStateDir},
    {"help", no_argument, nullptr, 'h'},
    {nullptr, 0, nullptr, 0},
};

// Always returns false, so that a bool function can write `return usage_error(...)` and stop in
// one step.
bool usage_error(const std::string& why) {
    report_usage_error("extract", why);
    return false;
}

// The match is exact and case-sensitive, so "Never" is a usage error. Each call overwrites the
// field, so the last --overwrite given wins.
bool set_overwrite(std::string_view value, ExtractOptions& out) {
    if (value == "never") out.overwrite = OverwritePolicy::never;
    else if (value == "always") out.overwrite = OverwritePolicy::always;
    else if (value == "keep") out.overwrite = OverwritePolicy::keep;
    else return usage_error("--overwrite takes never or always, or keep, not '" + std::string(value) + "'");
    return true;
}

// The split is at the first '='. "Foo=a=b" gives name "Foo" and path "a=b". "Foo=" sets an empty
// path rather than none, which places the package at DEST itself. "=x" has an empty name and is
// refused.
bool add_package(std::string_view value, ExtractOptions& out) {
    PackageChoice choice;
    const std::size_t equals = value.find('=');
    choice.name = std::string(value.substr(0, equals));
    // Without '=', substr(0, npos) takes the whole value as the name, and path stays nullopt,
    // meaning the kit's default path.
    if (equals != std::string_view::npos) choice.path = std::string(value.substr(equals + 1));
    if (choice.name.empty()) return usage_error("-p needs a package name");
    // Repeated names are all kept in the order given; the plan later merges them or refuses
    // conflicting paths.
    out.packages.push_back(std::move(choice));
    return true;
}

}  // namespace

bool parse_extract_arguments(const std::vector<std::string>& args, ExtractOptions& out) {
    std::vector<std::string> operands;
    OptionParser options("extract", args, kShortOptions, kLongOptions);
    options.name_value("-p", "a package name");
    // Runs until the parser reports kEnd. The value is read on every pass but only used by codes
    // that take an argument or are operands.
    for (int code; (code = options.next()) != OptionParser::kEnd;) {
        const std::string& value = options.value();
        switch (code) {
            // Stops at once, before any operand is checked.
            case OptionParser::kError: return false;
            case OptionParser::kOperand: operands.push_back(value); break;
            case 'p':
                if (!add_package(value, out)) return false;
                break;
            case kOverwrite:
                if (!set_overwrite(value, out)) return false;
                break;
            // Repeatable and kept in order. An empty SOURCE is only refused after the loop, once
            // the operands have been checked.
            case kVolumes: out.volume_directories.push_back(value); break;
            case 'h': out.help = true; break;
            case 'a': out.all = true; break;
            case 'n': out.dry_run = true; break;
            case kLowercase: out.lowercase = true; break;
            case kJson: out.json = true; break;
            case 'q': out.quiet = true; break;
            case kWait: out.wait = true; break;
            // sync starts true; this option can only turn it off.
            case kNoSync: out.sync = false; break;
            case kUpdate: out.update = true; break;
            case kStateDir:
                if (value.empty()) return usage_error("--state-dir needs a directory");
                out.state_dir = value;
                break;
            // Any code not handled above is ignored.
            default: break;
        }
    }
    // Help succeeds without operands. A bad --overwrite, empty -p name or empty --state-dir still
    // fails in the loop, whether it comes before or after -h.
    if (out.help) return true;  // the help is all that is asked for
    // One operand gives "needs KITDIR and DEST"; three give "too many operands".
    if (operands.size() != 2) return usage_error(operands.size() < 2 ? "needs KITDIR and DEST" : "too many operands");
    out.kit_directory = operands[0];
    out.destination = operands[1];
    // DEST is checked before KITDIR, so when both are empty the message is "DEST is empty".
    if (out.destination.empty()) return usage_error("DEST is empty");
    if (out.kit_directory.empty()) return usage_error("KITDIR is empty");
    // Each --volumes value must be non-empty; the first empty one stops the parse.
    for (const std::string& d : out.volume_directories)
        if (d.empty()) return usage_error("--volumes needs a folder, a disk image or an archive");
    return true;
}

}  // namespace kittool

/*
 * Runs `kittool check`, which gathers Reports of expected files and then checks each file on disk.
 * The options choose the source: the receipts in the state directory whose destination is DEST, or
 * a kit's plan and checksum manifest. check_files stats every file, reaching it through DEST's
 * Beneath tree when a receipt gives one. It settles missing, unreadable, mode-changed and
 * size-changed files at once and sends the rest to hash_files for a digest comparison. Results
 * print as text per report or as one JSON document. Problems gathered along the way go to stderr
 * after that output, and any of them makes the exit status 1.
 */
#include "kittool/check/check.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <iostream>

#include "kit/beneath.h"
#include "kit/fs.h"
#include "kittool/check/tree_digests.h"
#include "kittool/checksums.h"
#include "kittool/error.h"
#include "kittool/extract/plan.h"
#include "kittool/option_parser.h"
#include "kittool/json_document.h"
#include "kittool/kit_sources.h"
#include "kittool/receipt_scan.h"
#include "kittool/state_directory.h"
#include "kittool/shown_text.h"

namespace kittool {

const char kCheckUsage[] =
    "usage: kittool check [--json] [--state-dir DIR] DEST [KIT]\n"
    "       kittool check [--json] DEST --kit KITDIR [-p NAME[=PATH]]... [-a] [--lowercase]\n"
    "\n"
    "Holds the files below DEST against the receipt of their installation,\n"
    "reading every byte: each file is OK, modified (its content), mode\n"
    "changed, or missing. KIT (a kit's prefix) chooses one of several\n"
    "installations in DEST; without it, each one is checked.\n"
    "\n"
    "With --kit, the tree is held against the kit's SHA256.SUM instead, each\n"
    "file at the place the packages chosen give it (as kittool extract would\n"
    "put it): for trees the installer made, which have no receipt.\n"
    "\n"
    "options:\n"
    "      --json                 the result as JSON on standard output (UTF-8)\n"
    "      --state-dir DIR        where receipts live (also KITTOOL_STATE_DIR;\n"
    "                             default /var/lib/kittool for root,\n"
    "                             $XDG_STATE_HOME/kittool otherwise)\n"
    "      --kit KITDIR           check against this kit instead of a receipt\n"
    "  -p, --package NAME[=PATH]  with --kit: a package, at PATH (repeatable)\n"
    "  -a, --all                  with --kit: every package of the kit\n"
    "      --lowercase            with --kit: names from the kit in lower case\n"
    "  -h, --help                 this text\n"
    "\n"
    "Exit status: 0 every file OK; 1 a file is not, or the check could not be\n"
    "made; 2 usage error.\n";

namespace {

// Reports through the shared usage reporter and returns the usage status, so a caller can return
// it directly.
int usage_error(const std::string& why) {
    report_usage_error("check", why);
    return kUsageStatus;
}

// Any failure that is not a usage error: one line on stderr and status 1.
int fail(const std::string& why) {
    std::cerr << "kittool check: " << why << "\n";
    return 1;
}

enum class State { ok, modified, mode_changed, missing, unreadable };

// These words are used both in the text lines and as JSON "state" values, so changing one changes
// both outputs. The return after the switch is only reached for a value outside the enumerators.
const char* state_word(State s) {
    switch (s) {
        case State::ok: return "ok";
        case State::modified: return "modified";
        case State::mode_changed: return "mode changed";
        case State::missing: return "missing";
        case State::unreadable: return "unreadable";
    }
    return "ok";
}

// One file to check: where it should be and what it should hold.
struct Expected {
    // relative is the path below DEST, both as shown and as walked through a Beneath tree. target
    // is the full path, used when no tree is given.
    std::string relative;
    std::string target;
    std::string sha256;              // "" when the kit does not say
    // A missing size or mode is not compared. The kit check passes no mode, so it never reports a
    // mode change.
    std::optional<std::int64_t> size;
    std::optional<unsigned> mode;
};

struct Finding {
    State state = State::ok;
    std::string detail;  // why it is not OK, for unreadable and mode changed
};

// With `tree`, each file is reached from DEST's descriptor: a folder on
// its way that is a link the receipt does not record, or no folder now,
// makes the file unreadable, named, and nothing is read through it.
std::vector<Finding> check_files(const std::vector<Expected>& files, const fsys::Beneath* tree) {
    // Works in two passes. The first stats each file and settles every case that needs no read.
    // Only regular files whose size matches (or has no expected size) go to hash_files, and
    // `hashed` maps each hash result back to its index in `out`.
    std::vector<Finding> out(files.size());
    std::vector<FileToHash> to_hash;
    std::vector<std::size_t> hashed;
    for (std::size_t i = 0; i < files.size(); ++i) {
        fsys::EntryStat st;
        if (tree != nullptr) {
            fsys::BeneathFault fault;
            const std::optional<fsys::BeneathPlace> place = tree->place(files[i].relative, fault);
            if (place) {
                st = fsys::stat_entry_at(place->folder.get(), place->name);
            } else if (fault.error == ENOENT) {
                st.error = ENOENT;
            } else {
                out[i].state = State::unreadable;
                out[i].detail =
                    (fault.at.empty() ? tree->root() : fault.at) + fsys::beneath_fault_text(fault) + "; not followed";
                continue;
            }
        } else {
            st = fsys::stat_entry(files[i].target);
        }
        if (!st.exists) {
            // ENOTDIR also counts as missing: a parent replaced by a plain file means the file is
            // gone. Any other error, such as EACCES, makes the file unreadable with the system's
            // text for it.
            out[i].state = st.error == ENOENT || st.error == ENOTDIR ? State::missing : State::unreadable;
            if (out[i].state == State::unreadable) out[i].detail = std::strerror(st.error);
            continue;
        }
        // The mode is compared only on regular files. A mode change alone still goes on to
        // hashing, and a content change found there turns it into modified.
        if (st.regular && files[i].mode && st.mode != *files[i].mode) {
            out[i].state = State::mode_changed;
            char text[64];
            std::snprintf(text, sizeof text, "%04o, installed %04o", st.mode, *files[i].mode);
            out[i].detail = text;
        }
        // A non-regular entry or a size mismatch is modified without reading anything. For
        // example, 100 bytes expected and 120 found means no hash is taken.
        if (!st.regular || (files[i].size && st.size != *files[i].size)) {
            // Both changes are named: the content first, as it weighs more.
            if (out[i].state == State::mode_changed) out[i].detail = "and its mode: " + out[i].detail;
            out[i].state = State::modified;
            continue;
        }
        // The size passed is the one just found, which equals the expected size whenever one was
        // given.
        to_hash.push_back({files[i].target, st.size, tree, files[i].relative});
        hashed.push_back(i);
    }
    const std::vector<HashResult> digests = hash_files(to_hash);
    // digests[k] belongs to files[hashed[k]], since hash_files keeps input order.
    for (std::size_t k = 0; k < hashed.size(); ++k) {
        Finding& f = out[hashed[k]];
        // A failed read replaces any mode change already recorded. An empty expected digest
        // compares as nothing, so a readable file then stays OK (or mode changed).
        if (!digests[k].digest) {
            f.state = State::unreadable;
            f.detail = digests[k].why;
        } else if (!files[hashed[k]].sha256.empty() && *digests[k].digest != files[hashed[k]].sha256) {
            // Both changes are named: the content first, as it weighs more.
            if (f.state == State::mode_changed) f.detail = "and its mode: " + f.detail;
            f.state = State::modified;
        }
    }
    return out;
}

// One report per receipt or per kit. findings is filled later, one per entry of files and in the
// same order. Without tree, files are reached by their target path.
struct Report {
    std::string what;  // the receipt or the kit checked against
    std::vector<Expected> files;
    std::vector<Finding> findings;
    // Against a receipt: DEST, walked following only the links it records.
    std::optional<fsys::Beneath> tree;
};

// Also true for a report with no files.
bool all_ok(const Report& r) {
    for (const Finding& f : r.findings)
        if (f.state != State::ok) return false;
    return true;
}

// Lists only the files that are not OK, each indented, then one summary line such as "3 of 5 files
// OK.". Names pass through shown_text first.
void print_text(const std::string& destination, const Report& r) {
    std::size_t ok = 0;
    std::string lines;
    for (std::size_t i = 0; i < r.files.size(); ++i) {
        const Finding& f = r.findings[i];
        if (f.state == State::ok) {
            ++ok;
            continue;
        }
        lines += std::string("  ") + state_word(f.state) + ": " + shown_text(r.files[i].relative) +
                 (f.detail.empty() ? "" : " (" + f.detail + ")") + "\n";
    }
    std::fputs(lines.c_str(), stdout);
    std::printf("%s (%s): %zu of %zu files OK.\n", shown_text(destination).c_str(), shown_text(r.what).c_str(), ok,
                r.files.size());
}

// Builds one JSON document for all reports. status is "ok" only when every finding of every report
// is OK. Problems sent to stderr do not change it, though they do make the exit status 1.
std::string json_report(const std::string& destination, const std::vector<Report>& reports) {
    bool ok = true;
    for (const Report& r : reports) ok = ok && all_ok(r);
    Json checks = Json::array();
    for (const Report& r : reports) {
        Json files = Json::array();
        for (std::size_t i = 0; i < r.files.size(); ++i) {
            Json file = {{"path", r.files[i].relative}, {"state", state_word(r.findings[i].state)}};
            if (!r.findings[i].detail.empty()) file["detail"] = r.findings[i].detail;
            files.push_back(std::move(file));
        }
        checks.push_back({{"against", r.what}, {"files", std::move(files)}});
    }
    return json_text({{"destination", destination}, {"status", ok ? "ok" : "changed"}, {"checks", std::move(checks)}});
}

struct CheckOptions {
    bool json = false;
    std::string state_dir;
    std::string kit;
    ExtractOptions selection;  // with --kit: the packages, as extract takes them
};

// Keeps the receipts whose destination equals DEST made absolute and, when a prefix is given,
// whose kit prefix matches it. Each one yields a report whose Beneath tree is built from that
// receipt's recorded links.
std::vector<Report> against_receipts(const CheckOptions& options, const std::string& destination,
                                     const std::string& prefix, std::vector<std::string>& problems) {
    const std::string state_dir = state_directory(options.state_dir);
    const std::string absolute = fsys::absolute_name(destination);
    std::vector<Report> reports;
    for (StoredReceipt& s : read_receipts(state_dir, problems)) {
        if (s.receipt.destination != absolute || (!prefix.empty() && s.receipt.kit.prefix != prefix)) continue;
        Report r;
        r.what = s.receipt.kit.prefix + " " + s.receipt.kit.name + ", receipt " + s.file;
        for (const ReceiptFile& f : s.receipt.files)
            r.files.push_back({f.path, below(destination, f.path), f.sha256, f.size, f.mode});
        r.tree.emplace(s.receipt.links);
        // No DEST: every file is missing, which the walk finds out.
        if (!r.tree->open(destination) && errno != ENOENT)
            problems.push_back("cannot open " + destination + ": " + std::strerror(errno));
        reports.push_back(std::move(r));
    }
    // An empty result is recorded as a problem, not thrown. The exit status becomes 1, and text
    // mode prints no report line.
    if (reports.empty())
        problems.push_back("no receipt in " + state_dir + " records an installation in " + absolute +
                           (prefix.empty() ? "" : " of the kit " + prefix) +
                           " (--state-dir DIR or KITTOOL_STATE_DIR names another state directory; --kit KITDIR checks "
                           "against a kit)");
    return reports;
}

// Builds the expected files the way extract would place them. It opens the kit's sources, reads
// the catalog from the first, plans with the user's package choice, then takes each planned file's
// digest from the kit's checksum manifest. No tree or mode is set, so files are found by their
// planned target.
Report against_kit(const CheckOptions& options, const std::string& destination, std::vector<std::string>& problems) {
    Report r;
    VolumeSources sources = open_sources(options.kit, {});
    const Catalog catalog = read_source_catalog(options.kit, *sources[0]);
    ExtractOptions selection = options.selection;
    selection.kit_directory = options.kit;
    selection.destination = destination;
    const ExtractPlan plan = make_plan(catalog, selection);
    const ChecksumFile sums = read_source_checksums(options.kit, *sources[0]);
    // An unreadable or unusable manifest returns an empty report, so nothing is checked and the
    // problem alone sets status 1.
    if (!sums.unreadable.empty()) {
        problems.push_back(std::string(kChecksumName) + " cannot be read: " + sums.unreadable);
        return r;
    }
    if (!sums.present || !sums.manifest.malformed.empty()) {
        problems.push_back("the kit " + options.kit + " has no " + kChecksumName + " that can be used");
        return r;
    }
    ChecksumIndex index(sums.manifest.entries);
    // lines is indexed like the catalog's files, which PlannedFile::index refers to. A null entry
    // means the manifest has no line for that file.
    const std::vector<const ChecksumLine*> lines = lines_of_files(catalog, index);
    r.what = "kit " + options.kit;
    for (const PlannedFile& f : plan.files) {
        // An unlisted file is left out of the report rather than counted as modified, and it shows
        // up only as a problem.
        if (lines[f.index] == nullptr) {
            problems.push_back("the kit's " + std::string(kChecksumName) + " does not list " + f.relative);
            continue;
        }
        // The expected size is the record's output size, so a size mismatch is found without
        // reading the file.
        r.files.push_back({f.relative, f.target, lines[f.index]->digest, f.record->output_size, std::nullopt});
    }
    return r;
}

}  // namespace

int check_command(const std::vector<std::string>& args) {
    static const option kOptions[] = {{"json", no_argument, nullptr, 'j'},
                                      {"state-dir", required_argument, nullptr, 's'},
                                      {"kit", required_argument, nullptr, 'k'},
                                      {"package", required_argument, nullptr, 'p'},
                                      {"all", no_argument, nullptr, 'a'},
                                      {"lowercase", no_argument, nullptr, 'l'},
                                      {"help", no_argument, nullptr, 'h'},
                                      {nullptr, 0, nullptr, 0}};
    // The short option string gives -h, -p with a value, and -a. The long table maps every other
    // option to the character handled below.
    OptionParser parser("check", args, "hp:a", kOptions);
    std::vector<std::string> operands;
    CheckOptions options;
    for (int c; (c = parser.next()) != OptionParser::kEnd;) {
        const std::string& given = parser.value();
        switch (c) {
            case OptionParser::kError: return kUsageStatus;
            case OptionParser::kOperand: operands.push_back(given); break;
            case 'j': options.json = true; break;
            case 's':
                if (given.empty()) return usage_error("--state-dir needs a directory");
                options.state_dir = given;
                break;
            case 'k':
                if (given.empty()) return usage_error("--kit needs a kit");
                options.kit = given;
                break;
            case 'p': {
                // Splits at the first '=', so PATH may itself hold '='. "-p NAME" leaves the path
                // unset, and "-p =x" is refused for its empty name.
                const std::string value = given;
                const std::size_t equals = value.find('=');
                PackageChoice choice{value.substr(0, equals), std::nullopt};
                if (equals != std::string::npos) choice.path = value.substr(equals + 1);
                if (choice.name.empty()) return usage_error("-p needs a package name");
                options.selection.packages.push_back(std::move(choice));
                break;
            }
            case 'a': options.selection.all = true; break;
            case 'l': options.selection.lowercase = true; break;
            case 'h': std::cout << kCheckUsage; return 0;
            default: break;
        }
    }
    if (operands.empty()) return usage_error("needs DEST");
    // Without --kit a second operand is the kit prefix. With --kit only DEST is allowed.
    if (operands.size() > (options.kit.empty() ? 2u : 1u)) return usage_error("too many operands");
    if (options.kit.empty() && (options.selection.all || !options.selection.packages.empty() || options.selection.lowercase))
        return usage_error("-p, --all and --lowercase choose packages of a kit given with --kit");
    const std::string& destination = operands[0];
    if (destination.empty()) return usage_error("DEST is empty");

    std::vector<std::string> problems;
    std::vector<Report> reports;
    // Errors from reading receipts or the kit arrive as exceptions. KitUsageError is tried first
    // and ends as a usage error; any other KitToolError ends with status 1 before anything is
    // printed.
    try {
        if (options.kit.empty()) reports = against_receipts(options, destination, operands.size() > 1 ? operands[1] : "", problems);
        else reports.push_back(against_kit(options, destination, problems));
    } catch (const KitUsageError& e) {
        return usage_error(e.what());
    } catch (const KitToolError& e) {
        return fail(e.what());
    }
    // Files are checked only after every report has been gathered. A report with a tree is walked
    // from DEST's descriptor.
    for (Report& r : reports) r.findings = check_files(r.files, r.tree ? &*r.tree : nullptr);
    bool ok = problems.empty();
    for (const Report& r : reports) ok = ok && all_ok(r);
    if (options.json) std::fputs(json_report(destination, reports).c_str(), stdout);
    else
        for (const Report& r : reports) print_text(destination, r);
    // Flushing stdout here puts the problems on stderr after the report when both share a
    // terminal.
    std::fflush(stdout);
    for (const std::string& p : problems) std::cerr << "kittool check: " << p << "\n";
    return ok ? 0 : 1;
}

}  // namespace kittool

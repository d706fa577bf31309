/*
 * Implements kittool remove: options are parsed, the receipts of the state directory are narrowed
 * to the one recording the absolute DEST (and KIT when given), DEST is claimed unless -n, and
 * judge_files sorts each recorded file into removable, gone, changed or a problem. Any problem
 * refuses the run; otherwise -n prints the plan and a real run hands it to carry_out, which
 * removes the files and the receipt in one transaction and then the emptied directories.
 * plan.tree, opened by judge_files, is reused by carry_out so files are reached again from the
 * same DEST descriptor.
 */
#include "kittool/remove/remove.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <optional>
#include <set>

#include <unistd.h>

#include "kit/beneath.h"
#include "kit/fs.h"
#include "kit/destination_claim.h"
#include "kit/safe_write.h"
#include "kit/stop_signals.h"
#include "kit/undo_journal.h"
#include "kittool/destination.h"
#include "kittool/error.h"
#include "kittool/extract/plan.h"
#include "kittool/option_parser.h"
#include "kittool/json_document.h"
#include "kittool/file_sha256.h"
#include "kittool/receipt_scan.h"
#include "kittool/state_directory.h"
#include "kittool/shown_text.h"

namespace kittool {

const char kRemoveUsage[] =
    "usage: kittool remove [-n] [--json] [--force] [--state-dir DIR] [--wait] DEST [KIT]\n"
    "\n"
    "Removes the installation in DEST that a receipt records: its files, the\n"
    "directories its runs made (those left empty), then the receipt. Files\n"
    "the receipt does not name are never touched, nor the directories that\n"
    "hold them. A file changed since it was installed stops the run before\n"
    "anything is removed, named, unless --force. All or nothing: a failure,\n"
    "SIGINT, SIGTERM, SIGHUP or SIGQUIT before the end puts every file back.\n"
    "KIT (a kit's prefix, as kittool installed shows it) chooses one of\n"
    "several installations in DEST.\n"
    "\n"
    "options:\n"
    "  -n, --dry-run          show what would be removed; remove nothing\n"
    "      --json             the plan or the result as JSON on standard output\n"
    "      --force            remove files changed since they were installed too\n"
    "      --state-dir DIR    where receipts live (also KITTOOL_STATE_DIR;\n"
    "                         default /var/lib/kittool for root,\n"
    "                         $XDG_STATE_HOME/kittool otherwise)\n"
    "      --wait             wait for another run into DEST to end\n"
    "  -h, --help             this text\n"
    "\n"
    "Exit status: 0 removed (or, with -n, could be); 1 nothing removed: no\n"
    "such installation, a changed file, another run or a failure; 2 usage\n"
    "error.\n";

namespace {

// Reports a bad command line under the command's name and gives back kUsageStatus, which each
// caller returns as the exit status.
int usage_error(const std::string& why) {
    report_usage_error("remove", why);
    return kUsageStatus;
}

// Standard output is flushed first so that text already printed appears before the error when both
// streams share a terminal.
void say_error(const std::string& message) {
    std::fflush(stdout);
    std::fputs(("kittool remove: " + message + "\n").c_str(), stderr);
}

// Handed to the destination claim as its stop handler; it writes one fixed text with ::write and
// allocates nothing. committed() is checked first: after the commit point nothing is rolled back,
// so the run counts as done; otherwise the text depends on whether putting every file back failed.
void say_how_stopped(int) noexcept {
    static constexpr char kUndone[] = "kittool remove: interrupted; the destination is as it was\n";
    static constexpr char kNotUndone[] = "kittool remove: interrupted; the destination could not be put back whole\n";
    static constexpr char kTooLate[] = "kittool remove: interrupted after every file was removed: the run is complete\n";
    const char* text = undo::committed() ? kTooLate : undo::run_all_failed() ? kNotUndone : kUndone;
    [[maybe_unused]] ssize_t n = ::write(STDERR_FILENO, text, std::strlen(text));
}

// An empty state_dir means no --state-dir was given; it is passed to state_directory empty,
// leaving the choice to it.
struct RemoveOptions {
    bool dry_run = false;
    bool json = false;
    bool force = false;
    bool wait = false;
    std::string state_dir;
};

// One receipt's removal, filled by judge_files and read by plan_json and carry_out; every path in
// the lists is relative to destination, and a non-empty problems list refuses the run.
struct RemovalPlan {
    std::string destination;
    StoredReceipt receipt;
    // DEST, walked without following any link but those the receipt records.
    fsys::Beneath tree;
    std::vector<std::string> files;          // relative, to remove
    std::vector<std::string> gone;           // relative, no longer there
    std::vector<std::string> changed;        // relative, changed since installed
    std::vector<std::string> changed_files;  // of those, the plain files (--force takes them)
    std::vector<std::string> directories;    // relative, deepest first
    std::vector<std::string> problems;
};

// Which files stand as installed: the quick check first, the bytes when
// the stat signature has moved. A folder on a file's way that is no longer
// the folder it was (a link now, or something else) is a problem: nothing
// is read or removed through it.
void judge_files(RemovalPlan& plan) {
    // Built from the receipt's recorded links, so only those links are followed while walking
    // DEST; the same tree serves the removals later.
    plan.tree = fsys::Beneath(plan.receipt.receipt.links);
    // A DEST that does not exist is no problem: every recorded file then counts as gone.
    const bool dest_there = plan.tree.open(plan.destination);
    if (!dest_there && errno != ENOENT)
        plan.problems.push_back("cannot open " + plan.destination + ": " + std::strerror(errno));
    // Folders already reported, so a bad folder above many files is named once.
    std::set<std::string> faults;
    for (const ReceiptFile& f : plan.receipt.receipt.files) {
        const std::string target = below(plan.destination, f.path);
        fsys::BeneathFault fault;
        std::optional<fsys::BeneathPlace> place;
        if (dest_there) place = plan.tree.place(f.path, fault);
        if (!place) {
            if (!dest_there || fault.error == ENOENT) plan.gone.push_back(f.path);
            else if (faults.insert(fault.at).second)
                plan.problems.push_back(below(plan.destination, fault.at) + fsys::beneath_fault_text(fault) +
                                        "; nothing is removed through it");
            continue;
        }
        // Stat of the name inside the folder the walk reached, not through a path string.
        const fsys::EntryStat st = fsys::stat_entry_at(place->folder.get(), place->name);
        if (!st.exists) {
            plan.gone.push_back(f.path);
            continue;
        }
        // Something else stands at the name now: it is not ours to take.
        if (!st.regular) {
            plan.changed.push_back(f.path);
            continue;
        }
        // A matching signature is taken as unchanged without reading the file; when it differs the
        // bytes decide, and a file whose digest still matches the receipt is removed like any
        // other.
        if (signature_of(st) != f.signature) {
            std::string why;
            const std::optional<std::string> digest = file_sha256(*place, why);
            if (!digest) {
                plan.problems.push_back("cannot read " + target + ": " + why);
                continue;
            }
            if (*digest != f.sha256) {
                plan.changed.push_back(f.path);
                plan.changed_files.push_back(f.path);
                continue;
            }
        }
        plan.files.push_back(f.path);
    }
    // Copied in reverse of the receipt's order, so carry_out can go through them as given.
    for (auto it = plan.receipt.receipt.directories.rbegin(); it != plan.receipt.receipt.directories.rend(); ++it)
        plan.directories.push_back(*it);
}

// status is refused, planned, failed or removed as remove_command calls it; the lists go out as
// they stand, gone files under "missing".
std::string plan_json(const RemovalPlan& plan, const std::string& status, bool force) {
    const Receipt& r = plan.receipt.receipt;
    return json_text({{"status", status},
                      {"destination", plan.destination},
                      {"prefix", r.kit.prefix},
                      {"kit", r.kit.name},
                      {"receipt", plan.receipt.file},
                      {"force", force},
                      {"remove", plan.files},
                      {"changed", plan.changed},
                      {"missing", plan.gone},
                      {"problems", plan.problems}});
}

// Removes the plan's files and the receipt in one transaction; the
// directories after its commit point. Empty when done, else why not.
std::string carry_out(const RemovalPlan& plan, const std::string& state_dir, std::vector<std::string>& left_behind,
                      std::vector<std::string>& kept) {
    // The transaction covers DEST and is given the state directory as well, since the receipt
    // removed with the files lives there.
    fsys::Transaction transaction(plan.destination, fsys::Durability::synced, state_dir);
    std::vector<std::string> removals;
    for (const std::string& f : plan.files) removals.push_back(below(plan.destination, f));
    // removals holds the files' full names first and the receipt last; files marks the boundary,
    // so with three files index 3 is the receipt, removed separately below.
    const std::size_t files = removals.size();
    removals.push_back(plan.receipt.file);
    // Every failure before seal goes through here: a rollback that works means nothing changed;
    // one that fails reports what the transaction left behind.
    auto fail = [&](const std::string& why) {
        if (!transaction.rollback()) {
            left_behind = transaction.left_behind();
            return why + "; " + plan.destination + " could not be put back whole";
        }
        return why + "; nothing was removed";
    };
    // The whole list, receipt included, is given to prepare before anything is removed.
    if (!transaction.prepare({}, removals))
        return fail("cannot write the record of this run into " + plan.destination + ": " + std::strerror(errno));
    // Each file once more from DEST's descriptor: it is renamed away in
    // the folder the walk reaches, never through a link put on its way
    // since it was judged.
    for (std::size_t i = 0; i < files; ++i) {
        fsys::BeneathFault fault;
        const std::optional<fsys::BeneathPlace> place = plan.tree.place(plan.files[i], fault);
        if (!place) return fail("cannot remove " + removals[i] + ": " + below(plan.destination, fault.at) +
                                fsys::beneath_fault_text(fault));
        if (!transaction.remove(removals[i], *place))
            return fail("cannot remove " + removals[i] + ": " + std::strerror(errno));
    }
    // The receipt is removed by its state-directory name, not through the tree walk of DEST.
    if (!transaction.remove(plan.receipt.file))
        return fail("cannot remove " + plan.receipt.file + ": " + std::strerror(errno));
    // seal is the commit point: from here on nothing is rolled back, and failures only add to
    // left_behind while the function still returns empty.
    if (!transaction.seal()) return fail("cannot complete the run in " + plan.destination + ": " + std::strerror(errno));
    if (!transaction.keep()) left_behind = transaction.left_behind();
    for (const std::string& d : plan.directories) {
        fsys::BeneathFault fault;
        // Deepest first, so a parent is tried only after its children; a fault stops nothing, it
        // is listed. A folder still there after the call held other files, such as a kit directory
        // where notes.txt was added, and goes into kept.
        if (!plan.tree.remove_folder_if_empty(d, fault))
            left_behind.push_back(below(plan.destination, fault.at) + fsys::beneath_fault_text(fault));
        else if (plan.tree.folder(d, fault))
            kept.push_back(below(plan.destination, d));
    }
    return {};
}

}  // namespace

int remove_command(const std::vector<std::string>& args) {
    // getopt-style long options; each maps to the character the switch below handles.
    static const option kOptions[] = {{"dry-run", no_argument, nullptr, 'n'},
                                      {"json", no_argument, nullptr, 'j'},
                                      {"force", no_argument, nullptr, 'f'},
                                      {"wait", no_argument, nullptr, 'w'},
                                      {"state-dir", required_argument, nullptr, 's'},
                                      {"help", no_argument, nullptr, 'h'},
                                      {nullptr, 0, nullptr, 0}};
    OptionParser parser("remove", args, "hn", kOptions);
    std::vector<std::string> operands;
    RemoveOptions options;
    for (int c; (c = parser.next()) != OptionParser::kEnd;) {
        const std::string& given = parser.value();
        switch (c) {
            case OptionParser::kError: return kUsageStatus;
            case OptionParser::kOperand: operands.push_back(given); break;
            case 'n': options.dry_run = true; break;
            case 'j': options.json = true; break;
            case 'f': options.force = true; break;
            case 'w': options.wait = true; break;
            case 's':
                if (given.empty()) return usage_error("--state-dir needs a directory");
                options.state_dir = given;
                break;
            case 'h': std::cout << kRemoveUsage; return 0;
            default: break;
        }
    }
    // One operand is DEST, a second is KIT; none, or three or more, is a usage error.
    if (operands.empty() || operands.size() > 2) return usage_error(operands.empty() ? "needs DEST" : "too many operands");
    if (operands[0].empty()) return usage_error("DEST is empty");

    RemovalPlan plan;
    plan.destination = operands[0];
    std::string state_dir;
    try {
        // A state directory that cannot be settled counts as a usage error.
        state_dir = state_directory(options.state_dir);
    } catch (const KitToolError& e) {
        return usage_error(e.what());
    }
    // Receipts record the absolute name, so a relative DEST is matched in its absolute form.
    const std::string absolute = fsys::absolute_name(plan.destination);
    std::vector<std::string> problems;
    std::vector<StoredReceipt> found;
    // Clears both lists first so it can run again after a recovery; without KIT every receipt for
    // DEST is kept, with it only the one of that prefix.
    auto find_receipts = [&] {
        problems.clear();
        found.clear();
        for (StoredReceipt& s : read_receipts(state_dir, problems))
            if (s.receipt.destination == absolute && (operands.size() < 2 || s.receipt.kit.prefix == operands[1]))
                found.push_back(std::move(s));
    };
    find_receipts();
    // Its stop handlers come with it: a stop from here on leaves DEST and
    // the state folder as they were found.
    std::optional<fsys::DestinationClaim> claim;
    // A dry run makes no claim: it takes no lock, sets up no stop handlers, and claim stays empty.
    if (!options.dry_run) claim.emplace(say_how_stopped);
    // DEST is taken before anything is judged, and where a run killed in
    // it is undone or finished, the receipts are read again: its receipt
    // may have been kept back, or put back, or gone with it. Without a
    // receipt, only a record in DEST is a reason to take it.
    if (claim && (!found.empty() || fsys::entry_status_of(fsys::journal_path(plan.destination)) !=
                                        fsys::NameStatus::absent)) {
        const bool taken =
            take_destination(plan.destination, "remove", options.wait, false, state_dir, *claim, plan.problems);
        // Not taken but a receipt found: the reason stays in plan.problems, judge_files is skipped
        // and the run is refused below with the plan shown.
        if (!taken && found.empty()) {
            for (const std::string& p : plan.problems) say_error(p);
            say_error("nothing was removed");
            return 1;
        }
        if (taken && claim->recovery().found) find_receipts();
    }
    // Problems from reading the state directory are shown only here, when no receipt matched; they
    // may be why none did.
    if (found.empty()) {
        for (const std::string& p : problems) say_error(p);
        say_error("no receipt in " + state_dir + " records an installation in " + absolute +
                  (operands.size() > 1 ? " of the kit " + operands[1] : "") + "; nothing was removed");
        say_error("a tree the installer made has no receipt: kittool extract --update KITDIR " + plan.destination +
                  " adopts it (a receipt of the files that are the kit's), then remove takes it away");
        return 1;
    }
    // Several prefixes for one DEST without KIT is a usage error listing the prefixes to choose
    // from.
    if (found.size() > 1) {
        std::string prefixes;
        for (const StoredReceipt& s : found) prefixes += " " + s.receipt.kit.prefix;
        return usage_error(absolute + " holds several installations; name the kit:" + prefixes);
    }
    plan.receipt = std::move(found[0]);

    // A problem from taking DEST leaves the files unjudged; the run is refused either way.
    if (plan.problems.empty()) judge_files(plan);
    if (!options.force)
        for (const std::string& c : plan.changed)
            plan.problems.push_back(below(plan.destination, c) + " was changed since it was installed (--force removes it)");
    // With --force a changed file goes too, unless it is no plain file.
    if (options.force) plan.files.insert(plan.files.end(), plan.changed_files.begin(), plan.changed_files.end());

    // Any problem ends the run before carry_out, so nothing has been removed yet.
    if (!plan.problems.empty()) {
        if (options.json) std::fputs(plan_json(plan, "refused", options.force).c_str(), stdout);
        for (const std::string& p : plan.problems) say_error(p);
        say_error("nothing was removed");
        return 1;
    }
    if (options.dry_run) {
        if (options.json) {
            std::fputs(plan_json(plan, "planned", options.force).c_str(), stdout);
        } else {
            std::string lines;
            // Under -n the count includes changed files added by --force; missing files are listed
            // but not counted.
            for (const std::string& f : plan.files) lines += "  remove:  " + shown_text(f) + "\n";
            for (const std::string& f : plan.gone) lines += "  missing: " + shown_text(f) + "\n";
            std::fputs((lines + std::to_string(plan.files.size()) + " files to remove from " +
                        shown_text(plan.destination) + ", then the receipt " + plan.receipt.file + ".\n")
                           .c_str(),
                       stdout);
        }
        return 0;
    }
    std::vector<std::string> left_behind;
    std::vector<std::string> kept;  // directories of the kit's that hold other files
    // An empty string means every file and the receipt are gone; left_behind and kept may still be
    // filled.
    const std::string error = carry_out(plan, state_dir, left_behind, kept);
    if (!error.empty()) {
        if (options.json) std::fputs(plan_json(plan, "failed", options.force).c_str(), stdout);
        say_error(error);
        for (const std::string& l : left_behind) say_error("left behind: " + l);
        return 1;
    }
    // claim is set here because dry runs returned earlier; a lock that cannot be released is
    // reported like a leftover.
    if (!claim->lock().release(false)) left_behind.push_back(claim->lock().path() + ": " + std::strerror(errno));
    if (options.json) std::fputs(plan_json(plan, "removed", options.force).c_str(), stdout);
    else
    {
        std::string lines;
        for (const std::string& d : kept) lines += "  kept:    " + shown_text(d) + " (it holds files that are not the kit's)\n";
        std::printf("%sRemoved %zu files of %s from %s.\n", lines.c_str(), plan.files.size(),
                    shown_text(plan.receipt.receipt.kit.name).c_str(), shown_text(plan.destination).c_str());
    }
    std::fflush(stdout);
    for (const std::string& l : left_behind) say_error("cannot remove " + l);
    // The removal itself succeeded, yet anything left behind gives exit status 1.
    return left_behind.empty() ? 0 : 1;
}

}  // namespace kittool

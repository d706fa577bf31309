/*
 * Takes the lock on DEST for a writing command through fsys::DestinationClaim. It first collects
 * the links that the receipts for that DEST record, so an interrupted run's record can be undone
 * through them. Each claim outcome becomes either success or problem text. After a success, an
 * interrupted run that the claim undid or finished cleaning up is reported on stderr.
 */
#include "kittool/destination.h"

#include <cstdio>
#include <cstring>

#include "kit/fs.h"
#include "kittool/receipt.h"
#include "kittool/receipt_name.h"
#include "kittool/receipt_scan.h"

namespace kittool {

bool take_destination(const std::string& dest, const std::string& command, bool wait, bool quiet,
                      const std::string& state_dir, fsys::DestinationClaim& claim, std::vector<std::string>& problems) {
    // stdout is flushed first so these lines come after anything already printed.
    auto say_error = [&](const std::string& message) {
        std::fflush(stdout);
        std::fputs(("kittool " + command + ": " + message + "\n").c_str(), stderr);
    };
    fsys::ClaimRules rules;
    rules.wait = wait;
    if (!quiet)
        rules.waiting = [&](pid_t holder) {
            say_error("waiting for the run into " + dest + " of process " + std::to_string(holder) + " to end");
        };
    rules.scope.state_dir = state_dir;
    rules.scope.state_suffix = receipt_name_ending(fsys::absolute_name(dest));
    // The links the installations in DEST recorded: an interrupted run
    // through the user's own link is undone through it too.
    std::vector<std::string> unreadable;
    // Errors from reading receipts go to a local list and are dropped. An unreadable receipt only
    // means its links are not added.
    for (const StoredReceipt& s : read_receipts(state_dir, unreadable))
        if (s.receipt.destination == fsys::absolute_name(dest))
            rules.scope.known_links.insert(rules.scope.known_links.end(), s.receipt.links.begin(),
                                           s.receipt.links.end());
    const std::string record = fsys::journal_path(dest);
    // taken and unlocked both go on; every other outcome returns false with its reason in
    // problems.
    switch (claim.take(dest, rules)) {
        case fsys::DestinationClaim::Outcome::taken:
        case fsys::DestinationClaim::Outcome::unlocked:
            break;
        case fsys::DestinationClaim::Outcome::busy:
            problems.push_back(dest + " is in use by another run (process " + std::to_string(claim.holder()) +
                               "); try again when it has ended, or give --wait");
            return false;
        case fsys::DestinationClaim::Outcome::failed:
            // The lock is a file made in DEST: what fails here is most often
            // a DEST this user may not write.
            problems.push_back("cannot take " + dest + " for this run: " + std::strerror(claim.error()) +
                               " (a run makes " + dest + " if it is missing, and its lock file " +
                               std::string(fsys::kLockName) +
                               " in it); run as a user who may write there, such as root, or choose a writable DEST");
            return false;
        case fsys::DestinationClaim::Outcome::not_undone: {
            const fsys::Recovery& r = claim.recovery();
            // A refused recovery did not act on the record. The message names the refused entry
            // when there is one, else only the reason.
            if (!r.refused_reason.empty()) {
                problems.push_back("the record " + record + " of an interrupted run " +
                                   (r.refused_entry.empty() ? r.refused_reason
                                                            : "names \"" + r.refused_entry + "\", which " + r.refused_reason) +
                                   ": nothing was undone and the record stays. If no run of this kit tool or installer "
                                   "into " + dest + " was interrupted, the record is not theirs: look at what it names, "
                                   "remove it and run again");
                return false;
            }
            // Otherwise the recovery ran and failed: its own problems come first, then one summary
            // line.
            problems.insert(problems.end(), r.problems.begin(), r.problems.end());
            problems.push_back("a run into " + dest + " was interrupted and could not be " +
                               (r.committed ? "cleaned up" : "undone") + "; its record " + record + " stays");
            return false;
        }
    }
    const fsys::Recovery& r = claim.recovery();
    // found is false when no record of an interrupted run existed, and nothing is said then.
    if (!r.found) return true;
    // committed means the interrupted run had completed, so only its kept-back copies were
    // removed. Otherwise its changes were rolled back, with the files put back and removed
    // counted.
    if (r.committed)
        say_error("finished the clean-up of a run into " + dest + " that was interrupted after it completed: " +
                  std::to_string(r.cleaned) + " kept-back copies removed");
    else
        say_error("undid a run into " + dest + " that was interrupted: " + std::to_string(r.put_back) +
                  " files put back, " + std::to_string(r.removed) + " removed");
    return true;
}

}  // namespace kittool
